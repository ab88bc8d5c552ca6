// The AVI writer: the AVI 1.0 layout, key-frame flags, OpenDML
// past 1 GiB and 4 GiB, the provisional header after a kill -9, and write
// failures that must never pass for success.

#include "platform/avi/AviWriter.h"

#include "tests/platform/avi/AviTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

using namespace quorvid::platform;
using namespace quorvid::test;
namespace fs = std::filesystem;

namespace {

// Keeps every byte; optionally refuses writes that reach past `capacity`
// like a full disk does.
class MemorySink : public AviSink {
public:
    // Holds a pointer to a vector the test owns, which must outlive the writer that owns this
    // sink. The default capacity of UINT64_MAX means no write is ever refused for space.
    explicit MemorySink(std::vector<uint8_t>* bytes, uint64_t capacity = UINT64_MAX)
        : bytes_(bytes), capacity_(capacity)
    {
    }
    bool writeAt(uint64_t offset, const void* data, size_t length) override
    {
        // A write that would end past the capacity is refused whole and nothing of it is stored.
        // For example, with capacity 100, a 20-byte write at offset 90 ends at 110, so it fails
        // and the vector is unchanged. The message imitates the system's text so tests can search
        // it for "No space left".
        if (offset + length > capacity_) {
            error_ = "No space left on device";
            return false;
        }
        // Writing past the current end grows the vector first, and any gap between the old end and
        // the offset is zero-filled by resize. Rewrites inside the vector overwrite in place, as a
        // file does.
        if (bytes_->size() < offset + length)
            bytes_->resize(offset + length);
        std::memcpy(bytes_->data() + offset, data, length);
        return true;
    }
    // Refused on the same capacity rule as writeAt; otherwise it shrinks the vector or
    // zero-extends it to exactly `length`.
    bool truncate(uint64_t length) override
    {
        if (length > capacity_) {
            error_ = "No space left on device";
            return false;
        }
        bytes_->resize(length);
        return true;
    }
    bool close() override { return true; }
    // Empty until a write or truncate has been refused, then the last refusal's text.
    std::string errorText() const override { return error_; }

private:
    std::vector<uint8_t>* bytes_;
    uint64_t capacity_;
    std::string error_;
};

// Counts bytes without storing bulk data: small writes (heads, headers,
// indexes) are kept in 4 KiB pages so the layout can be read back; a large
// write only marks its pages as unknown.
class CountingSink : public AviSink {
public:
    // size is the furthest end written, or the last truncate; bytesWritten adds up every write's
    // length, rewrites included. pages holds the kept bytes of each 4 KiB page, and known marks
    // per byte which of them hold current data.
    struct State {
        uint64_t size = 0;
        uint64_t bytesWritten = 0;
        std::map<uint64_t, std::array<uint8_t, 4096>> pages;
        std::map<uint64_t, std::array<bool, 4096>> known;
    };
    explicit CountingSink(State* state) : s_(state) {}
    // Every write counts toward size and bytesWritten, but only writes of at most 64 KiB are kept
    // byte by byte. A larger write invalidates any bytes it covers on pages already holding kept
    // data. So a header later read back is either current or reported unreadable.
    bool writeAt(uint64_t offset, const void* data, size_t length) override
    {
        s_->bytesWritten += length;
        s_->size = std::max(s_->size, offset + length);
        const bool keep = length <= 65536;
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < length; ++i) {
            const uint64_t at = offset + i;
            const uint64_t page = at / 4096;
            if (!keep) {
                // Skip to the next page quickly for bulk data.
                auto it = s_->known.find(page);
                if (it != s_->known.end())
                    it->second[at % 4096] = false;
                // On a page with nothing kept there is nothing to invalidate, so the loop jumps to
                // the page boundary. For example, at = 5000 is on page 1, and next is 8192. The
                // jump is 3192 bytes, or fewer if the write ends sooner, and the -1 allows for the
                // loop's own ++i.
                if (it == s_->known.end()) {
                    const uint64_t next = (page + 1) * 4096;
                    i += static_cast<size_t>(std::min<uint64_t>(next - at, length - i)) - 1;
                }
                continue;
            }
            s_->pages[page][at % 4096] = p[i];
            // A page seen for the first time starts with every byte unknown. Only the bytes of
            // this write become known, so neighbouring unwritten bytes never read as zeros.
            auto [it, inserted] = s_->known.try_emplace(page);
            if (inserted)
                it->second.fill(false);
            it->second[at % 4096] = true;
        }
        return true;
    }
    bool truncate(uint64_t length) override
    {
        s_->size = length;
        return true;
    }
    bool close() override { return true; }
    std::string errorText() const override { return {}; }

    // The reader fails as soon as any requested byte is not known, which makes parseAvi report a
    // bulk-covered or unwritten region as unreadable instead of parsing stale data. It keeps the
    // State pointer, so the State must outlive the reader.
    static ByteReader reader(const State* s)
    {
        return [s](uint64_t offset, size_t length, uint8_t* out) {
            for (size_t i = 0; i < length; ++i) {
                const uint64_t at = offset + i;
                auto k = s->known.find(at / 4096);
                if (k == s->known.end() || !k->second[at % 4096])
                    return false;
                out[i] = s->pages.at(at / 4096)[at % 4096];
            }
            return true;
        };
    }

private:
    State* s_;
};

// Captures the vector by reference, so the vector must outlive the reader and must not be resized
// while it is used. Any range ending past the vector's size is refused.
ByteReader vectorReader(const std::vector<uint8_t>& bytes)
{
    return [&bytes](uint64_t offset, size_t length, uint8_t* out) {
        if (offset + length > bytes.size())
            return false;
        std::memcpy(out, bytes.data() + offset, length);
        return true;
    };
}

