// Fixed name tables: DV transport modes, analog TV standards, filter
// locations, the alternate tuning space.
#pragma once

#include <cstdint>
#include <string>

namespace quorvid::orvex {

int DVCommandToMode(int CommandIndex); // 0 for an unknown index
std::string DVModeName(int Mode);

// Standard bit of a name ("PAL B" -> 0x10); an unknown name is logged and gives NTSC M (1).
std::uint32_t AnalogStandardFromName(const std::string& Name);
// The names of the bits in Mask, in table order, each followed by CR LF.
std::string AnalogStandardNames(std::uint32_t Mask);
// The name of one standard bit ("PAL B"); "" for a bit the table lacks.
std::string AnalogStandardName(std::uint32_t Bit);

enum TThirdPartyFilterList : int {
    tpf_VideoSource = 0,
    tpf_VideoPreview = 1,
    tpf_VideoCapture = 2,
    tpf_AudioSource = 3,
    tpf_AudioRender = 4,
    tpf_AudioRecording = 5,
};
std::string FilterLocationName(int Location);

int AlternateTuningSpace(int CountryCode);

} // namespace quorvid::orvex
