#pragma once
// The time code of a DV frame, read from its subcode: the title time code
// pack (0x13) in the subcode sync blocks of the frame's DIF sequences. Every
// offset is checked against the frame's size, so short or damaged frames give
// no time code rather than a read past the end. Where the frames carry none,
// the camcorder's transport may still report one (TapeTransport.h).

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/media/devices/DeviceStatus.h"
#include "platform/media/devices/TapeTransport.h"

namespace quorvid::platform::media {

// The first valid title time code in Frame (a PAL frame is 144,000 bytes,
// an NTSC one 120,000); nullopt when there is none.
std::optional<TapeTimeCode> ReadDvTimeCode(const std::uint8_t* Frame, std::size_t Size);

// The frame's time code, else the transport's (when there is one).
DeviceStatus DvTimeCode(const std::uint8_t* Frame, std::size_t Size, const TapeTransport* Transport,
                        TapeTimeCode& Code);

// Writes Code as the title time code into every subcode sync block of
// Frame (a modelled camcorder's tape); false when Frame is not a whole
// DV frame.
bool WriteDvTimeCode(std::uint8_t* Frame, std::size_t Size, const TapeTimeCode& Code);

} // namespace quorvid::platform::media