// Reads the whole file into bytes so it can be parsed with vectorReader or compared with a
// MemorySink's vector.
std::vector<uint8_t> readAll(const fs::path& path)
{
    const std::string text = readFile(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Replaces any existing file, because ofstream truncates by default; the layout test uses this to
// leave a longer older file in place.
void writeAll(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A chunk as one index describes it. dataOffset is the absolute file offset of the chunk's data,
// just past its 8-byte head, and length excludes the pad byte.
struct IndexedChunk {
    std::string id;
    uint64_t dataOffset;
    uint32_t length;
    bool keyFrame;
};

// What the header and indexes of a file say, read back with our own parser.
struct ParsedAvi {
    // Only true when every step of parseAvi succeeded; otherwise error names the first step that
    // failed.
    bool ok = false;
    std::string error;
    std::vector<std::pair<std::string, uint64_t>> riffs; // form and size (head included)
    uint32_t avihFrames = 0, avihFlags = 0, streams = 0, usecPerFrame = 0;
    uint32_t videoScale = 0, videoRate = 0, videoLength = 0;
    uint32_t audioScale = 0, audioRate = 0, audioLength = 0, audioSampleSize = 0;
    uint16_t audioChannels = 0, audioBits = 0, audioBlockAlign = 0;
    uint32_t audioBytesPerSec = 0;
    bool odml = false;
    uint32_t dmlhFrames = 0;
    // Read from the idx1 chunk that follows the first movi list, if there is one.
    std::vector<IndexedChunk> idx1;                     // first RIFF list
    // Collected by following each stream's indx super index to its ix00 or ix01 chunks, in index
    // order.
    std::vector<IndexedChunk> videoChunks, audioChunks; // through indx -> ix##
};

// Records the reason and returns false, so callers can write `return fail(...)`.
bool fail(ParsedAvi& p, const std::string& why)
{
    p.error = why;
    return false;
}

// `at` is the offset of the indx data, just past its 8-byte head. In the OpenDML super index, the
// entry count is at byte 4, the chunk id at byte 8, and 16-byte entries begin at byte 24. Each
// entry holds a 64-bit ix offset, the ix size including its head, and a duration.
bool readSuperIndex(ParsedAvi& p, const ByteReader& read, uint64_t at, uint32_t size,
                    std::vector<IndexedChunk>& out, bool video)
{
    std::vector<uint8_t> indx(size);
    if (!read(at, size, indx.data()))
        return fail(p, "indx unreadable");
    const uint32_t entries = le32(&indx[4]);
    const std::string chunkId = fourcc(&indx[8]);
    uint64_t durations = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t* e = &indx[24 + 16 * i];
        const uint64_t ixAt = le64(e);
        const uint32_t ixSize = le32(e + 8);
        durations += le32(e + 12);
        std::vector<uint8_t> ix(ixSize);
        if (!read(ixAt, ixSize, ix.data()))
            return fail(p, "ix chunk unreadable");
        // Each entry must point at an ix chunk of its own stream (ix00 for video, ix01 for audio)
        // whose head size plus 8 equals the size the super index gives.
        if (fourcc(&ix[0]) != (video ? "ix00" : "ix01") || le32(&ix[4]) + 8 != ixSize)
            return fail(p, "super index entry does not point at its ix chunk");
        const uint32_t n = le32(&ix[12]);
        // In the ix chunk, byte 11 is the index type, and 1 means an index of chunks. The entry
        // count is at byte 12, the chunk id at 16, the 64-bit base offset at 20, and 8-byte
        // entries begin at 32.
        if (fourcc(&ix[16]) != chunkId || ix[11] != 1)
            return fail(p, "ix chunk of the wrong kind");
        const uint64_t base = le64(&ix[20]);
        uint64_t ixBlocks = 0;
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t off = le32(&ix[32 + 8 * k]);
            const uint32_t len = le32(&ix[36 + 8 * k]);
            // An entry's offset is relative to the base and points at chunk data. The top bit of
            // its size is set for a chunk that is not a key frame, so it is masked out of the
            // length and inverted for keyFrame.
            IndexedChunk c{chunkId, base + off, len & 0x7FFFFFFFu, (len & 0x80000000u) == 0};
            uint8_t head[8];
            // Checks each entry against the file itself: the 8 bytes before the data must be a
            // head with the same id and length. With a CountingSink, these heads must therefore be
            // among the kept bytes.
            if (!read(c.dataOffset - 8, 8, head))
                return fail(p, "chunk head unreadable");
            if (fourcc(head) != chunkId || le32(head + 4) != c.length)
                return fail(p, "ix entry does not point at its chunk");
            ixBlocks += video ? 1 : c.length;
            out.push_back(c);
        }
        // A video chunk is one frame, so the duration in the super index must equal the ix chunk's
        // entry count. Audio durations are not checked.
        if (video && le32(e + 12) != n)
            return fail(p, "super index duration differs from its ix entries");
        (void)ixBlocks;
    }
    (void)durations;
    return true;
}

// Checks the RIFF chain, reads the avih, strl and odml headers from the 2048-byte header area,
// then idx1 and the super indexes. It stops at the first failure with ok false.
ParsedAvi parseAvi(const ByteReader& read, uint64_t fileSize)
{
    ParsedAvi p;
    // The chain of RIFF lists must cover the file exactly.
    uint64_t at = 0;
    // Each RIFF head is "RIFF", a size counting from byte 8, and the form type. A list's whole
    // extent is therefore its size plus 8, and the next list must start right there.
    while (at < fileSize) {
        uint8_t head[12];
        if (!read(at, 12, head) || fourcc(head) != "RIFF") {
            fail(p, "no RIFF list at " + std::to_string(at));
            return p;
        }
        const uint64_t size = 8 + static_cast<uint64_t>(le32(head + 4));
        p.riffs.emplace_back(fourcc(head + 8), size);
        at += size;
    }
    // A chain that overruns the file, an empty file, or a first list that is not an "AVI " form
    // all fail here.
    if (at != fileSize || p.riffs.empty() || p.riffs[0].first != "AVI ") {
        fail(p, "RIFF lists do not cover the file");
        return p;
    }
    std::vector<uint8_t> h(2048);
    if (!read(0, 2048, h.data())) {
        fail(p, "header unreadable");
        return p;
    }
    // The writer's layout puts the hdrl LIST at 12 and the avih chunk at 24, so avih data starts
    // at 32. Microseconds per frame are at 32, flags at 44, total frames at 48 and the stream
    // count at 56.
    if (fourcc(&h[12]) != "LIST" || fourcc(&h[20]) != "hdrl" || fourcc(&h[24]) != "avih") {
        fail(p, "no hdrl/avih");
        return p;
    }
    p.usecPerFrame = le32(&h[32]);
    p.avihFlags = le32(&h[44]);
    p.avihFrames = le32(&h[48]);
    p.streams = le32(&h[56]);
    // The hdrl size is counted from byte 20, so adding it gives the end of hdrl. The walk starts
    // at 88, just past avih's 56 data bytes.
    const uint64_t hdrlEnd = 20 + le32(&h[16]);
    uint64_t pos = 88;
    uint64_t videoIndx = 0, audioIndx = 0;
    uint32_t videoIndxSize = 0, audioIndxSize = 0;
    while (pos + 8 <= hdrlEnd) {
        const std::string id = fourcc(&h[pos]);
        const uint32_t len = le32(&h[pos + 4]);
        // In a strl list, strh follows the "strl" form at pos + 12. Its data begins 8 bytes later,
        // with the stream type first.
        if (id == "LIST" && fourcc(&h[pos + 8]) == "strl") {
            const uint64_t strh = pos + 12;
            const std::string type = fourcc(&h[strh + 8]);
            uint64_t sub = strh;
            // Walks the strl sub-chunks, keeping the even padding between them, to find the
            // stream's indx and, for sound, its WAVEFORMATEX strf. In that strf, channels are at
            // data+2, bytes per second at +8, block alignment at +12 and bits at +14.
            while (sub < pos + 8 + len) {
                const std::string subId = fourcc(&h[sub]);
                const uint32_t subLen = le32(&h[sub + 4]);
                if (subId == "indx")
                    (type == "vids" ? videoIndx : audioIndx) = sub + 8,
                                                  (type == "vids" ? videoIndxSize : audioIndxSize) = subLen;
                if (subId == "strf" && type == "auds") {
                    p.audioChannels = le16(&h[sub + 10]);
                    p.audioBytesPerSec = le32(&h[sub + 16]);
                    p.audioBlockAlign = le16(&h[sub + 20]);
                    p.audioBits = le16(&h[sub + 22]);
                }
                sub += 8 + subLen + (subLen & 1);
            }
            if (type == "vids") {
                // Offsets are from strh's head: scale, rate and length sit at data bytes 20, 24
                // and 32, and sampleSize at 44. Any type other than "vids" is read as the sound
                // stream.
                p.videoScale = le32(&h[strh + 28]);
                p.videoRate = le32(&h[strh + 32]);
                p.videoLength = le32(&h[strh + 40]);
            } else {
                p.audioScale = le32(&h[strh + 28]);
                p.audioRate = le32(&h[strh + 32]);
                p.audioLength = le32(&h[strh + 40]);
                p.audioSampleSize = le32(&h[strh + 52]);
            }
        } else if (id == "LIST" && fourcc(&h[pos + 8]) == "odml") {
            // The odml list holds dmlh, whose first data word, at pos + 20, is the frame count
            // over every RIFF list.
            p.odml = true;
            p.dmlhFrames = le32(&h[pos + 20]);
        }
        pos += 8 + len;
    }
    // idx1 follows the first movi list.
    const uint64_t moviEnd = 2044 + static_cast<uint64_t>(le32(&h[2040]));
    // The writer always begins the movi list at 2036, so its "movi" form is at 2044 and its size
    // counts from there; moviEnd is therefore where idx1 can start.
    if (fourcc(&h[2036]) != "LIST" || fourcc(&h[2044]) != "movi") {
        fail(p, "no movi list at 2036");
        return p;
    }
    uint8_t idxHead[8];
    // idx1 is optional, and is looked for only inside the first RIFF list. Each 16-byte entry
    // holds an id, flags, the offset of the chunk head from the start of the file, and the size.
    // Adding 8 gives the data offset, and flag 0x10 marks a key frame.
    if (moviEnd + 8 <= p.riffs[0].second && read(moviEnd, 8, idxHead) && fourcc(idxHead) == "idx1") {
        const uint32_t n = le32(idxHead + 4) / 16;
        std::vector<uint8_t> idx(16 * static_cast<size_t>(n));
        if (!read(moviEnd + 8, idx.size(), idx.data())) {
            fail(p, "idx1 unreadable");
            return p;
        }
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* e = &idx[16 * i];
            p.idx1.push_back({fourcc(e), le32(e + 8) + 8ull, le32(e + 12), (le32(e + 4) & 0x10) != 0});
        }
    }
    // A stream without an indx leaves its chunk list empty instead of failing.
    if (videoIndx && !readSuperIndex(p, read, videoIndx, videoIndxSize, p.videoChunks, true))
        return p;
    if (audioIndx && !readSuperIndex(p, read, audioIndx, audioIndxSize, p.audioChunks, false))
        return p;
    p.ok = true;
    return p;
}

