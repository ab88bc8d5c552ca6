// The AVI file service: uncompressed recording into a file, and the save
// under another name with a new rate and a compressor, read back by ffmpeg.

#include "platform/avifile/AviFile.h"
#include "platform/codecs/Codecs.h"

#include "tests/platform/avi/AviTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quorvid::platform;
using namespace quorvid::test;
namespace fs = std::filesystem;

namespace {

// A still picture with a small square that moves from frame to frame (as on
// a screen, where little changes between frames), painted in any format.
Frame paintFrame(int width, int height, PixelFormat format, int n)
{
    Frame frame = Frame::allocate(width, height, format, true);
    if (format == PixelFormat::Indexed8) {
        // Indexed frames need a full 256-entry palette. Each entry is filled from a different
        // formula of the index, so neighbouring indices map to distinct colours.
        frame.colorTable().resize(256);
        for (int i = 0; i < 256; ++i)
            frame.colorTable()[static_cast<size_t>(i)] =
                ColorQuad{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 0};
    }
    // The square steps 4 pixels right and 2 down per frame and wraps around. The max with 1 keeps
    // the modulo away from zero for sides of 8 or less. For example, width 66 gives modulo 58, so
    // frame 20 puts the square at x = 80 % 58 = 22.
    const int squareX = (n * 4) % std::max(width - 8, 1);
    const int squareY = (n * 2) % std::max(height - 8, 1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool square = x >= squareX && x < squareX + 8 && y >= squareY && y < squareY + 8;
            // 0xF8 and 0xFC keep only their top 5 and 6 bits set, so the square's colour survives
            // RGB565 unchanged. The background's red steps by 40 every 8 columns, while green
            // follows x and blue follows y, each wrapping at 256.
            const uint32_t rgb =
                square ? 0xF8FCF8u
                       : ((static_cast<uint32_t>((x / 8) * 40 % 256) << 16) |
                          (static_cast<uint32_t>(x * 4 % 256) << 8) | static_cast<uint32_t>(y * 4 % 256));
            // The colour is stored in the frame's own format, so lower-depth formats may round the
            // background. Tests therefore compare against what the frame holds, not against this
            // value.
            frame.setPixelRgb(x, y, rgb);
        }
    return frame;
}

// Builds the expected decoder output: 3 bytes per pixel in blue, green, red order, rows from the
// top. It reads the colours back from the frame, so any rounding by the frame's format is already
// included.
std::string toBgr24(const Frame& frame)
{
    std::string out;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            const uint32_t rgb = frame.pixelRgb(x, y);
            out.push_back(static_cast<char>(rgb & 0xFF));
            out.push_back(static_cast<char>((rgb >> 8) & 0xFF));
            out.push_back(static_cast<char>((rgb >> 16) & 0xFF));
        }
    return out;
}

double psnr(const std::string& a, const std::string& b)
{
    // Mismatched or empty inputs return 0. That makes every "greater than N dB" check fail instead
    // of passing by accident.
    if (a.size() != b.size() || a.empty())
        return 0.0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<uint8_t>(a[i]) - static_cast<double>(static_cast<uint8_t>(b[i]));
        sum += d * d;
    }
    const double mse = sum / static_cast<double>(a.size());
    // Identical inputs would divide by zero, so they return 99 dB. For example, a mean squared
    // error of 1 gives 10·log10(65025), about 48.1 dB.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Holds the path of the uncompressed recording, the frames exactly as they were written, and all
// written sound bytes concatenated in order.
struct Recorded {
    fs::path path;
    std::vector<Frame> frames;
    std::string sound;
};

