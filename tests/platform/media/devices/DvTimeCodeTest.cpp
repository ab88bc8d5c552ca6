/*
 * Checks reading and writing DV time code in the subcode of PAL frames, using frames encoded by
 * ffmpeg and frames built by hand. EmptyPalFrame gives a frame of twelve 12000-byte sequences
 * whose subcode blocks hold no packs. Pack returns a pointer to one pack's data so that tests can
 * plant bytes there. When a frame has no readable code, DvTimeCode asks a tape transport instead,
 * and the last test checks that it asks only then.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/media/devices/DvTimeCode.h"
#include "tests/platform/media/GraphTestSupport.h"

namespace media = quorvid::platform::media;
using media::DeviceStatus;
using media::TapeTimeCode;

namespace {

// One PAL frame: twelve sequences of 12000 bytes.
constexpr std::size_t kPalFrame = 144'000;

// A PAL frame whose subcode blocks carry nothing (all packs 0xFF), as
// a tape without time code gives.
std::vector<std::uint8_t> EmptyPalFrame()
{
    std::vector<std::uint8_t> frame(kPalFrame, 0);
    frame[3] = 0x80; // 625/50
    for (std::size_t sequence = 0; sequence < 12; ++sequence)
        for (std::size_t block = 1; block <= 2; ++block) {
            // Subcode blocks 1 and 2 lie 80 bytes apart at the start of each sequence; bytes 3..79
            // of each are filled with 0xFF.
            std::uint8_t* subcode = frame.data() + sequence * 12'000 + block * 80;
            subcode[0] = 0x3F;
            std::fill(subcode + 3, subcode + 80, 0xFF);
        }
    return frame;
}

std::uint8_t* Pack(std::vector<std::uint8_t>& Frame, std::size_t Sequence, std::size_t Block,
                   std::size_t Sync)
{
    // Offset of a pack's data: sequence start, block start, a 3-byte block header, 8 bytes per
    // sync block, then 3 more bytes. For example, sequence 7, block 2, sync 5 is at 84000 + 160 +
    // 3 + 40 + 3 = 84206.
    return Frame.data() + Sequence * 12'000 + Block * 80 + 3 + Sync * 8 + 3;
}

} // namespace

// A DV file made by ffmpeg with a start time code: each frame's code comes
// back from its subcode.
TEST(DvTimeCode, ReadsTheSubcodeOfRealDvFrames)
{
    const auto path = std::filesystem::path(::testing::TempDir()) / "quorvid-timecode.dv";
    // Three frames at 25 fps starting at 01:02:03:04 should carry frame counts 4, 5 and 6.
    ASSERT_TRUE(quorvid::test::Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25", "-frames:v", "3",
                                       "-timecode", "01:02:03:04", "-c:v", "dvvideo", "-pix_fmt", "yuv420p",
                                       "-f", "dv", path.string()}));
    std::ifstream file(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    ASSERT_EQ(bytes.size(), 3 * kPalFrame);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(media::ReadDvTimeCode(bytes.data() + i * kPalFrame, kPalFrame),
                  (TapeTimeCode{1, 2, 3, 4 + i}));

    // What the simulated tape writes reads back the same way.
    ASSERT_TRUE(media::WriteDvTimeCode(bytes.data(), kPalFrame, {23, 59, 58, 24}));
    EXPECT_EQ(media::ReadDvTimeCode(bytes.data(), kPalFrame), (TapeTimeCode{23, 59, 58, 24}));
}

TEST(DvTimeCode, DamagedShortAndEmptyFrames)
{
    auto frame = EmptyPalFrame();
    EXPECT_EQ(media::ReadDvTimeCode(frame.data(), frame.size()), std::nullopt) << "no time code recorded";

    // Invalid digits are passed over for the next valid pack.
    std::uint8_t* bad = Pack(frame, 0, 1, 0);
    // Both packs share their first byte, and the following bytes are BCD fields with frames first.
    // 0x0A is not a decimal digit, while 0x12, 0x34, 0x45, 0x10 read as 12 frames, 34 s, 45 min
    // and hour 10.
    const std::uint8_t invalid[] = {0x13, 0x0A, 0x00, 0x00, 0x00};
    std::copy(std::begin(invalid), std::end(invalid), bad);
    std::uint8_t* good = Pack(frame, 7, 2, 5);
    const std::uint8_t valid[] = {0x13, 0x12, 0x34, 0x45, 0x10};
    std::copy(std::begin(valid), std::end(valid), good);
    EXPECT_EQ(media::ReadDvTimeCode(frame.data(), frame.size()), (TapeTimeCode{10, 45, 34, 12}));

    // A frame cut short is read as far as it goes, never past its end.
    for (std::size_t size : {std::size_t(0), std::size_t(100), std::size_t(12'000 * 7 + 100)}) {
        std::vector<std::uint8_t> shortFrame(frame.begin(), frame.begin() + std::ptrdiff_t(size));
        EXPECT_EQ(media::ReadDvTimeCode(shortFrame.data(), shortFrame.size()), std::nullopt) << size;
    }
    // Eight sequences (96000 bytes) include the valid pack, so it is found.
    std::vector<std::uint8_t> eight(frame.begin(), frame.begin() + 12'000 * 8);
    EXPECT_EQ(media::ReadDvTimeCode(eight.data(), eight.size()), (TapeTimeCode{10, 45, 34, 12}));
    EXPECT_EQ(media::ReadDvTimeCode(nullptr, kPalFrame), std::nullopt);
    // 100 bytes is too short to write into, and hour 24 is out of range.
    EXPECT_FALSE(media::WriteDvTimeCode(eight.data(), 100, {0, 0, 0, 0}));
    EXPECT_FALSE(media::WriteDvTimeCode(frame.data(), frame.size(), {24, 0, 0, 0}));
}

// Without a time code in the frames the transport's is used.
TEST(DvTimeCode, FallsBackToTheTransport)
{
    auto frame = EmptyPalFrame();
    std::vector<std::vector<std::uint32_t>> sent;
    auto transport = media::MakeAvcTapeTransport([&](const std::vector<std::uint32_t>& Request) {
        sent.push_back(Request);
        // The second quadlet holds BCD fields with frames first: 0x05040302 gives 5 frames, 4 s, 3
        // min and hour 2.
        return std::optional<std::vector<std::uint32_t>>({0x0C205171, 0x05040302});
    });
    TapeTimeCode code;
    ASSERT_EQ(media::DvTimeCode(frame.data(), frame.size(), transport.get(), code), DeviceStatus::Ok);
    EXPECT_EQ(code, (TapeTimeCode{2, 3, 4, 5}));
    // With no time code in the frame and no transport, there is nothing left to ask.
    EXPECT_EQ(media::DvTimeCode(frame.data(), frame.size(), nullptr, code), DeviceStatus::Unavailable);

    sent.clear();
    ASSERT_TRUE(media::WriteDvTimeCode(frame.data(), frame.size(), {0, 0, 1, 3}));
    ASSERT_EQ(media::DvTimeCode(frame.data(), frame.size(), transport.get(), code), DeviceStatus::Ok);
    EXPECT_EQ(code, (TapeTimeCode{0, 0, 1, 3}));
    EXPECT_TRUE(sent.empty()) << "the frame's own code needs no bus transaction";
}