// A small picture keeps raw frames small: 64 * 48 * 3 = 9216 bytes, and a row of 192 bytes needs
// no padding.
constexpr int kW = 64, kH = 48;

// The writer takes ownership of the sink, while `bytes` stays with the caller and must outlive the
// writer. The capacity is passed on to MemorySink.
avi_output* openMemory(std::vector<uint8_t>* bytes, AviWriterOptions options = {},
                       uint64_t capacity = UINT64_MAX)
{
    return AVI_create_output_sink(std::make_unique<MemorySink>(bytes, capacity), options);
}

// Raw frames need compression 0 (BI_RGB) so players decode them.
void setRawVideo(avi_output* avi, double fps)
{
    ASSERT_EQ(AVI_set_video_params(avi, kW, kH, fps, "DIB "), 0);
    AviVideoFormat format;
    format.compression = 0;
    format.bitCount = 24;
    // Frame 0's size is used because every makeDibFrame(kW, kH, n) has the same size whatever n
    // is.
    format.imageSize = static_cast<uint32_t>(makeDibFrame(kW, kH, 0).size());
    ASSERT_EQ(AVI_set_video_format(avi, format), 0);
}

bool ffmpegAvailable()
{
    // Looked up once per test process; every ffmpeg test skips itself when either program is
    // missing.
    static const bool available = haveProgram("ffprobe") && haveProgram("ffmpeg");
    return available;
}

} // namespace

// ---------------------------------------------------------------------------
// AVI 1.0 layout

TEST(AviWriterLayout, VideoOnlyOffsetsAndOddChunkPadding)
{
    std::vector<uint8_t> bytes;
    avi_output* avi = openMemory(&bytes);
    ASSERT_NE(avi, nullptr);
    // At 8 frames a second, the frame period is 1000000 / 8 = 125000 microseconds, which is
    // checked in avih at 32 and as the strh scale at 128 over a rate of 1000000 at 132.
    ASSERT_EQ(AVI_set_video_params(avi, 320, 240, 8.0, "MJPG"), 0);
    ASSERT_EQ(AVI_set_audio_params(avi, 2, 22050, 16, 1), 0); // sound on, but none arrives
    const std::string odd(1001, 'a'), even(500, 'b');
    ASSERT_EQ(AVI_put_video_frame(avi, odd.data(), 1001, true), 0);
    ASSERT_EQ(AVI_put_video_frame(avi, even.data(), 500, false), 0);
    ASSERT_EQ(AVI_close_file(avi), 0);

    const uint8_t* b = bytes.data();
    EXPECT_EQ(fourcc(b), "RIFF");
    EXPECT_EQ(le32(b + 4), bytes.size() - 8);
    // With only the video stream, hdrl is 200 bytes, so the JUNK filler after it at 220 takes 1808
    // bytes to reach the movi list at 2036: 220 + 8 + 1808 = 2036.
    EXPECT_EQ(le32(b + 16), 200u);
    EXPECT_EQ(le32(b + 32), 125000u);
    // These are AVIF_HASINDEX (0x10) and AVIF_ISINTERLEAVED (0x10000).
    EXPECT_EQ(le32(b + 44), 0x10010u);
    EXPECT_EQ(le32(b + 48), 2u);
    EXPECT_EQ(le32(b + 56), 1u) << "no sound written: one stream";
    EXPECT_EQ(le32(b + 64), 320u);
    EXPECT_EQ(le32(b + 92), 124u);
    EXPECT_EQ(fourcc(b + 108), "vids");
    EXPECT_EQ(fourcc(b + 112), "MJPG");
    EXPECT_EQ(le32(b + 128), 125000u);
    EXPECT_EQ(le32(b + 132), 1000000u);
    EXPECT_EQ(le32(b + 140), 2u);
    EXPECT_EQ(le32(b + 148), 0xFFFFFFFFu);
    EXPECT_EQ(fourcc(b + 196), "MJPG");
    EXPECT_EQ(le32(b + 200), 320u * 240u);
    EXPECT_EQ(fourcc(b + 220), "JUNK");
    EXPECT_EQ(le32(b + 224), 1808u);
    EXPECT_EQ(fourcc(b + 2036), "LIST");
    EXPECT_EQ(fourcc(b + 2044), "movi");
    EXPECT_EQ(fourcc(b + 2048), "00db");
    EXPECT_EQ(le32(b + 2052), 1001u);
    // A 1001-byte chunk is padded to an even length, so its data ends at 3057 with the pad byte
    // there, and the next head starts at 2048 + 8 + 1001 + 1 = 3058.
    EXPECT_EQ(b[2056 + 1001], 0) << "pad byte";
    EXPECT_EQ(fourcc(b + 2048 + 1010), "00db") << "next chunk 1010 bytes on";
    // The second chunk takes 8 + 500 = 508 bytes, so idx1 starts at 3566. The movi size counts
    // from 2044 up to there.
    const uint64_t idx1At = 2048 + 1010 + 508;
    EXPECT_EQ(le32(b + 2040), idx1At - 2044);
    ASSERT_EQ(fourcc(b + idx1At), "idx1");
    // Two entries of 16 bytes each.
    EXPECT_EQ(le32(b + idx1At + 4), 32u);
    EXPECT_EQ(le32(b + idx1At + 8 + 8), 2048u) << "offsets from the start of the file";
    EXPECT_EQ(le32(b + idx1At + 8 + 12), 1001u);
    EXPECT_EQ(bytes.size(), idx1At + 8 + 32) << "the file ends after the index";
}