// Records `count` frames (and sound when channels > 0) uncompressed.
Recorded record(const TempDir& dir, int width, int height, PixelFormat format, int count, int channels = 0)
{
    Recorded r;
    r.path = dir / "temp.avi";
    // O_EXCL makes the open fail if temp.avi already exists, so each TempDir holds at most one
    // recording.
    const int fd = ::open(r.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    std::string error;
    auto file = AviFile::createOnDescriptor(fd, r.path.string(), &error);
    EXPECT_TRUE(file) << error;
    // If creation fails, the caller gets an empty Recorded and its own assertions fail on the
    // missing frames.
    if (!file)
        return r;
    AviStreamInfo info;
    // Rate 10 over scale 1 makes 10 frames per second, which the sound block size below is matched
    // to.
    info.rate = 10;
    info.scale = 1;
    info.name = "Video Stream";
    const Frame first = paintFrame(width, height, format, 0);
    // The first painted frame sets the stream's size and pixel format. Writing a frame that
    // differs later is refused, as the stream setup test shows. The video stream must come out as
    // index 0.
    EXPECT_EQ(file->createVideoStream(info, first, {}, &error), 0) << error;
    if (channels > 0) {
        AviStreamInfo audio;
        audio.name = "Audio Stream";
        // The sound stream must come out as index 1, after the video stream.
        EXPECT_EQ(file->createAudioStream(audio, pcmWaveFormat(channels, 22050, 16), &error), 1) << error;
    }
    for (int n = 0; n < count; ++n) {
        r.frames.push_back(paintFrame(width, height, format, n));
        EXPECT_TRUE(file->writeVideoFrame(r.frames.back(), &error)) << error;
        if (channels > 0) {
            // 2205 samples of 16 bits per channel is one tenth of a second at 22050 Hz, matching
            // one frame at 10 fps. With 2 channels, that is 8820 bytes per frame.
            std::string block(2205 * 2 * static_cast<size_t>(channels), '\0');
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = static_cast<char>((i * 13 + static_cast<size_t>(n)) & 0xFF);
            r.sound += block;
            EXPECT_TRUE(file->writeAudio(block.data(), block.size(), &error)) << error;
        }
    }
    // The stream length must already count every frame before finish is called.
    EXPECT_EQ(file->streamInfo(0).length, static_cast<uint32_t>(count));
    EXPECT_TRUE(file->finish(&error)) << error;
    return r;
}

AviStreamInfo rateInfo(uint32_t rate, uint32_t scale)
{
    AviStreamInfo info;
    info.rate = rate;
    info.scale = scale;
    return info;
}

bool ffmpegAvailable()
{
    // The function-local static makes the lookup run once per test process, however many tests
    // ask.
    static const bool available = haveProgram("ffprobe") && haveProgram("ffmpeg");
    return available;
}

} // namespace

TEST(AviFileService, UncompressedRecordingHoldsEveryFrameExactly)
{
    if (!ffmpegAvailable())
        GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    // 16- and 8-bit screens are stored widened, without loss.
    for (PixelFormat format : {PixelFormat::BGR24, PixelFormat::RGB565, PixelFormat::Indexed8}) {
        // Failures inside the loop are labelled with the numeric value of the pixel format being
        // tried.
        SCOPED_TRACE(static_cast<int>(format));
        TempDir dir;
        // 66 by 50 with 2 sound channels, for 12 frames.
        const Recorded r = record(dir, 66, 50, format, 12, 2);
        std::vector<AviProbeStream> streams;
        std::string error;
        ASSERT_TRUE(aviProbe(r.path.string(), &streams, &error)) << error;
        ASSERT_EQ(streams.size(), 2u);
        EXPECT_EQ(streams[0].packets, 12);
        // 12 frames times 8820 bytes gives 105840 sound bytes expected in stream 1.
        EXPECT_EQ(streams[1].bytes, static_cast<int64_t>(r.sound.size()));
        const auto decoded = decodeFramesBgr24(r.path.string(), 66, 50);
        ASSERT_EQ(decoded.size(), 12u);
        for (size_t n = 0; n < decoded.size(); ++n)
            EXPECT_TRUE(decoded[n] == toBgr24(r.frames[n])) << "frame " << n;
        // The sound was written as 16-bit PCM, so decoding as s16le must give back the identical
        // bytes.
        EXPECT_TRUE(decodeAudio(r.path.string(), "s16le") == r.sound);
    }
}

