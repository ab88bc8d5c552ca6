#pragma once
// Just enough of the ASF container to serve it live (which streams of a
// header are video, and whether a data packet holds the start of a video key
// frame, where a new client can begin) and to finish a file whose writer was
// killed. Bounded reads only; damaged input gives "not found", never a read
// outside the bytes given.

#include <cstddef>
#include <cstdint>
#include <string>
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

// One payload of a data packet.
struct AsfPayload {
    int stream = 0;
    bool keyFrame = false;
    bool objectStart = false; // the first bytes of its media object
    std::uint32_t object = 0; // the media object's number (wraps)
    bool timed = false;       // the replicated data carries a presentation time
    std::uint32_t presentationMs = 0;
};
// The payloads of a packet, in order, as far as it can be read; false when
// something in it is damaged (Out then holds those before it).
bool ReadAsfPayloads(const std::uint8_t* Data, std::size_t Size, std::vector<AsfPayload>& Out);

// An ASF file whose muxer was killed before it finished it: its header
// still counts no packets and no time and it has no index, so players read
// it but can neither tell its length nor seek. Finished in place: the file
// and data objects get their packets, sizes and durations, a packet cut
// short at the end goes, and a simple index of the first video stream (the
// key frame to start from for every second) follows the data. A file its
// muxer finished, or with no whole packet, is left as it is.
struct AsfFinished {
    bool alreadyComplete = false;
    std::uint64_t packets = 0;
    std::uint64_t durationMs = 0; // presentation, without the preroll
};
bool FinishInterruptedAsf(const std::string& File, AsfFinished* Finished, std::string* Error);
// Whether the file is such a file (reads its header only).
bool IsInterruptedAsf(const std::string& File);

} // namespace quorvid::platform::media::asf