TEST(AviWriterLayout, SoundStreamHeaderAndFormat)
{
    std::vector<uint8_t> bytes;
    avi_output* avi = openMemory(&bytes);
    ASSERT_NE(avi, nullptr);
    ASSERT_EQ(AVI_set_video_params(avi, 64, 48, 10.0, "MSVC"), 0);
    ASSERT_EQ(AVI_set_audio_params(avi, 2, 22050, 16, 1), 0);
    const std::string frame(100, 'v'), sound(8820, 's');
    ASSERT_EQ(AVI_put_video_frame(avi, frame.data(), 100), 0);
    ASSERT_EQ(AVI_put_audio_chunk(avi, sound.data(), 8820), 0);
    ASSERT_EQ(AVI_put_audio_chunk(avi, sound.data(), 4410), 0);
    EXPECT_EQ(AVI_audio_bytes(avi), 13230u);
    ASSERT_EQ(AVI_close_file(avi), 0);

    const uint8_t* b = bytes.data();
    // The sound strl list adds 8 + 100 bytes to hdrl: 200 + 108 = 308. The filler then shrinks to
    // 1700 so that movi still starts at 2036.
    EXPECT_EQ(le32(b + 16), 308u);
    EXPECT_EQ(le32(b + 56), 2u);
    EXPECT_EQ(fourcc(b + 220), "LIST");
    EXPECT_EQ(le32(b + 224), 100u);
    EXPECT_EQ(fourcc(b + 240), "auds");
    EXPECT_EQ(le32(b + 260), 4u) << "scale = block alignment";
    EXPECT_EQ(le32(b + 264), 88200u) << "rate = bytes per second";
    // 13230 bytes with a block alignment of 4 are 3307 whole blocks, so the length counts blocks,
    // not bytes.
    EXPECT_EQ(le32(b + 272), 13230u / 4);
    EXPECT_EQ(le32(b + 284), 4u);
    // The WAVEFORMATEX data starts at 312: format tag 1 (PCM), 2 channels, 22050 Hz, 88200 bytes a
    // second, 4-byte blocks, 16 bits.
    EXPECT_EQ(le16(b + 312), 1);
    EXPECT_EQ(le16(b + 314), 2);
    EXPECT_EQ(le32(b + 316), 22050u);
    EXPECT_EQ(le32(b + 320), 88200u);
    EXPECT_EQ(le16(b + 324), 4);
    EXPECT_EQ(le16(b + 326), 16);
    EXPECT_EQ(fourcc(b + 328), "JUNK");
    EXPECT_EQ(le32(b + 332), 1700u);
    // The first video chunk takes 8 + 100 bytes, so the sound chunk follows at 2048 + 108.
    EXPECT_EQ(fourcc(b + 2048 + 108), "01wb");
}

TEST(AviWriterLayout, FrameRateNeverWritesScaleZero)
{
    struct Case {
        double fps;
        uint32_t usec;
        uint32_t scale;
    };
    // The period is 1000000 / fps microseconds. Zero and negative rates fall back to one frame a
    // second, and 0.0005 frames a second gives 2000000000. In every case the scale equals the
    // period over a rate of 1000000, so it is never zero.
    for (const Case& c : {Case{8.0, 125000, 125000}, Case{25.0, 40000, 40000}, Case{0.0, 1000000, 1000000},
                          Case{-3.0, 1000000, 1000000}, Case{0.0005, 2000000000, 2000000000}}) {
        std::vector<uint8_t> bytes;
        avi_output* avi = openMemory(&bytes);
        ASSERT_NE(avi, nullptr);
        ASSERT_EQ(AVI_set_video_params(avi, 16, 16, c.fps, "MJPG"), 0);
        ASSERT_EQ(AVI_close_file(avi), 0);
        EXPECT_EQ(le32(bytes.data() + 32), c.usec) << c.fps;
        EXPECT_EQ(le32(bytes.data() + 128), c.scale) << c.fps;
        EXPECT_EQ(le32(bytes.data() + 132), 1000000u) << c.fps;
    }
    // A measured rate as a fraction: 299 frames in 30.9 s.
    std::vector<uint8_t> bytes;
    avi_output* avi = openMemory(&bytes);
    ASSERT_EQ(AVI_set_video_params(avi, 16, 16, 10.0, "MJPG"), 0);
    // A zero rate is refused. 299000 / 30900 is about 9.676 frames a second, and the period is
    // 1000000 * 30900 / 299000 = 103344.48, written as 103344.
    EXPECT_EQ(AVI_set_video_rate(avi, 0, 1), -1);
    ASSERT_EQ(AVI_set_video_rate(avi, 299000, 30900), 0);
    ASSERT_EQ(AVI_close_file(avi), 0);
    EXPECT_EQ(le32(bytes.data() + 128), 30900u);
    EXPECT_EQ(le32(bytes.data() + 132), 299000u);
    EXPECT_EQ(le32(bytes.data() + 32), 103344u);
}