TEST(AviFileService, SaveCompressesWithTheNewRateAndKeepsTheSound)
{
    if (!ffmpegAvailable())
        GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    if (!findCodec(kFourccMSVC))
        GTEST_SKIP() << "no msvideo1 encoder";
    TempDir dir;
    const Recorded r = record(dir, 64, 48, PixelFormat::BGRA32, 30, 2);
    const fs::path target = dir / "saved.avi";
    std::vector<int> percents;
    std::string error;
    AviCompressOptions options;
    options.fccHandler = kFourccMSVC;
    // With a key frame every 15 frames, 30 frames have key frames only at 0 and 15. This is the
    // count of 2 checked further down.
    options.keyFrameEvery = 15;
    // 30 frames in 2.9 s.
    ASSERT_TRUE(aviSave(
        r.path.string(), target.string(), {rateInfo(30000, 2900), rateInfo(0, 0)}, options,
        [&](int p) {
            percents.push_back(p);
            return true;
        },
        &error))
        << error;
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.front(), 0);
    EXPECT_EQ(percents.back(), 100);
    // The progress must rise strictly, with no repeats, from the first report of 0 to the last of
    // 100.
    for (size_t i = 1; i < percents.size(); ++i)
        EXPECT_GT(percents[i], percents[i - 1]);

    const auto streams = ffprobeStreams(target.string());
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].at("codec_name"), "msvideo1");
    EXPECT_EQ(streams[0].at("nb_read_frames"), "30");
    // 30000 over 2900 is about 10.34 fps, which spreads 30 frames over 2.9 s. ffprobe reports it
    // reduced to 300/29.
    EXPECT_EQ(streams[0].at("r_frame_rate"), "300/29");
    EXPECT_EQ(streams[1].at("codec_name"), "pcm_s16le");
    EXPECT_EQ(streams[1].at("sample_rate"), "22050");
    EXPECT_EQ(streams[1].at("channels"), "2");
    // The sound must be copied byte for byte while the video is recompressed.
    EXPECT_TRUE(decodeAudio(target.string(), "s16le") == r.sound);

    std::vector<AviProbeStream> probed;
    ASSERT_TRUE(aviProbe(target.string(), &probed, &error)) << error;
    EXPECT_EQ(probed[0].keyPackets, 2) << "a key frame every 15 frames, not every frame";

    const auto decoded = decodeFramesBgr24(target.string(), 64, 48);
    ASSERT_EQ(decoded.size(), 30u);
    // Frame 0 is a key frame, while 14 and 29 are the last delta frames of their groups, where
    // lossy error would pile up most. 28 dB is the floor for this lossy codec.
    for (size_t n : {size_t{0}, size_t{14}, size_t{29}})
        EXPECT_GT(psnr(decoded[n], toBgr24(r.frames[n])), 28.0) << "frame " << n;
}

// Motion JPEG saved from the uncompressed file (bottom-up rows read back)
// decodes to exactly what the recorder's own compression of the same frames
// gives, and both to the painted picture.
TEST(AviFileService, SavedMotionJpegDecodesLikeTheDirectlyCompressedFrames)
{
    if (!ffmpegAvailable())
        GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    if (!findCodec(kFourccMJPG))
        GTEST_SKIP() << "no Motion JPEG encoder";
    TempDir dir;
    // Six frames without sound, so the save has a single stream to convert.
    const Recorded r = record(dir, 64, 48, PixelFormat::BGRA32, 6);
    const fs::path target = dir / "saved.avi";
    AviCompressOptions options;
    options.fccHandler = kFourccMJPG;
    std::string error;
    ASSERT_TRUE(aviSave(
        r.path.string(), target.string(), {rateInfo(10, 1)}, options, [](int) { return true; }, &error))
        << error;

    // The same frames as they lie in memory, through the codec table, as
    // concatenated JPEG pictures.
    SequenceCompressor direct;
    // The direct compressor is fed the in-memory frames with default sequence options. This is the
    // reference for what the save should produce from the file.
    ASSERT_TRUE(direct.start(kFourccMJPG, 64, 48, PixelFormat::BGRA32, SequenceOptions{}))
        << direct.lastError();
    std::string pictures;
    for (const Frame& frame : r.frames) {
        CompressedFrame packet;
        ASSERT_TRUE(direct.compressOne(frame, packet)) << direct.lastError();
        // The packets are appended back to back into a raw stream that ffmpeg reads from a .mjpeg
        // file.
        pictures.append(reinterpret_cast<const char*>(packet.data.data()), packet.data.size());
    }
    const fs::path directPath = dir / "direct.mjpeg";
    {
        std::ofstream out(directPath, std::ios::binary);
        out.write(pictures.data(), static_cast<std::streamsize>(pictures.size()));
    }

    const auto saved = decodeFramesBgr24(target.string(), 64, 48);
    const auto compressed = decodeFramesBgr24(directPath.string(), 64, 48);
    ASSERT_EQ(saved.size(), r.frames.size());
    ASSERT_EQ(compressed.size(), r.frames.size());
    for (size_t n = 0; n < saved.size(); ++n) {
        // Byte equality of the two decodes shows the save read the stored rows in the right order
        // and fed the codec the same pixels.
        EXPECT_TRUE(saved[n] == compressed[n]) << "frame " << n;
        EXPECT_GT(psnr(saved[n], toBgr24(r.frames[n])), 30.0) << "frame " << n;
    }
}

