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
// The names of the bits in Mask, in table order, CR LF between them.
std::string AnalogStandardNames(std::uint32_t Mask);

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