TEST(AviWriterLayout, IndexCarriesTheCodecsKeyFrameFlag)
{
    std::vector<uint8_t> bytes;
    avi_output* avi = openMemory(&bytes);
    ASSERT_EQ(AVI_set_video_params(avi, 16, 16, 10.0, "MJPG"), 0);
    ASSERT_EQ(AVI_set_audio_params(avi, 1, 11025, 8, 1), 0);
    const bool keys[] = {true, false, false, true, false};
    const std::string data(33, 'x');
    for (bool key : keys) {
        ASSERT_EQ(AVI_put_video_frame(avi, data.data(), 33, key), 0);
        ASSERT_EQ(AVI_put_audio_chunk(avi, data.data(), 11), 0);
    }
    ASSERT_EQ(AVI_close_file(avi), 0);
    const ParsedAvi p = parseAvi(vectorReader(bytes), bytes.size());
    ASSERT_TRUE(p.ok) << p.error;
    // Five frames and five sound chunks, interleaved, give ten idx1 entries, and video entries
    // appear in the order written.
    ASSERT_EQ(p.idx1.size(), 10u);
    int video = 0;
    for (const auto& e : p.idx1) {
        if (e.id == "00db")
            EXPECT_EQ(e.keyFrame, keys[video++]);
        else
            EXPECT_FALSE(e.keyFrame) << "sound chunks carry no flag";
    }
}

TEST(AviWriterLayout, OlderLongerFileIsReplacedNotOverlaid)
{
    TempDir dir;
    const fs::path path = dir / "old.avi";
    writeAll(path, std::vector<uint8_t>(200000, 0xEE));
    avi_output* avi = AVI_create_output_file(path.c_str());
    ASSERT_NE(avi, nullptr);
    ASSERT_EQ(AVI_set_video_params(avi, 16, 16, 10.0, "MJPG"), 0);
    const std::string data(100, 'x');
    ASSERT_EQ(AVI_put_video_frame(avi, data.data(), 100), 0);
    ASSERT_EQ(AVI_close_file(avi), 0);
    const auto bytes = readAll(path);
    // A 2048-byte header area, one 100-byte chunk with its head (108), then idx1's head and one
    // entry (8 + 16). None of the old 200000 bytes remain.
    EXPECT_EQ(bytes.size(), 2048u + 108 + 8 + 16);
    const ParsedAvi p = parseAvi(vectorReader(bytes), bytes.size());
    EXPECT_TRUE(p.ok) << p.error;
}

// A file takes each chunk's head, data and padding in one gathered write;
// the bytes must be those the piecewise writes give, for every length a
// chunk can have (empty, one byte, odd, even, larger than a page).
TEST(AviWriterLayout, FileHoldsTheBytesOfPiecewiseWrites)
{
    TempDir dir;
    const fs::path path = dir / "gathered.avi";
    std::vector<uint8_t> expected;
    avi_output* memory = openMemory(&expected);
    avi_output* file = AVI_create_output_file(path.c_str());
    ASSERT_NE(memory, nullptr);
    ASSERT_NE(file, nullptr);
    // The memory writer gives the piecewise reference bytes; both writers receive identical calls.
    for (avi_output* avi : {memory, file}) {
        ASSERT_EQ(AVI_set_video_params(avi, 64, 48, 10.0, "MJPG"), 0);
        ASSERT_EQ(AVI_set_audio_params(avi, 1, 8000, 8, 1), 0);
    }
    // 0, 1 and 7 cover empty and odd chunks needing a pad byte; 65537 is larger than a page.
    const long lengths[] = {0, 1, 2, 1001, 500, 65537, 7};
    for (const long length : lengths) {
        std::string data(static_cast<size_t>(length), '\0');
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = char('a' + (i + static_cast<size_t>(length)) % 26);
        for (avi_output* avi : {memory, file}) {
            ASSERT_EQ(AVI_put_video_frame(avi, data.data(), length, true), 0) << length;
            ASSERT_EQ(AVI_put_audio_chunk(avi, data.data(), length), 0) << length;
        }
    }
    ASSERT_EQ(AVI_close_file(memory), 0);
    ASSERT_EQ(AVI_close_file(file), 0);
    const auto written = readAll(path);
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected) << "the file differs from the piecewise writes";
    const ParsedAvi p = parseAvi(vectorReader(written), written.size());
    EXPECT_TRUE(p.ok) << p.error;
}

TEST(AviWriterLayout, BadArgumentsAreRefused)
{
    EXPECT_EQ(AVI_create_output_file(nullptr), nullptr);
    EXPECT_EQ(AVI_create_output_file(""), nullptr);
    AviError error;
    EXPECT_EQ(AVI_create_output_file("/nonexistent-folder/x.avi", {}, &error), nullptr);
    EXPECT_EQ(error.code, AVI_ERR_OPEN);
    EXPECT_EQ(AVI_put_video_frame(nullptr, "x", 1), -1);
    EXPECT_EQ(AVI_close_file(nullptr), -1);

    std::vector<uint8_t> bytes;
    avi_output* avi = openMemory(&bytes);
    EXPECT_EQ(AVI_set_video_params(avi, 0, 10, 10.0, "MJPG"), -1);
    EXPECT_EQ(AVI_set_video_params(avi, 10, -1, 10.0, "MJPG"), -1);
    ASSERT_EQ(AVI_set_video_params(avi, 16, 16, 10.0, "MJPG"), 0);
    // Sound is refused until AVI_set_audio_params has given its format.
    EXPECT_EQ(AVI_put_audio_chunk(avi, "ab", 2), -1) << "sound before its format";
    EXPECT_EQ(AVI_put_video_frame(avi, nullptr, 10), -1);
    EXPECT_EQ(AVI_put_video_frame(avi, "x", -1), -1);
    AviVideoFormat huge;
    // 4000 bytes of extra data are refused; they would not fit in the 2048-byte header area.
    huge.extradata.assign(4000, 'e');
    EXPECT_EQ(AVI_set_video_format(avi, huge), -1);
    // Each refused call above is one refused chunk, so the close reports failure even though every
    // later call succeeded.
    EXPECT_EQ(AVI_close_file(avi), -1) << "refused chunks are reported at the close";
}

// ---------------------------------------------------------------------------
// Real files read by ffmpeg