TEST(AviFileService, SizesTheCodecRefusesArePaddedNotFailed)
{
    if (!ffmpegAvailable())
        GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    if (!findCodec(kFourccMSVC))
        GTEST_SKIP() << "no msvideo1 encoder";
    TempDir dir;
    // 66 and 50 are not multiples of 4. The expected saved size is the next multiple of 4 for
    // each: 68 by 52.
    const Recorded r = record(dir, 66, 50, PixelFormat::BGR24, 5);
    const fs::path target = dir / "saved.avi";
    std::string error;
    AviCompressOptions options;
    options.fccHandler = kFourccMSVC;
    // A null progress callback must be accepted.
    ASSERT_TRUE(aviSave(r.path.string(), target.string(), {rateInfo(10, 1)}, options, nullptr, &error))
        << error;
    const auto streams = ffprobeStreams(target.string());
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].at("width"), "68");
    EXPECT_EQ(streams[0].at("height"), "52");
    EXPECT_EQ(streams[0].at("nb_read_frames"), "5");

    // The recorded picture sits at the top left, unmoved and unscaled; only
    // the two added columns on the right and rows at the bottom are black.
    const auto decoded = decodeFramesBgr24(target.string(), 68, 52);
    ASSERT_EQ(decoded.size(), 5u);
    for (size_t n = 0; n < decoded.size(); ++n) {
        std::string visible, padding;
        // Splits each decoded picture into the original 66 by 50 area and the added border. Pixel
        // (x, y) starts at byte (y·68 + x)·3; for example, (1, 0) starts at byte 3.
        for (int y = 0; y < 52; ++y)
            for (int x = 0; x < 68; ++x) {
                const std::string pixel = decoded[n].substr(static_cast<size_t>((y * 68 + x) * 3), 3);
                (x < 66 && y < 50 ? visible : padding) += pixel;
            }
        EXPECT_GT(psnr(visible, toBgr24(r.frames[n])), 28.0) << "frame " << n;
        // The border must be exactly zero bytes, which is black.
        EXPECT_EQ(padding, std::string(padding.size(), '\0')) << "frame " << n;
    }
}

