#pragma once
// Just enough of the ASF container to serve it live: which streams of a
// header are video, a data packet's send time, and where in a packet a video
// key frame begins (where a new client can start). Bounded reads only:
// damaged input gives "not found", never a read outside the bytes given.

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

// The send time of a data packet in milliseconds; false when the packet
// cannot be read.
bool AsfPacketSendTime(const std::uint8_t* Data, std::size_t Size, std::uint32_t* Ms);

// True when the packet holds a payload of one of VideoStreams that begins a
// key frame (key-frame bit set, offset into the media object 0) and no video
// frame begins before it in the packet, so a reader that starts with this
// packet decodes the key frame first.
bool AsfPacketStartsVideoKeyFrame(const std::uint8_t* Data, std::size_t Size,
                                  const std::vector<int>& VideoStreams);

// The packet as a new client's first: from the last video key frame that
// begins in it on, the payloads ahead of that frame left out and padding put
// in their place, so it keeps its size and starts the key frame cleanly (a
// whole frame ahead of it would reach the client's decoder first). Empty when
// no key frame of VideoStreams begins in the packet or it cannot be read.
std::vector<std::uint8_t> AsfPacketFromVideoKeyFrame(const std::uint8_t* Data, std::size_t Size,
                                                     const std::vector<int>& VideoStreams);

} // namespace quorvid::platform::media::asf