TEST(AviWriterFiles, FfprobeReadsVideoAndSoundAsWritten)
{
    if (!ffmpegAvailable())
        GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    TempDir dir;
    const fs::path path = dir / "av.avi";
    avi_output* avi = AVI_create_output_file(path.c_str());
    ASSERT_NE(avi, nullptr);
    // At 12.5 frames a second, ffprobe reports the rate as the fraction 25/2.
    setRawVideo(avi, 12.5);
    ASSERT_EQ(AVI_set_audio_params(avi, 2, 22050, 16, 1), 0);
    std::string sound;
    for (int n = 0; n < 25; ++n) {
        const std::string frame = makeDibFrame(kW, kH, n);
        ASSERT_EQ(AVI_put_video_frame(avi, frame.data(), static_cast<long>(frame.size()), true), 0);
        // 22050 / 12.5 = 1764 stereo 16-bit sample frames of 4 bytes, so each block is one frame
        // period of sound.
        std::string block(1764 * 4, '\0');
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>((n * 131 + i * 7) & 0xFF);
        sound += block;
        ASSERT_EQ(AVI_put_audio_chunk(avi, block.data(), static_cast<long>(block.size())), 0);
    }
    ASSERT_EQ(AVI_close_file(avi), 0);

    const auto streams = ffprobeStreams(path.string());
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].at("codec_type"), "video");
    EXPECT_EQ(streams[0].at("codec_name"), "rawvideo");
    EXPECT_EQ(streams[0].at("width"), "64");
    EXPECT_EQ(streams[0].at("nb_read_frames"), "25");
    EXPECT_EQ(streams[0].at("r_frame_rate"), "25/2");
    EXPECT_EQ(streams[1].at("codec_type"), "audio");
    EXPECT_EQ(streams[1].at("codec_name"), "pcm_s16le");
    EXPECT_EQ(streams[1].at("sample_rate"), "22050");
    EXPECT_EQ(streams[1].at("channels"), "2");

    const auto frames = decodeFramesBgr24(path.string(), kW, kH);
    ASSERT_EQ(frames.size(), 25u);
    for (int n = 0; n < 25; ++n)
        EXPECT_TRUE(frames[static_cast<size_t>(n)] == expectedBgr24(kW, kH, n)) << "frame " << n;
    EXPECT_TRUE(decodeAudio(path.string(), "s16le") == sound);
}

TEST(AviWriterFiles, OpenDmlFileWithManyRiffListsPlaysCompletely)
{
    if (!ffmpegAvailable())
        GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    TempDir dir;
    const fs::path path = dir / "odml.avi";
    AviWriterOptions options;
    // With 9216-byte frames and 1103-byte sound chunks, 120 frames come to about 1.2 MB, which
    // gives well over five RIFF lists.
    options.riffLimit = 64 * 1024; // many small RIFF lists instead of 1 GiB ones
    avi_output* avi = AVI_create_output_file(path.c_str(), options);
    ASSERT_NE(avi, nullptr);
    setRawVideo(avi, 10.0);
    ASSERT_EQ(AVI_set_audio_params(avi, 1, 11025, 8, 1), 0);
    const int frames = 120;
    std::string sound;
    for (int n = 0; n < frames; ++n) {
        const std::string frame = makeDibFrame(kW, kH, n);
        // Every tenth frame is a key frame; the ix entries are checked against this below.
        ASSERT_EQ(AVI_put_video_frame(avi, frame.data(), static_cast<long>(frame.size()), n % 10 == 0), 0);
        // 1103 bytes is odd, so every sound chunk gets a pad byte. Each block repeats its frame
        // number, so decoded u8 audio shows order and loss.
        const std::string block(1103, static_cast<char>(n));
        sound += block;
        ASSERT_EQ(AVI_put_audio_chunk(avi, block.data(), 1103), 0);
    }
    ASSERT_EQ(AVI_close_file(avi), 0);

    const auto bytes = readAll(path);
    const ParsedAvi p = parseAvi(vectorReader(bytes), bytes.size());
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_GT(p.riffs.size(), 5u);
    for (size_t i = 1; i < p.riffs.size(); ++i)
        EXPECT_EQ(p.riffs[i].first, "AVIX");
    EXPECT_TRUE(p.odml);
    EXPECT_EQ(p.dmlhFrames, static_cast<uint32_t>(frames));
    EXPECT_EQ(p.videoLength, static_cast<uint32_t>(frames));
    EXPECT_EQ(p.videoChunks.size(), static_cast<size_t>(frames));
    EXPECT_EQ(p.audioChunks.size(), static_cast<size_t>(frames));
    // Only the first RIFF list is indexed by idx1 and counted in avih; dmlh and the strh length
    // count all 120 frames.
    EXPECT_LT(p.avihFrames, static_cast<uint32_t>(frames)) << "avih counts the first RIFF list only";
    EXPECT_EQ(p.avihFrames,
              std::count_if(p.idx1.begin(), p.idx1.end(), [](auto& e) { return e.id == "00db"; }));
    for (int n = 0; n < frames; ++n)
        EXPECT_EQ(p.videoChunks[static_cast<size_t>(n)].keyFrame, n % 10 == 0) << n;

    const auto streams = ffprobeStreams(path.string());
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].at("nb_read_frames"), std::to_string(frames));
    const auto decoded = decodeFramesBgr24(path.string(), kW, kH);
    ASSERT_EQ(decoded.size(), static_cast<size_t>(frames));
    EXPECT_TRUE(decoded.front() == expectedBgr24(kW, kH, 0));
    EXPECT_TRUE(decoded.back() == expectedBgr24(kW, kH, frames - 1));
    EXPECT_TRUE(decodeAudio(path.string(), "u8") == sound);
}

// Past 1 GiB and 4 GiB with the real RIFF size, counted instead of stored.
TEST(AviWriterFiles, CountingSinkPastFourGigabytes)
{
    CountingSink::State state;
    avi_output* avi = AVI_create_output_sink(std::make_unique<CountingSink>(&state));
    ASSERT_NE(avi, nullptr);
    ASSERT_EQ(AVI_set_video_params(avi, 1920, 1080, 30.0, "MJPG"), 0);
    ASSERT_EQ(AVI_set_audio_params(avi, 2, 44100, 16, 1), 0);
    // 4 MiB + 1 bytes per frame makes each chunk odd. Frames are over 64 KiB, so the CountingSink
    // keeps no frame data and only the smaller writes can be read back.
    const std::vector<char> frame(4 * 1024 * 1024 + 1, 'f'); // odd: padding in every chunk
    // 44100 * 4 / 30 = 5880 bytes of stereo 16-bit sound per frame at 30 frames a second.
    const std::vector<char> sound(5880, 's');
    uint32_t frames = 0;
    // 4500 MiB takes roughly 1100 frames of about 4 MiB each, past both the 1 GiB RIFF size and
    // the 4 GiB reach of 32-bit offsets.
    while (AVI_bytes_written(avi) < 4500ull * 1024 * 1024) {
        ASSERT_EQ(AVI_put_video_frame(avi, frame.data(), static_cast<long>(frame.size()), frames % 30 == 0),
                  0);
        ASSERT_EQ(AVI_put_audio_chunk(avi, sound.data(), static_cast<long>(sound.size())), 0);
        ++frames;
    }
    ASSERT_EQ(AVI_close_file(avi), 0);
    EXPECT_GT(state.size, 4ull << 30);

    const ParsedAvi p = parseAvi(CountingSink::reader(&state), state.size);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_GE(p.riffs.size(), 5u);
    for (const auto& riff : p.riffs)
        EXPECT_LE(riff.second, 1ull << 30);
    EXPECT_EQ(p.dmlhFrames, frames);
    EXPECT_EQ(p.videoLength, frames);
    ASSERT_EQ(p.videoChunks.size(), frames);
    ASSERT_EQ(p.audioChunks.size(), frames);
    // The length counts 4-byte blocks: frames * 5880 / 4 = frames * 1470.
    EXPECT_EQ(p.audioLength, frames * 5880u / 4);
    // The last frame's data lies past 4 GiB, which its ix chunk can only reach through a 64-bit
    // base offset.
    EXPECT_GT(p.videoChunks.back().dataOffset, 4ull << 30);
    for (uint32_t n = 0; n < frames; ++n)
        ASSERT_EQ(p.videoChunks[n].keyFrame, n % 30 == 0) << n;
    EXPECT_EQ(p.avihFlags & 0x10, 0x10u);
}