TEST(AviFileService, FailedOrCancelledSaveLeavesNoTarget)
{
    TempDir dir;
    const Recorded r = record(dir, 32, 32, PixelFormat::BGR24, 20);
    std::string error;
    const fs::path target = dir / "saved.avi";

    // Cancelled from the progress callback.
    EXPECT_FALSE(aviSave(
        r.path.string(), target.string(), {rateInfo(10, 1)}, {}, [](int p) { return p < 50; }, &error));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_NE(error.find("cancel"), std::string::npos) << error;

    // Unwritable folder, missing source, target = source.
    EXPECT_FALSE(aviSave(r.path.string(), (dir / "missing" / "x.avi").string(), {}, {}, nullptr, &error));
    EXPECT_FALSE(aviSave((dir / "none.avi").string(), target.string(), {}, {}, nullptr, &error));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(aviSave(r.path.string(), r.path.string(), {}, {}, nullptr, &error));
    // A refused save onto its own source must leave the recording in place.
    EXPECT_TRUE(fs::exists(r.path)) << "the source is never touched";

    // A disk that fills up during the save (file size limit in a child).
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // child. That lets the save report it.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {
            // 20000 bytes is far less than 20 frames of 32·32·3 = 3072 bytes each, so the save
            // must hit the limit part way through.
            20000, 20000
        };
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string childError;
        const bool saved =
            aviSave(r.path.string(), target.string(), {rateInfo(10, 1)}, {}, nullptr, &childError);
        // Exit code 7 means the save failed and its message has the system's "too large" text.
        // Code 8 means any other failure, and 0 means it wrongly succeeded.
        _exit(saved ? 0 : (childError.find("too large") != std::string::npos ? 7 : 8));
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7) << "the save must fail with the system's reason";
    EXPECT_FALSE(fs::exists(target));
}

// The save writes beside the target and renames only a complete, verified
// file into place: whatever makes it fail, a file already at the target's
// name keeps every byte, and nothing else is left in the folder.
TEST(AviFileService, FailedSaveLeavesAnExistingTargetUntouched)
{
    TempDir dir;
    const Recorded r = record(dir, 32, 32, PixelFormat::BGR24, 20);
    // A file with known text stands in the target's place, so any change to it can be detected.
    const fs::path target = dir.write("saved.avi", "an earlier recording");
    // Lists the folder sorted. Any working file the save left behind would make the list differ
    // from the two expected names.
    auto folderHoldsOnlyTheTwoFiles = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names == std::vector<std::string>{"saved.avi", "temp.avi"};
    };
    std::string error;

    EXPECT_FALSE(aviSave(
        r.path.string(), target.string(), {rateInfo(10, 1)}, {}, [](int p) { return p < 50; }, &error));
    EXPECT_EQ(readFile(target), "an earlier recording") << "cancelled";
    EXPECT_TRUE(folderHoldsOnlyTheTwoFiles());

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {
            20000, 20000
        };
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string childError;
        // The exit code is reversed here: the child exits 0 only when the save fails.
        _exit(aviSave(r.path.string(), target.string(), {rateInfo(10, 1)}, {}, nullptr, &childError) ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the disk filled up: the save must fail";
    EXPECT_EQ(readFile(target), "an earlier recording") << "disk full";
    EXPECT_TRUE(folderHoldsOnlyTheTwoFiles());

    // A complete save replaces it.
    ASSERT_TRUE(aviSave(r.path.string(), target.string(), {rateInfo(10, 1)}, {}, nullptr, &error)) << error;
    std::vector<AviProbeStream> streams;
    ASSERT_TRUE(aviProbe(target.string(), &streams, &error)) << error;
    EXPECT_EQ(streams[0].packets, 20);
    EXPECT_TRUE(folderHoldsOnlyTheTwoFiles());
    // The file that replaced the target must be readable by its owner.
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::owner_read, fs::perms::owner_read);
}

// The new file is read back before it replaces anything. Here another
// process clobbers it half way through (the part written so far is cut
// off): the chunks written before are gone, which only the read-back sees.
TEST(AviFileService, ReadBackRefusesAFileThatLostData)
{
    TempDir dir;
    const Recorded r = record(dir, 32, 32, PixelFormat::BGR24, 40);
    const fs::path target = dir.write("saved.avi", "an earlier recording");
    bool clobbered = false;
    // At the first report of 50% or more, truncates every file except the source and the target to
    // 2048 bytes. The only such file is the save's own working file, and the flag keeps this to a
    // single pass.
    auto clobber = [&](int percent) {
        if (percent < 50 || clobbered)
            return true;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            if (name != "temp.avi" && name != "saved.avi") {
                fs::resize_file(entry.path(), 2048);
                clobbered = true;
            }
        }
        return true;
    };
    std::string error;
    EXPECT_FALSE(aviSave(r.path.string(), target.string(), {rateInfo(10, 1)}, {}, clobber, &error));
    // If nothing was truncated, the save did not write through a file beside the target, and the
    // test would prove nothing.
    ASSERT_TRUE(clobbered) << "the save wrote to no file of its own beside the target";
    // The error must name the target, so the user knows which save failed.
    EXPECT_NE(error.find("saved.avi"), std::string::npos) << error;
    EXPECT_EQ(readFile(target), "an earlier recording");
}

