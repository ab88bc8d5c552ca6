// The live stream's reader of the muxer's output: the header, then data
// packets of the header's size (or the whole input as one packet when there
// is no readable header), on any bytes.

#include "platform/media/asf/AsfPackets.h"
#include "tests/fuzz/FuzzSupport.h"

#include <algorithm>

using namespace quorvid::platform::media::asf;

namespace {

void CheckPacket(const std::uint8_t* Data, std::size_t Size, const std::vector<int>& VideoStreams)
{
    std::uint32_t sent = 0;
    const bool readable = AsfPacketSendTime(Data, Size, &sent);
    const bool starts = AsfPacketStartsVideoKeyFrame(Data, Size, VideoStreams);
    FUZZ_CHECK(readable || !starts);
    const auto cut = AsfPacketFromVideoKeyFrame(Data, Size, VideoStreams);
    if (cut.empty())
        return;
    // A client's first packet: same size and time, begins with its key
    // frame, and cutting it again changes nothing.
    FUZZ_CHECK(readable);
    FUZZ_CHECK(cut.size() == Size);
    std::uint32_t cutSent = 0;
    FUZZ_CHECK(AsfPacketSendTime(cut.data(), cut.size(), &cutSent) && cutSent == sent);
    FUZZ_CHECK(AsfPacketStartsVideoKeyFrame(cut.data(), cut.size(), VideoStreams));
    FUZZ_CHECK(AsfPacketFromVideoKeyFrame(cut.data(), cut.size(), VideoStreams) == cut);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const AsfHeaderInfo header = ParseAsfHeader(data, size);
    if (!header.valid) {
        const std::vector<int> video{size ? data[0] & 0x7F : 1};
        CheckPacket(data, size, video);
        return 0;
    }
    FUZZ_CHECK(header.headerBytes <= size);
    for (const int stream : header.videoStreams)
        FUZZ_CHECK(stream >= 1 && stream <= 127);
    const std::size_t packet = header.packetSize;
    if (packet == 0)
        return 0;
    for (std::size_t at = header.headerBytes; size - at >= packet; at += packet)
        CheckPacket(data + at, packet, header.videoStreams);
    return 0;
}
