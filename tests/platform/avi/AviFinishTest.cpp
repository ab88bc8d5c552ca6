// Finishing a file whose writer died: whatever moment the process ended
// (between chunks, inside a chunk, inside the indexes of a RIFF list, with a
// header a second or more behind, with the rest of a preallocated file
// after it), the finished file is byte for byte the one a writer that had
// stopped after the same whole chunks would have closed. Files that are not
// the writer's, or that it closed itself, are left exactly as they were.

#include "platform/avi/AviWriter.h"
#include "platform/format/FourCC.h"

#include "tests/platform/avi/AviTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <sys/stat.h>

using namespace quorvid::platform;
using namespace quorvid::test;
namespace fs = std::filesystem;

namespace {

struct Span {
    uint64_t start, end;
};

// Keeps every byte, and where each data chunk lies.
class KeepingSink : public AviSink {
public:
    KeepingSink(std::vector<uint8_t>* bytes, std::vector<Span>* chunks) : bytes_(bytes), chunks_(chunks) {}
    bool writeAt(uint64_t offset, const void* data, size_t length) override
    {
        if (bytes_->size() < offset + length)
            bytes_->resize(offset + length);
        std::memcpy(bytes_->data() + offset, data, length);
        return true;
    }
    bool writePiecesAt(uint64_t offset, const Piece* pieces, size_t count) override
    {
        uint64_t end = offset;
        for (size_t i = 0; i < count; ++i)
            end += pieces[i].length;
        if (chunks_ && count == 3)
            chunks_->push_back({offset, end}); // a data chunk: head, data, padding
        return AviSink::writePiecesAt(offset, pieces, count);
    }
    bool truncate(uint64_t length) override
    {
        bytes_->resize(length);
        return true;
    }
    bool close() override { return true; }
    std::string errorText() const override { return {}; }

private:
    std::vector<uint8_t>* bytes_;
    std::vector<Span>* chunks_;
};

struct Layout {
    const char* name;
    uint64_t riffLimit;       // small: many RIFF lists (OpenDML)
    int64_t checkpointMillis; // -1: the header never follows the chunks
    bool sound;
    bool fullSoundFormat; // a WAVEFORMATEX with extra bytes instead of PCM's 16 bytes
    bool videoExtradata;  // a codec format block of odd length
};

constexpr int kChunks = 70;

// Chunk i of the recording: video, with sound after every second frame.
// A video chunk whose first byte is 'K' is a key frame.
struct Chunk {
    bool video;
    bool key;
    std::string data;
};

std::vector<Chunk> recording(bool sound)
{
    std::vector<Chunk> chunks;
    for (int i = 0; chunks.size() < static_cast<size_t>(kChunks); ++i) {
        const bool key = i % 4 == 0;
        std::string frame(static_cast<size_t>(501 + (i * 977) % 3000), static_cast<char>('a' + i % 20));
        frame[0] = key ? 'K' : 'd';
        chunks.push_back({true, key, frame});
        if (sound && i % 2 == 0)
            chunks.push_back(
                {false, true, std::string(static_cast<size_t>(800 + 2 * i), static_cast<char>(i))});
    }
    chunks.resize(kChunks);
    return chunks;
}

// The bytes a writer leaves after the first `count` chunks: closed, or as a
// killed process leaves them (before its close). chunks gets where each data
// chunk lies.
std::vector<uint8_t> write(const Layout& layout, size_t count, bool close,
                           std::vector<Span>* chunks = nullptr)
{
    std::vector<uint8_t> bytes;
    AviWriterOptions options;
    options.riffLimit = layout.riffLimit;
    options.checkpointMillis = layout.checkpointMillis;
    avi_output* avi = AVI_create_output_sink(std::make_unique<KeepingSink>(&bytes, chunks), options);
    EXPECT_NE(avi, nullptr);
    EXPECT_EQ(AVI_set_video_params(avi, 64, 48, 25.0, "TEST"), 0);
    if (layout.videoExtradata) {
        AviVideoFormat format;
        format.compression = makeFourCC('T', 'E', 'S', 'T');
        format.bitCount = 16;
        format.extradata = "odd";
        EXPECT_EQ(AVI_set_video_format(avi, format), 0);
    }
    if (layout.sound && layout.fullSoundFormat) {
        AviAudioFormat format;
        format.formatTag = 0x55;
        format.channels = 2;
        format.samplesPerSec = 22050;
        format.avgBytesPerSec = 4000;
        format.blockAlign = 2;
        format.extradata = std::string("\x01\x02\x03\x04\x05", 5);
        EXPECT_EQ(AVI_set_audio_format(avi, format), 0);
    } else if (layout.sound) {
        EXPECT_EQ(AVI_set_audio_params(avi, 2, 22050, 16, 1), 0);
    }
    const std::vector<Chunk> sequence = recording(layout.sound);
    for (size_t i = 0; i < count; ++i) {
        const Chunk& c = sequence[i];
        if (c.video)
            EXPECT_EQ(AVI_put_video_frame(avi, c.data.data(), static_cast<long>(c.data.size()), c.key), 0);
        else
            EXPECT_EQ(AVI_put_audio_chunk(avi, c.data.data(), static_cast<long>(c.data.size())), 0);
    }
    // What a killed process leaves is what was written before the close.
    const std::vector<uint8_t> left = bytes;
    EXPECT_EQ(AVI_close_file(avi), 0);
    return close ? bytes : left;
}

void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    // A new file each time: ext4 flushes a file truncated and written again.
    fs::remove(path);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const AviKeyFrameRule kFirstByteK = [](const AviVideoChunkFormat&) -> AviKeyFrameTest {
    return [](const uint8_t* data, size_t length) { return length > 0 && data[0] == 'K'; };
};

TEST(AviFinishInterrupted, GivesTheFileAWriterStoppedAfterTheSameChunksWouldHaveClosed)
{
    const Layout layouts[] = {
        {"AVI 1.0, header never updated", 1ull << 30, -1, false, false, false},
        {"AVI 1.0 with sound", 1ull << 30, 0, true, false, true},
        {"OpenDML, header never updated", 64 * 1024, -1, false, false, true},
        {"OpenDML with sound", 64 * 1024, 0, true, false, false},
        {"OpenDML with a full sound format", 64 * 1024, 0, true, true, true},
    };
    // What follows the cut: nothing, the zeros of a preallocated file, or
    // the older recording a reused file held. (A chunk cut short inside a
    // preallocated file reads as whole, with those bytes: it is cut only
    // where there is no tail.)
    const std::vector<uint8_t> tails[] = {
        {}, std::vector<uint8_t>(70000, 0), std::vector<uint8_t>(9000, 0xEE)};
    TempDir dir;
    const fs::path path = dir / "killed.avi";
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        std::vector<Span> spans;
        const std::vector<uint8_t> killed = write(layout, kChunks, false, &spans);
        ASSERT_EQ(spans.size(), static_cast<size_t>(kChunks));
        std::vector<std::vector<uint8_t>> closed(kChunks + 1);
        // Cuts at, just before and just after every chunk's end, and every
        // 1500 bytes (inside chunks and indexes).
        std::vector<uint64_t> cuts = {2048, killed.size()};
        for (const Span& c : spans)
            for (uint64_t at : {c.end - 1, c.end, c.end + 5})
                if (at <= killed.size())
                    cuts.push_back(at);
        for (uint64_t at = 2048; at < killed.size(); at += 1500)
            cuts.push_back(at);
        for (size_t t = 0; t < std::size(tails); ++t) {
            for (uint64_t cut : cuts) {
                const bool insideChunk = std::any_of(
                    spans.begin(), spans.end(), [&](const Span& c) { return c.start < cut && cut < c.end; });
                if (!tails[t].empty() && insideChunk)
                    continue;
                const size_t whole = static_cast<size_t>(
                    std::count_if(spans.begin(), spans.end(), [&](const Span& c) { return c.end <= cut; }));
                if (closed[whole].empty())
                    closed[whole] = write(layout, whole, true);
                std::vector<uint8_t> left(killed.begin(), killed.begin() + static_cast<long>(cut));
                left.insert(left.end(), tails[t].begin(), tails[t].end());
                writeFile(path, left);

                AviFinishResult result;
                AviError error;
                ASSERT_EQ(AVI_finish_interrupted_file(path.c_str(), kFirstByteK, &result, &error), 0)
                    << "cut " << cut << ", tail " << t << ": " << error.text;
                EXPECT_EQ(result.length, closed[whole].size());
                ASSERT_TRUE(readBytes(path) == closed[whole])
                    << "cut " << cut << " (" << whole << " whole chunks), tail " << t;
            }
        }
        // Finishing again, or a file its writer closed, changes nothing.
        writeFile(path, closed[kChunks]);
        AviFinishResult again;
        ASSERT_EQ(AVI_finish_interrupted_file(path.c_str(), kFirstByteK, &again), 0);
        EXPECT_TRUE(again.alreadyComplete);
        EXPECT_TRUE(readBytes(path) == closed[kChunks]);
    }
}