TEST(AviFileService, LinkedTargetIsWrittenWhereTheLinkPointsOtherFilesAreRefused)
{
    TempDir dir;
    const Recorded r = record(dir, 32, 32, PixelFormat::BGR24, 3);
    fs::create_directory(dir / "real");
    const fs::path real = dir.write("real/recording.avi", "old");
    const fs::path link = dir / "link.avi";
    // The link points to a regular file in another folder. The save must write through to that
    // file and leave the link itself as a link.
    fs::create_symlink(real, link);
    std::string error;
    ASSERT_TRUE(aviSave(r.path.string(), link.string(), {rateInfo(10, 1)}, {}, nullptr, &error)) << error;
    EXPECT_TRUE(fs::is_symlink(link));
    std::vector<AviProbeStream> streams;
    // The file behind the link now holds the 3 recorded frames.
    ASSERT_TRUE(aviProbe(real.string(), &streams, &error)) << error;
    EXPECT_EQ(streams[0].packets, 3);

    // A directory named like an AVI file must be refused as a target and left standing.
    const fs::path folder = dir / "a-folder.avi";
    fs::create_directory(folder);
    EXPECT_FALSE(aviSave(r.path.string(), folder.string(), {rateInfo(10, 1)}, {}, nullptr, &error));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

// The read-back's reader takes bytes as well as files: the same answer for
// a good file, a clear refusal for damaged or foreign bytes.
TEST(AviFileService, ProbeOfBytesInMemory)
{
    TempDir dir;
    // A small 16 by 16 recording with 7 frames and mono sound, read whole into memory.
    const Recorded r = record(dir, 16, 16, PixelFormat::BGR24, 7, 1);
    const std::string bytes = readFile(r.path);
    std::vector<AviProbeStream> fromFile, fromMemory;
    std::string error;
    ASSERT_TRUE(aviProbe(r.path.string(), &fromFile, &error)) << error;
    ASSERT_TRUE(
        aviProbeBuffer(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &fromMemory, &error))
        << error;
    // Probing the bytes must match probing the file, stream by stream, in packets and in byte
    // totals.
    ASSERT_EQ(fromMemory.size(), fromFile.size());
    for (size_t i = 0; i < fromFile.size(); ++i) {
        EXPECT_EQ(fromMemory[i].packets, fromFile[i].packets);
        EXPECT_EQ(fromMemory[i].bytes, fromFile[i].bytes);
    }
    EXPECT_EQ(fromMemory[0].packets, 7);

    const std::string notAvi = "RIFF\x10\x00\x00\x00WAVEfmt ";
    // The bad inputs are an empty buffer, a short string that starts with RIFF, 4096 zero bytes,
    // and the first 100 bytes of the good file. Each must be refused with a non-empty message, and
    // a null stream list is allowed.
    for (const std::string& bad : {std::string(), notAvi, std::string(4096, '\0'), bytes.substr(0, 100)}) {
        error.clear();
        EXPECT_FALSE(
            aviProbeBuffer(reinterpret_cast<const uint8_t*>(bad.data()), bad.size(), nullptr, &error))
            << bad.size();
        EXPECT_FALSE(error.empty());
    }
    // A path that does not exist must be refused too.
    EXPECT_FALSE(aviProbe((dir / "temp.avi").string() + ".missing", nullptr, &error));
}

TEST(AviFileService, StreamsAreSetUpBeforeWriting)
{
    TempDir dir;
    const fs::path path = dir / "x.avi";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    std::string error;
    auto file = AviFile::createOnDescriptor(fd, path.string(), &error);
    ASSERT_TRUE(file) << error;
    const Frame frame = paintFrame(16, 16, PixelFormat::BGR24, 0);
    // Writing a frame before any stream exists must fail.
    EXPECT_FALSE(file->writeVideoFrame(frame, &error)) << "no stream yet";
    // 24-bit PCM is refused with -1, and no stream is created.
    EXPECT_EQ(file->createAudioStream({}, pcmWaveFormat(2, 22050, 24), &error), -1) << "only 8/16-bit PCM";
    AviStreamInfo info = rateInfo(10, 1);
    ASSERT_EQ(file->createVideoStream(info, frame, {}, &error), 0) << error;
    // A frame 18 pixels wide does not match the 16-pixel stream and is refused.
    EXPECT_FALSE(file->writeVideoFrame(paintFrame(18, 16, PixelFormat::BGR24, 0), &error)) << "size changed";
    EXPECT_TRUE(file->writeVideoFrame(frame, &error)) << error;
    // Once a frame has been written, a sound stream can no longer be added.
    EXPECT_EQ(file->createAudioStream({}, pcmWaveFormat(2, 22050, 16), &error), -1)
        << "after the first write";
    EXPECT_TRUE(file->finish(&error)) << error;
    EXPECT_TRUE(file->finish(&error)) << "twice is harmless";
    std::vector<AviProbeStream> streams;
    ASSERT_TRUE(aviProbe(path.string(), &streams, &error)) << error;
    ASSERT_EQ(streams.size(), 1u);
    // Only the single accepted frame is in the file, so the refused calls wrote nothing.
    EXPECT_EQ(streams[0].packets, 1);
}

// A recording whose process is killed leaves a temporary file that ffmpeg
// reads up to about its last second: the header goes out before the first
// chunk, and every chunk reaches the file as it is written (readers find the
// chunks without an index). Small frames on purpose: many seconds of them
// would fit into a write buffer that was only emptied when full.
TEST(AviFileService, KilledRecordingKeepsAllButAboutTheLastSecond)
{
    if (!ffmpegAvailable())
        GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    TempDir dir;
    const fs::path path = dir / "killed.avi";
    constexpr int kSide = 16;
    // The lambda writes until report returns false. The value returned here is the number of
    // frames reported as written, which must reach 150.
    const uint32_t written = killWriterAfter(150, [&](const FrameReport& report) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        std::string error;
        auto file = AviFile::createOnDescriptor(fd, path.string(), &error);
        if (!file ||
            file->createVideoStream(rateInfo(50, 1), paintFrame(kSide, kSide, PixelFormat::BGR24, 0), {},
                                    &error) != 0 ||
            file->createAudioStream({}, pcmWaveFormat(1, 22050, 16), &error) != 1)
            return;
        // 882 bytes is 441 16-bit mono samples: one fiftieth of a second at 22050 Hz, matching one
        // frame at 50 fps.
        const std::string sound(882, '\x11');
        for (uint32_t n = 0;; ++n) {
            if (!file->writeVideoFrame(paintFrame(kSide, kSide, PixelFormat::BGR24, static_cast<int>(n)),
                                       &error) ||
                !file->writeAudio(sound.data(), sound.size(), &error) || !report(n + 1))
                return;
            // Sleeping 20 ms paces the writer at about 50 frames per real second, so "about a
            // second" means about 50 frames.
            usleep(20000);
        }
    });
    ASSERT_GE(written, 150u) << "the writer child failed or ended on its own";

    const auto decoded =
        expectReadableUpToAboutTheLastSecond(path.string(), written, kSide, kSide, 9, [](int n) {
            return toBgr24(paintFrame(kSide, kSide, PixelFormat::BGR24, n));
        });
    ASSERT_FALSE(decoded.empty());
    // The sound up to about the last second is there too.
    const std::string sound = decodeAudio(path.string(), "s16le");
    // No more sound can be decoded than was written, and no less than 60 frames' worth (1.2 s at
    // 50 fps) short of it.
    EXPECT_LE(sound.size(), size_t{written} * 882);
    EXPECT_GE(sound.size(), size_t{written - 60} * 882);
    // Every decoded sound byte must be the 0x11 that was written.
    EXPECT_EQ(sound.find_first_not_of('\x11'), std::string::npos);
}