// One real file just over 1 GiB with the default options.
TEST(AviWriterFiles, RealFileJustOverOneGigabyte)
{
    if (!ffmpegAvailable())
        GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    TempDir dir;
    std::error_code ec;
    // The file is about 1.07 GiB; the rest is room for the tests running beside it.
    if (fs::space(dir.path(), ec).available < (3ull << 29))
        GTEST_SKIP() << "not enough free disk space for a file over 1 GiB";
    const fs::path path = dir / "big.avi";
    avi_output* avi = AVI_create_output_file(path.c_str());
    ASSERT_NE(avi, nullptr);
    setRawVideo(avi, 25.0);
    const std::vector<char> frame(2 * 1024 * 1024, 'x');
    int frames = 0;
    // Stops 64 MiB past 1 GiB, once the first RIFF list is full and the writer has gone on into an
    // AVIX list.
    while (AVI_bytes_written(avi) < (1ull << 30) + (64ull << 20)) {
        std::string small = makeDibFrame(kW, kH, frames);
        // Recognisable frames at the start and the end; bulk in between.
        const bool marked = frames < 3 || AVI_bytes_written(avi) > (1ull << 30) + (56ull << 20);
        if (marked)
            ASSERT_EQ(AVI_put_video_frame(avi, small.data(), static_cast<long>(small.size())), 0);
        else
            ASSERT_EQ(AVI_put_video_frame(avi, frame.data(), static_cast<long>(frame.size())), 0);
        ++frames;
    }
    ASSERT_EQ(AVI_close_file(avi), 0);
    EXPECT_GT(fs::file_size(path), 1ull << 30);
    // The frame count is left out because ffmpeg would decode the bulk frames; the packet count
    // comes from ffprobe's -count_packets below.
    const auto streams = ffprobeStreams(path.string(), false);
    ASSERT_EQ(streams.size(), 1u);
    const auto packets =
        runProgram({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries",
                    "stream=nb_read_packets", "-of", "csv=p=0", path.string()});
    EXPECT_EQ(std::stoi(packets.out), frames);
}

// ---------------------------------------------------------------------------
// Crash and disk-full behaviour

// Kills a child that writes 50 frames a second once it has written `frames`;
// returns how many it had written.
uint32_t writeThenKill(const fs::path& path, const AviWriterOptions& options, uint32_t frames)
{
    // The child writes a frame and a sound chunk, reports the count, and then sleeps 20 ms, giving
    // 50 frames a second. Return codes in the child are ignored except for the frame's: a refused
    // frame, a missing file or a parent gone ends the child on its own, so killWriterAfter returns
    // 0.
    return killWriterAfter(frames, [&](const FrameReport& report) {
        avi_output* avi = AVI_create_output_file(path.c_str(), options);
        if (!avi)
            return;
        AVI_set_video_params(avi, kW, kH, 50.0, "DIB ");
        AviVideoFormat format;
        format.compression = 0;
        format.imageSize = static_cast<uint32_t>(makeDibFrame(kW, kH, 0).size());
        AVI_set_video_format(avi, format);
        AVI_set_audio_params(avi, 1, 8000, 16, 1);
        for (uint32_t n = 0;; ++n) {
            const std::string frame = makeDibFrame(kW, kH, static_cast<int>(n));
            if (AVI_put_video_frame(avi, frame.data(), static_cast<long>(frame.size())) != 0)
                return;
            // 8000 Hz * 2 bytes / 50 = 320 bytes of mono 16-bit sound per frame.
            const std::string sound(320, static_cast<char>(n));
            AVI_put_audio_chunk(avi, sound.data(), 320);
            if (!report(n + 1))
                return;
            usleep(20000);
        }
    });
}

TEST(AviWriterFailures, KillNineLeavesFramesUpToTheLastSecond)
{
    if (!ffmpegAvailable())
        GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    AviWriterOptions openDml;
    openDml.riffLimit = 64 * 1024; // killed inside an AVIX list
    // Both the default layout and a 64 KiB RIFF limit are run, so the kill falls inside the first
    // RIFF list in one case and inside an AVIX list in the other.
    for (const AviWriterOptions& options : {AviWriterOptions{}, openDml}) {
        SCOPED_TRACE(options.riffLimit);
        TempDir dir;
        const fs::path path = dir / "killed.avi";
        // 150 frames at 50 a second is about three seconds of writing.
        const uint32_t written = writeThenKill(path, options, 150);
        ASSERT_GT(written, 0u) << "the writer child failed or ended on its own";

        const auto frames = expectReadableUpToAboutTheLastSecond(
            path.string(), written, kW, kH, 7, [](int n) { return expectedBgr24(kW, kH, n); });
        ASSERT_FALSE(frames.empty());
        // The last decoded frame is frame size - 1, so what ffmpeg reads is a prefix of the
        // recording with no gap.
        EXPECT_TRUE(frames.back() == expectedBgr24(kW, kH, static_cast<int>(frames.size()) - 1));
    }
}