TEST(AviFinishInterrupted, KeyFramesOfTheUnindexedChunksComeFromTheTest)
{
    const Layout layout{"AVI 1.0", 1ull << 30, -1, false, false, false};
    TempDir dir;
    const fs::path path = dir / "killed.avi";
    writeFile(path, write(layout, 9, false));
    ASSERT_EQ(AVI_finish_interrupted_file(path.c_str(), nullptr), 0);
    const std::vector<uint8_t> bytes = readBytes(path);
    // Without a test every frame is a key frame (idx1 flag 0x10).
    size_t at = bytes.size();
    for (size_t i = 8; i + 4 <= bytes.size(); ++i)
        if (std::memcmp(bytes.data() + i, "idx1", 4) == 0)
            at = i;
    ASSERT_LT(at, bytes.size());
    ASSERT_EQ(le32(bytes.data() + at + 4), 9u * 16);
    for (int n = 0; n < 9; ++n)
        EXPECT_EQ(le32(bytes.data() + at + 8 + 16 * n + 4), 0x10u) << n;
}

TEST(AviFinishInterrupted, FilesItCannotFinishAreLeftAsTheyWere)
{
    TempDir dir;
    const Layout layout{"AVI 1.0", 1ull << 30, 0, true, false, false};
    std::vector<uint8_t> notOurs = write(layout, 10, true);
    std::memcpy(notOurs.data() + 2036, "JUNK", 4); // no movi list where this writer puts it
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        mode_t mode;
    };
    const Case cases[] = {
        {"empty", {}, 0644},
        {"too short", std::vector<uint8_t>(1000, 'x'), 0644},
        {"zeros", std::vector<uint8_t>(5000, 0), 0644},
        {"another writer's layout", notOurs, 0644},
        {"read-only", write(layout, 10, false), 0444},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / (std::string(c.name) + ".avi");
        writeFile(path, c.bytes);
        ::chmod(path.c_str(), c.mode);
        AviError error;
        if (::geteuid() == 0 && c.mode == 0444)
            continue; // root writes read-only files all the same
        EXPECT_EQ(AVI_finish_interrupted_file(path.c_str(), nullptr, nullptr, &error), -1);
        EXPECT_FALSE(error.text.empty());
        EXPECT_TRUE(readBytes(path) == c.bytes);
    }
    AviError error;
    EXPECT_EQ(AVI_finish_interrupted_file((dir / "missing.avi").c_str(), nullptr, nullptr, &error), -1);
    EXPECT_NE(error.text.find("missing.avi"), std::string::npos) << error.text;
}

} // namespace