// The temporary file of a killed recording, finished: every frame the
// recorder wrote is in it, also those after its last provisional header,
// with the compressor's key frames marked where readers seek; ffmpeg decodes
// it whole. Finishing it again changes nothing.
TEST(AviFileService, KilledRecordingFinishedHoldsEveryFrameAndItsKeyFrames)
{
    if (!ffmpegAvailable())
        GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    if (!findCodec(kFourccMSVC))
        GTEST_SKIP() << "no msvideo1 encoder";
    TempDir dir;
    const fs::path path = dir / "killed.avi";
    constexpr int kSide = 16, kKeyEvery = 5;
    const uint32_t written = killWriterAfter(120, [&](const FrameReport& report) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        std::string error;
        auto file = AviFile::createOnDescriptor(fd, path.string(), &error);
        AviCompressOptions msvc;
        msvc.fccHandler = kFourccMSVC;
        // The compressor marks a key frame every 5 frames. After finishing, these must show up as
        // the file's key packets.
        msvc.keyFrameEvery = kKeyEvery;
        if (!file ||
            file->createVideoStream(rateInfo(50, 1), paintFrame(kSide, kSide, PixelFormat::BGR24, 0), msvc,
                                    &error) != 0 ||
            file->createAudioStream({}, pcmWaveFormat(1, 22050, 16), &error) != 1)
            return;
        const std::string sound(882, '\x11');
        for (uint32_t n = 0;; ++n) {
            if (!file->writeVideoFrame(paintFrame(kSide, kSide, PixelFormat::BGR24, static_cast<int>(n)),
                                       &error) ||
                !file->writeAudio(sound.data(), sound.size(), &error) || !report(n + 1))
                return;
            usleep(20000);
        }
    });
    ASSERT_GE(written, 120u) << "the writer child failed or ended on its own";

    AviFinished finished;
    std::string error;
    ASSERT_TRUE(aviFinishInterrupted(path.string(), &finished, &error)) << error;
    EXPECT_FALSE(finished.alreadyComplete);
    // The count may exceed the reported number, since frames written after the last report can
    // also have reached the file.
    EXPECT_GE(finished.videoFrames, written);
    // The finished file's stated length must equal its real size on disk.
    EXPECT_EQ(finished.length, fs::file_size(path));
    std::vector<AviProbeStream> streams;
    ASSERT_TRUE(aviProbe(path.string(), &streams, &error)) << error;
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].packets, int64_t{finished.videoFrames});
    // Key frames sit at 0, 5, 10 and so on, so their count is the frame count divided by 5,
    // rounded up. For example, 123 frames give (123 + 4) / 5 = 25.
    EXPECT_EQ(streams[0].keyPackets, (int64_t{finished.videoFrames} + kKeyEvery - 1) / kKeyEvery);
    // One 882-byte sound block follows each frame, so the sound total tracks the frame count
    // exactly.
    EXPECT_EQ(streams[1].bytes, int64_t{finished.videoFrames} * 882);
    // With -xerror, ffmpeg stops and exits non-zero on the first decoding error. Output goes to
    // the null muxer, so only the decode itself is checked.
    const ProgramResult decode =
        runProgram({"ffmpeg", "-v", "error", "-xerror", "-i", path.string(), "-f", "null", "-"});
    EXPECT_EQ(decode.exitCode, 0) << decode.errors;

    const auto before = fs::last_write_time(path);
    ASSERT_TRUE(aviFinishInterrupted(path.string(), &finished, &error)) << error;
    EXPECT_TRUE(finished.alreadyComplete);
    // A second finish must report the file as complete and leave its modification time unchanged,
    // so it does not rewrite the file.
    EXPECT_EQ(fs::last_write_time(path), before);
}
