#pragma once
// Just enough of the ASF container to serve it live: which streams of a
// header are video, and whether a data packet holds the start of a video key
// frame (where a new client can begin). Bounded reads only; damaged input
// gives "not found", never a read outside the bytes given.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvid::platform::media::asf {

struct AsfHeaderInfo {
    bool valid = false;            // a header object, whole, with its data-object header
    std::size_t headerBytes = 0;   // the header object and the data object's 50-byte header
    std::vector<int> videoStreams; // stream numbers (1..127)
    std::uint32_t packetSize = 0;  // from the file properties (0 when not fixed)
};

// The 16 bytes an ASF file or stream begins with.
extern const std::uint8_t kAsfHeaderGuid[16];

AsfHeaderInfo ParseAsfHeader(const std::uint8_t* Data, std::size_t Size);

// True when the packet holds a payload of one of VideoStreams that begins a
// key frame (key-frame bit set, offset into the media object 0) and no video
// frame begins before it in the packet, so a reader that starts with this
// packet decodes the key frame first.
bool AsfPacketStartsVideoKeyFrame(const std::uint8_t* Data, std::size_t Size,
                                  const std::vector<int>& VideoStreams);

} // namespace quorvid::platform::media::asf