// A recorder may take a while from opening its file to its first frame (a
// codec starting on a busy machine); a kill in between must not leave a file
// that no reader opens.
TEST(AviWriterFailures, KilledBeforeTheFirstFrameOpensWithNoFrames)
{
    if (!ffmpegAvailable())
        GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    struct Case {
        const char* name;
        bool streamParameters; // set before the kill
        const char* width;     // as ffprobe reports it
    };
    // Without stream parameters ffprobe still finds a video stream, with width 0; with them it
    // finds width 64.
    for (const Case& c : {Case{"right after opening", false, "0"}, Case{"with its parameters", true, "64"}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = dir / "early.avi";
        bool killed = false;
        killWriterAfter(
            0,
            [&](const FrameReport& report) {
                avi_output* avi = AVI_create_output_file(path.c_str());
                if (!avi)
                    return;
                if (c.streamParameters) {
                    setRawVideo(avi, 25.0);
                    AVI_set_audio_params(avi, 1, 8000, 16, 1);
                }
                // report(0) asks to be killed before any frame; pause() then waits for the
                // SIGKILL. If the parent is gone, the child returns instead.
                if (report(0))
                    pause();
            },
            &killed);
        ASSERT_TRUE(killed) << "the writer child failed";
        ASSERT_TRUE(fs::exists(path));

        const ProgramResult probe = runProgram(
            {"ffprobe", "-v", "error", "-count_packets", "-show_streams", "-of", "flat", path.string()});
        ASSERT_EQ(probe.exitCode, 0) << probe.errors;
        EXPECT_NE(probe.out.find("streams.stream.0.codec_type=\"video\""), std::string::npos) << probe.out;
        // Audio parameters were set in the second case, but no sound chunk was written, so no
        // second stream appears.
        EXPECT_EQ(probe.out.find("streams.stream.1."), std::string::npos) << "no sound was written";
        EXPECT_NE(probe.out.find(std::string("streams.stream.0.width=") + c.width), std::string::npos)
            << probe.out;
        // ffprobe counts no packets as "N/A".
        EXPECT_NE(probe.out.find("streams.stream.0.nb_read_packets=\"N/A\""), std::string::npos) << probe.out;
    }
}

TEST(AviWriterFailures, FullDiskIsAnErrorAndKeepsTheFramesBeforeIt)
{
    std::vector<uint8_t> bytes;
    // The header area plus twenty 1000-byte chunks with their 8-byte heads: 2048 + 20 * 1008 =
    // 22208.
    const uint64_t capacity = 2048 + 20 * (8 + 1000);
    // 100 more bytes leave room neither for a 21st chunk, which would end at 23216, nor for the 20
    // entries of idx1, which need 8 + 320 bytes.
    avi_output* avi = openMemory(&bytes, {}, capacity + 100); // no room for the index
    ASSERT_NE(avi, nullptr);
    ASSERT_EQ(AVI_set_video_params(avi, 16, 16, 10.0, "MJPG"), 0);
    const std::string data(1000, 'd');
    int accepted = 0, refused = 0;
    for (int n = 0; n < 30; ++n)
        (AVI_put_video_frame(avi, data.data(), 1000) == 0 ? accepted : refused)++;
    EXPECT_EQ(accepted, 20);
    EXPECT_EQ(refused, 10);
    EXPECT_EQ(AVI_last_error(avi), AVI_ERR_WRITE);
    EXPECT_EQ(AVI_lost_chunks(avi), 10u);
    AviError error;
    EXPECT_EQ(AVI_close_file(avi, &error), -1) << "a recording that lost frames is not a success";
    EXPECT_NE(error.text.find("No space left"), std::string::npos) << error.text;

    // What fitted is still a readable file: header written, no index flag.
    const ParsedAvi p = parseAvi(vectorReader(bytes), bytes.size());
    ASSERT_TRUE(p.ok) << p.error;
    // The close still rewrote the header with the 20 frames that fitted, but set no index flag and
    // wrote no idx1.
    EXPECT_EQ(p.avihFrames, 20u);
    EXPECT_EQ(p.avihFlags & 0x10, 0u);
    EXPECT_TRUE(p.idx1.empty());
}

// Two recordings at once (the recorder and the capture component): the
// failure of one is never the other's.
TEST(AviWriterFailures, ErrorsBelongToTheirWriter)
{
    std::vector<uint8_t> fullBytes, goodBytes;
    // 2048 + 100 bytes holds the header area but not a first 1000-byte chunk, which needs bytes up
    // to 3056.
    avi_output* full = openMemory(&fullBytes, {}, 2048 + 100);
    avi_output* good = openMemory(&goodBytes);
    ASSERT_NE(full, nullptr);
    ASSERT_NE(good, nullptr);
    ASSERT_EQ(AVI_set_video_params(full, 16, 16, 10.0, "MJPG"), 0);
    ASSERT_EQ(AVI_set_video_params(good, 16, 16, 10.0, "MJPG"), 0);
    const std::string data(1000, 'd');
    EXPECT_EQ(AVI_put_video_frame(full, data.data(), 1000), -1);
    EXPECT_EQ(AVI_put_video_frame(good, data.data(), 1000), 0);
    EXPECT_EQ(AVI_last_error(full), AVI_ERR_WRITE);
    EXPECT_EQ(AVI_last_error(good), AVI_ERR_NONE);
    EXPECT_EQ(AVI_last_error_text(good), "");
    AviError fullError, goodError;
    EXPECT_EQ(AVI_close_file(full, &fullError), -1);
    EXPECT_EQ(AVI_close_file(good, &goodError), 0);
    EXPECT_EQ(fullError.code, AVI_ERR_WRITE);
    EXPECT_EQ(goodError.code, AVI_ERR_NONE);
    EXPECT_EQ(goodError.text, "");
}

TEST(AviWriterFailures, RealDeviceWithoutSpace)
{
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "/dev/full not writable";
    AviError error;
    // Creation itself fails with a write error, so the writer puts bytes on disk when it opens the
    // file, not only at the first frame.
    EXPECT_EQ(AVI_create_output_file("/dev/full", {}, &error), nullptr);
    EXPECT_EQ(error.code, AVI_ERR_WRITE);
    EXPECT_NE(error.text.find("No space left"), std::string::npos) << error.text;
}

TEST(AviWriterFailures, SizeLimitWhenTheSuperIndexIsFull)
{
    CountingSink::State state;
    AviWriterOptions options;
    // With 30000-byte frames, a 64 KiB limit gives about two frames per RIFF list, so the
    // super-index entries are used up long before 1000 frames.
    options.riffLimit = 64 * 1024;
    avi_output* avi = AVI_create_output_sink(std::make_unique<CountingSink>(&state), options);
    ASSERT_EQ(AVI_set_video_params(avi, 16, 16, 10.0, "MJPG"), 0);
    ASSERT_EQ(AVI_set_audio_params(avi, 2, 44100, 16, 1), 0);
    const std::string frame(30000, 'f');
    int accepted = 0;
    for (; accepted < 1000; ++accepted)
        if (AVI_put_video_frame(avi, frame.data(), 30000) != 0)
            break;
    ASSERT_LT(accepted, 1000) << "the header area holds a bounded super index";
    EXPECT_EQ(AVI_last_error(avi), AVI_ERR_SIZELIMIT);
    // Once the limit is hit the error stays, and every later frame is refused too.
    EXPECT_EQ(AVI_put_video_frame(avi, frame.data(), 30000), -1) << "and every later chunk";
    EXPECT_EQ(AVI_close_file(avi), -1);
    // The file is still readable, and its indexes list exactly the frames that were accepted.
    const ParsedAvi p = parseAvi(CountingSink::reader(&state), state.size);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.videoChunks.size(), static_cast<size_t>(accepted));
}
