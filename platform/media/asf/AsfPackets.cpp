/*
 * Reads and rewrites ASF headers and data packets at the byte level; every multi-byte field is
 * little-endian. ParseAsfHeader walks the header objects for the video stream numbers and a fixed
 * packet size. ReadLayout decodes one packet's flag bytes and payload headers into offsets, and
 * the four packet functions build on it: AsfPacketSendTime, ReadAsfPayloads,
 * AsfPacketStartsVideoKeyFrame and AsfPacketFromVideoKeyFrame. IsInterruptedAsf and
 * FinishInterruptedAsf handle a file whose header still counts zero packets. ReadHead loads the
 * header, WholePackets counts the complete packets, and finishing scans those packets for key
 * frames, writes a simple index after them, and only then rewrites the header's counts and
 * durations.
 */
#include "platform/media/asf/AsfPackets.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvid::platform::media::asf {

namespace {

// GUIDs as they lie in the file (the first three fields little-endian).
const std::uint8_t kStreamPropertiesGuid[16] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                                0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const std::uint8_t kVideoMediaGuid[16] = {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11,
                                          0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
const std::uint8_t kFilePropertiesGuid[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                              0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const std::uint8_t kDataGuid[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                    0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
// The data object's head, which follows the header object directly. FinishInterruptedAsf rewrites
// its size at byte 16 and its packet count at byte 40.
constexpr std::size_t kDataObjectHeaderBytes = 50;

// Assembles Bytes bytes from the last one down; {0x34, 0x12} with Bytes 2 gives 0x1234. Up to 8
// bytes fit.
std::uint64_t Le(const std::uint8_t* P, int Bytes)
{
    std::uint64_t value = 0;
    for (int i = Bytes - 1; i >= 0; --i)
        value = (value << 8) | P[i];
    return value;
}

// Bytes of a field whose length type is 0 (absent), 1 (byte), 2 (word) or 3 (dword).
int FieldBytes(int Type)
{
    return Type == 3 ? 4 : Type;
}

// One payload of a data packet: its bytes (header and data) within the packet.
struct PayloadSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
    int stream = 0;
    bool key = false;
    bool starts = false;      // the first bytes of its media object
    std::uint32_t object = 0; // the media object's number (wraps)
    bool timed = false;       // the replicated data carries a presentation time
    std::uint32_t presentationMs = 0;
};

// Where the fields of a data packet lie.
struct PacketLayout {
    std::size_t flagsAt = 0; // the length-type flags, after any error-correction data
    int lengthFlags = 0;
    std::size_t paddingAt = 0;
    int paddingBytes = 0;
    std::size_t sendTimeAt = 0; // send time (4 bytes), then duration (2)
    bool multiple = false;
    int payloadLengthType = 0;
    std::vector<PayloadSpan> payloads;
};

// Fills L with the offsets of one packet's fields and payloads. Returns false as soon as a field
// would run past Size or into the padding. Any spans already read stay in L.payloads, and
// ReadAsfPayloads relies on that. The have lambda compares against the bytes left after at, and at
// never exceeds Size, so the subtraction cannot wrap.
bool ReadLayout(const std::uint8_t* Data, std::size_t Size, PacketLayout& L)
{
    if (!Data || Size < 1)
        return false;
    std::size_t at = 0;
    auto have = [&](std::uint64_t Bytes) { return Bytes <= Size - at; };
    // The top bit marks error-correction data, whose length is in the low four bits; it is
    // skipped.
    if (Data[0] & 0x80) {
        const std::size_t length = Data[0] & 0x0F;
        if (!have(1 + length))
            return false;
        at += 1 + length;
    }
    if (!have(2))
        return false;
    L.flagsAt = at;
    L.lengthFlags = Data[at];
    const int propertyFlags = Data[at + 1];
    at += 2;
    // Bit 0 marks multiple payloads; bits 1–2, 3–4 and 5–6 give the length types of the sequence,
    // padding and packet length. For example, 0x11 means multiple payloads, a 2-byte padding
    // field, and no sequence or packet-length field.
    L.multiple = (L.lengthFlags & 0x01) != 0;
    const int packetLengthBytes = FieldBytes((L.lengthFlags >> 5) & 3);
    const int sequenceBytes = FieldBytes((L.lengthFlags >> 1) & 3);
    L.paddingBytes = FieldBytes((L.lengthFlags >> 3) & 3);
    // Those three fields, then 4 bytes of send time and 2 of duration.
    if (!have(static_cast<std::size_t>(packetLengthBytes + sequenceBytes + L.paddingBytes) + 6))
        return false;
    L.paddingAt = at + packetLengthBytes + sequenceBytes;
    const std::uint64_t padding = L.paddingBytes ? Le(Data + L.paddingAt, L.paddingBytes) : 0;
    L.sendTimeAt = L.paddingAt + L.paddingBytes;
    at = L.sendTimeAt + 6;
    if (!have(padding))
        return false;
    // The padding fills the end of the packet, so payloads must end by payloadsEnd.
    const std::size_t payloadsEnd = Size - static_cast<std::size_t>(padding);
    // Property flags: bits 0–1 give the replicated-data length type, bits 2–3 the offset type, and
    // bits 4–5 the object-number type.
    const int replicatedType = propertyFlags & 3;
    const int offsetType = (propertyFlags >> 2) & 3;
    const int objectType = (propertyFlags >> 4) & 3;
    int payloads = 1;
    if (L.multiple) {
        if (!have(1))
            return false;
        // The low six bits count the payloads; the top two give the length type of each payload's
        // length field.
        payloads = Data[at] & 0x3F;
        L.payloadLengthType = (Data[at] >> 6) & 3;
        ++at;
    }
    const int objectBytes = FieldBytes(objectType);
    const int offsetBytes = FieldBytes(offsetType);
    const int replicatedBytes = FieldBytes(replicatedType);
    const int lengthBytes = L.multiple ? FieldBytes(L.payloadLengthType) : 0;
    for (int i = 0; i < payloads; ++i) {
        PayloadSpan span;
        span.begin = at;
        if (!have(1 + static_cast<std::size_t>(objectBytes + offsetBytes + replicatedBytes)))
            return false;
        span.stream = Data[at] & 0x7F;
        span.key = (Data[at] & 0x80) != 0;
        span.object = objectBytes ? static_cast<std::uint32_t>(Le(Data + at + 1, objectBytes)) : 0;
        at += 1 + objectBytes;
        const std::uint64_t offset = offsetBytes ? Le(Data + at, offsetBytes) : 0;
        at += offsetBytes;
        const std::uint64_t replicated = replicatedBytes ? Le(Data + at, replicatedBytes) : 0;
        at += replicatedBytes;
        // Replicated length 1 means compressed payloads: the offset field is then a time.
        span.starts = replicated == 1 || offset == 0;
        if (!have(replicated + static_cast<std::uint64_t>(lengthBytes)))
            return false;
        if (replicated == 1) {
            span.timed = true;
            span.presentationMs = static_cast<std::uint32_t>(offset);
        } else if (replicated >= 8) {
            span.timed = true;
            // Bytes 4 to 7 of the replicated data hold the presentation time.
            span.presentationMs = static_cast<std::uint32_t>(Le(Data + at + 4, 4));
        }
        at += static_cast<std::size_t>(replicated);
        // A lone payload has no length field and runs up to the padding.
        std::uint64_t length = at < payloadsEnd ? payloadsEnd - at : 0;
        if (L.multiple) {
            length = lengthBytes ? Le(Data + at, lengthBytes) : 0;
            at += lengthBytes;
        }
        if (!have(length))
            return false;
        at += static_cast<std::size_t>(length);
        span.end = at;
        L.payloads.push_back(span);
    }
    return at <= payloadsEnd;
}

// A linear search; the list holds one number per video stream.
bool IsVideo(const std::vector<int>& VideoStreams, int Stream)
{
    return std::find(VideoStreams.begin(), VideoStreams.end(), Stream) != VideoStreams.end();
}

void PutLe(std::vector<std::uint8_t>& Out, std::uint64_t Value, int Bytes)
{
    for (int i = 0; i < Bytes; ++i)
        Out.push_back(static_cast<std::uint8_t>(Value >> (8 * i)));
}

} // namespace

const std::uint8_t kAsfHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                         0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

// Valid only when the header object is well formed and followed at once by a data object with its
// full 50-byte head inside Size. Otherwise info is returned as default-constructed, and any video
// streams collected before a damaged object are returned with it.
AsfHeaderInfo ParseAsfHeader(const std::uint8_t* Data, std::size_t Size)
{
    AsfHeaderInfo info;
    if (!Data || Size < 30 || std::memcmp(Data, kAsfHeaderGuid, 16) != 0)
        return info;
    const std::uint64_t headerSize = Le(Data + 16, 8);
    if (headerSize < 30 || headerSize > Size || Size - headerSize < kDataObjectHeaderBytes)
        return info;
    if (std::memcmp(Data + headerSize, kDataGuid, 16) != 0)
        return info;
    std::size_t at = 30;
    while (at + 24 <= headerSize) {
        const std::uint8_t* object = Data + at;
        const std::uint64_t objectSize = Le(object + 16, 8);
        if (objectSize < 24 || objectSize > headerSize - at)
            return info;
        // The stream-type GUID sits at offset 24 of a stream-properties object, and the stream
        // number is in the low 7 bits of the word at 72; stream 0 is ignored.
        if (std::memcmp(object, kStreamPropertiesGuid, 16) == 0 && objectSize >= 24 + 50) {
            const int number = static_cast<int>(Le(object + 24 + 48, 2) & 0x7F);
            if (std::memcmp(object + 24, kVideoMediaGuid, 16) == 0 && number > 0)
                info.videoStreams.push_back(number);
        } else if (std::memcmp(object, kFilePropertiesGuid, 16) == 0 && objectSize >= 24 + 80) {
            const auto minSize = static_cast<std::uint32_t>(Le(object + 24 + 68, 4));
            const auto maxSize = static_cast<std::uint32_t>(Le(object + 24 + 72, 4));
            // packetSize is set only when the minimum and maximum packet sizes agree, which is how
            // a fixed size shows.
            if (minSize == maxSize)
                info.packetSize = minSize;
        }
        at += static_cast<std::size_t>(objectSize);
    }
    // The offset of the first data packet: the header plus the data object's head.
    info.headerBytes = static_cast<std::size_t>(headerSize) + kDataObjectHeaderBytes;
    info.valid = true;
    return info;
}

// Ms gets the 4-byte send time; a null Ms just checks that the packet parses.
bool AsfPacketSendTime(const std::uint8_t* Data, std::size_t Size, std::uint32_t* Ms)
{
    PacketLayout layout;
    if (!ReadLayout(Data, Size, layout))
        return false;
    if (Ms)
        *Ms = static_cast<std::uint32_t>(Le(Data + layout.sendTimeAt, 4));
    return true;
}

// Out always gets the payloads decoded before any error; the result tells whether the whole packet
// parsed.
bool ReadAsfPayloads(const std::uint8_t* Data, std::size_t Size, std::vector<AsfPayload>& Out)
{
    Out.clear();
    PacketLayout layout;
    const bool whole = ReadLayout(Data, Size, layout);
    for (const PayloadSpan& span : layout.payloads)
        Out.push_back({span.stream, span.key, span.starts, span.object, span.timed, span.presentationMs});
    return whole;
}

// True only when the first video payload that starts a frame is a key frame.
bool AsfPacketStartsVideoKeyFrame(const std::uint8_t* Data, std::size_t Size,
                                  const std::vector<int>& VideoStreams)
{
    PacketLayout layout;
    if (!ReadLayout(Data, Size, layout))
        return false;
    for (const auto& payload : layout.payloads) {
        // A whole video frame ahead of the key frame in the same packet
        // would reach a client that starts here first: its decoder would
        // begin on a frame it cannot show. Such a packet is no place to
        // start (the tail of an earlier frame is harmless: readers drop a
        // frame whose start they never got).
        if (payload.starts && IsVideo(VideoStreams, payload.stream))
            return payload.key;
    }
    return false;
}

// Keeps the packet's bytes from the last video key-frame start onward and drops the payloads
// before it, keeping the packet's size. Returns empty when the packet does not parse, has no
// key-frame start, or would grow. If the key frame is the first payload, the packet comes back as
// it was. If first ≠ 0 there are at least two payloads, so the packet uses the multiple-payload
// layout.
std::vector<std::uint8_t> AsfPacketFromVideoKeyFrame(const std::uint8_t* Data, std::size_t Size,
                                                     const std::vector<int>& VideoStreams)
{
    PacketLayout layout;
    if (!ReadLayout(Data, Size, layout))
        return {};
    const auto& payloads = layout.payloads;
    std::size_t first = payloads.size();
    for (std::size_t i = payloads.size(); i-- > 0;) {
        if (payloads[i].key && payloads[i].starts && IsVideo(VideoStreams, payloads[i].stream)) {
            first = i;
            break;
        }
    }
    if (first == payloads.size())
        return {};
    if (first == 0)
        return std::vector<std::uint8_t>(Data, Data + Size);
    // The padding's length grows by what is left out, so its field is
    // widened to hold any length up to the packet's size.
    const int paddingBytes = Size <= 0xFFFF ? 2 : 4;
    std::vector<std::uint8_t> out(Data, Data + layout.flagsAt);
    out.push_back(
        static_cast<std::uint8_t>((layout.lengthFlags & ~0x18) | ((paddingBytes == 2 ? 2 : 3) << 3)));
    // Keeps the property flags and any packet-length and sequence fields unchanged.
    out.insert(out.end(), Data + layout.flagsAt + 1, Data + layout.paddingAt);
    const std::size_t paddingAt = out.size();
    // A placeholder, filled in once the final size is known.
    PutLe(out, 0, paddingBytes);
    out.insert(out.end(), Data + layout.sendTimeAt, Data + layout.sendTimeAt + 6);
    // The kept payloads are a tail of the original ones, so their count and length type still
    // describe the copied payload headers.
    out.push_back(static_cast<std::uint8_t>((payloads.size() - first) | (layout.payloadLengthType << 6)));
    out.insert(out.end(), Data + payloads[first].begin, Data + payloads.back().end);
    if (out.size() > Size)
        return {};
    // For example, a 3200-byte packet rebuilt to 2000 bytes gets 1200 bytes of zero padding, and
    // the 2-byte field holds 1200.
    const std::size_t padding = Size - out.size();
    out.resize(Size, 0);
    for (int i = 0; i < paddingBytes; ++i)
        out[paddingAt + i] = static_cast<std::uint8_t>(padding >> (8 * i));
    return out;
}

namespace {

const std::uint8_t kSimpleIndexGuid[16] = {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11,
                                           0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};
// The file properties' fields, from the start of the object.
constexpr std::size_t kFileIdAt = 24, kFileSizeAt = 40, kPacketsAt = 56, kPlayAt = 64, kSendAt = 72,
                      kPrerollAt = 80, kFlagsAt = 88;
constexpr std::uint32_t kBroadcastFlag = 1, kSeekableFlag = 2;
constexpr std::uint64_t kIndexInterval = 10'000'000; // one second in 100 ns

void PutLeAt(std::uint8_t* P, std::uint64_t Value, int Bytes)
{
    for (int i = 0; i < Bytes; ++i)
        P[i] = static_cast<std::uint8_t>(Value >> (8 * i));
}

// The whole of Length bytes at Offset through pread or pwrite, across short
// transfers and interruptions.
template <class Bytes, class Transfer>
bool WholeAt(int Fd, std::uint64_t Offset, Bytes* Data, std::size_t Length, Transfer Call)
{
    while (Length > 0) {
        const ssize_t n = Call(Fd, Data, Length, static_cast<off_t>(Offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        Data += n;
        Offset += static_cast<std::uint64_t>(n);
        Length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadAt(int Fd, std::uint64_t Offset, void* Out, std::size_t Length)
{
    return WholeAt(Fd, Offset, static_cast<std::uint8_t*>(Out), Length, ::pread);
}

bool WriteAt(int Fd, std::uint64_t Offset, const void* Data, std::size_t Length)
{
    return WholeAt(Fd, Offset, static_cast<const std::uint8_t*>(Data), Length, ::pwrite);
}

// The header object (with the data object's head after it) of an open file,
// where its file properties lie, and how many whole packets follow before
// the end or an index.
struct OpenAsf {
    std::vector<std::uint8_t> head;
    AsfHeaderInfo info;
    std::size_t headerSize = 0;
    std::size_t fileProperties = 0; // 0: none
    std::uint64_t fileSize = 0;
};

// Loads the header object plus the data object's head into Asf.head and requires a fixed packet
// size and a file-properties object. On failure, Why holds a short reason. The header is capped at
// 1 MiB before it is read into memory.
bool ReadHead(int Fd, OpenAsf& Asf, std::string& Why)
{
    struct stat status {};
    if (::fstat(Fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        Why = "not a regular file";
        return false;
    }
    Asf.fileSize = static_cast<std::uint64_t>(status.st_size);
    std::uint8_t start[30];
    if (Asf.fileSize < 30 || !ReadAt(Fd, 0, start, sizeof start) ||
        std::memcmp(start, kAsfHeaderGuid, 16) != 0) {
        Why = "not an ASF file";
        return false;
    }
    const std::uint64_t headerSize = Le(start + 16, 8);
    if (headerSize < 30 || headerSize > (1u << 20) || headerSize + kDataObjectHeaderBytes > Asf.fileSize) {
        Why = "the ASF header is damaged";
        return false;
    }
    Asf.headerSize = static_cast<std::size_t>(headerSize);
    Asf.head.resize(Asf.headerSize + kDataObjectHeaderBytes);
    if (!ReadAt(Fd, 0, Asf.head.data(), Asf.head.size())) {
        Why = "the ASF header cannot be read";
        return false;
    }
    Asf.info = ParseAsfHeader(Asf.head.data(), Asf.head.size());
    if (!Asf.info.valid || Asf.info.packetSize == 0) {
        Why = "the ASF header is damaged or its packets have no fixed size";
        return false;
    }
    for (std::size_t at = 30; at + 24 <= Asf.headerSize;) {
        const std::uint64_t size = Le(Asf.head.data() + at + 16, 8);
        if (size < 24 || size > Asf.headerSize - at)
            break;
        // 104 bytes cover every field up to and including the flags at kFlagsAt.
        if (std::memcmp(Asf.head.data() + at, kFilePropertiesGuid, 16) == 0 && size >= 104)
            Asf.fileProperties = at;
        at += static_cast<std::size_t>(size);
    }
    if (Asf.fileProperties == 0) {
        Why = "the ASF header has no file properties";
        return false;
    }
    return true;
}

// Whole packets from the data object on, up to the end or an index object.
std::uint64_t WholePackets(int Fd, const OpenAsf& Asf)
{
    const std::uint64_t first = Asf.headerSize + kDataObjectHeaderBytes;
    const std::uint64_t size = Asf.info.packetSize;
    std::uint64_t count = (Asf.fileSize - first) / size;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint8_t guid[16];
        if (!ReadAt(Fd, first + i * size, guid, sizeof guid) || std::memcmp(guid, kSimpleIndexGuid, 16) == 0)
            return i;
    }
    return count;
}

// Interrupted means the header counts zero packets while at least one whole packet follows.
bool Interrupted(int Fd, const OpenAsf& Asf)
{
    const std::uint8_t* properties = Asf.head.data() + Asf.fileProperties;
    return Le(properties + kPacketsAt, 8) == 0 && WholePackets(Fd, Asf) > 0;
}

} // namespace

// Any failure to open or read gives false. O_NONBLOCK keeps opening a FIFO from blocking before
// ReadHead rejects it as not regular.
bool IsInterruptedAsf(const std::string& File)
{
    const int fd = ::open(File.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    OpenAsf asf;
    std::string why;
    const bool interrupted = ReadHead(fd, asf, why) && Interrupted(fd, asf);
    ::close(fd);
    return interrupted;
}

// An already finished file gives true with alreadyComplete set. Otherwise the trailing partial
// packet and anything after it are cut, a simple index is appended, and the header is rewritten.
bool FinishInterruptedAsf(const std::string& File, AsfFinished* Finished, std::string* Error)
{
    if (Finished)
        *Finished = {};
    const auto fail = [&](const std::string& Why) {
        if (Error)
            *Error = "\"" + File + "\": " + Why;
        return false;
    };
    const int fd = ::open(File.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return fail(std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    OpenAsf asf;
    std::string why;
    if (!ReadHead(fd, asf, why))
        return fail(why);
    if (!Interrupted(fd, asf)) {
        if (Finished)
            Finished->alreadyComplete = true;
        return true;
    }
    const std::uint64_t packets = WholePackets(fd, asf);
    const std::uint64_t packetSize = asf.info.packetSize;
    const std::uint64_t first = asf.headerSize + kDataObjectHeaderBytes;
    // Only the first video stream is indexed; with no video, stream 0 stands in, and no key frames
    // are usually found.
    const int video = asf.info.videoStreams.empty() ? 0 : asf.info.videoStreams.front();

    // Where every key frame of the video starts (and how many packets it
    // spans), and the latest presentation time of anything.
    struct Key {
        std::uint32_t ms;
        std::uint64_t packet;
        std::uint64_t lastPacket;
        std::uint32_t object;
    };
    std::vector<Key> keys;
    std::uint32_t latestMs = 0, lastVideoMs = 0, videoStep = 0;
    bool anyVideo = false;
    std::vector<std::uint8_t> packet(packetSize);
    std::vector<AsfPayload> payloads;
    for (std::uint64_t i = 0; i < packets; ++i) {
        if (!ReadAt(fd, first + i * packetSize, packet.data(), packet.size()))
            return fail("a packet cannot be read");
        // The result is not checked: payloads from a packet that parses only partly still count.
        ReadAsfPayloads(packet.data(), packet.size(), payloads);
        for (const AsfPayload& p : payloads) {
            if (p.timed)
                latestMs = std::max(latestMs, p.presentationMs);
            if (p.stream != video)
                continue;
            // A frame's later payloads share its object number, so this extends the last key frame
            // across every packet it touches.
            if (!keys.empty() && p.object == keys.back().object)
                keys.back().lastPacket = i;
            if (!p.objectStart || !p.timed)
                continue;
            // The last positive gap between successive video frame starts, for example 33 ms at
            // about 30 frames a second.
            if (anyVideo && p.presentationMs > lastVideoMs)
                videoStep = p.presentationMs - lastVideoMs;
            lastVideoMs = p.presentationMs;
            anyVideo = true;
            if (p.keyFrame)
                keys.push_back({p.presentationMs, i, i, p.object});
        }
    }

    std::uint8_t* properties = asf.head.data() + asf.fileProperties;
    const std::uint64_t prerollMs = Le(properties + kPrerollAt, 8);
    // The last frame lasts as long as the one before it.
    const std::uint64_t endMs = std::uint64_t{latestMs} + videoStep;
    // Durations in the header leave out the preroll, which presentation times include.
    const std::uint64_t durationMs = endMs > prerollMs ? endMs - prerollMs : 0;

    // The simple index: for every second (preroll included), the latest key
    // frame that starts by then (the first one before it).
    std::vector<std::uint8_t> index;
    if (!keys.empty()) {
        // Rounded up to whole seconds: an endMs of 2500 gives 3 entries and an index of 56 + 18 =
        // 74 bytes.
        const std::uint64_t seconds = (endMs + 999) / 1000;
        // The most packets any key frame spans, stored as the index's maximum packet count.
        std::uint32_t widest = 1;
        for (const Key& k : keys)
            widest = std::max<std::uint32_t>(widest, static_cast<std::uint32_t>(k.lastPacket - k.packet + 1));
        index.resize(56 + 6 * seconds);
        std::memcpy(index.data(), kSimpleIndexGuid, 16);
        PutLeAt(index.data() + 16, index.size(), 8);
        std::memcpy(index.data() + 24, properties + kFileIdAt, 16);
        PutLeAt(index.data() + 40, kIndexInterval, 8);
        PutLeAt(index.data() + 48, widest, 4);
        PutLeAt(index.data() + 52, seconds, 4);
        std::size_t k = 0;
        for (std::uint64_t second = 0; second < seconds; ++second) {
            // Advances to the last key frame starting at or before this second, while keeping k
            // valid.
            while (k + 1 < keys.size() && keys[k + 1].ms <= second * 1000)
                ++k;
            std::uint8_t* entry = index.data() + 56 + 6 * second;
            PutLeAt(entry, keys[k].packet, 4);
            PutLeAt(entry + 4, keys[k].lastPacket - keys[k].packet + 1, 2);
        }
    }

    // The packets and the index first, the header last: a header that
    // counts packets is what marks the file finished.
    const std::uint64_t dataEnd = first + packets * packetSize;
    // Cuts the partial packet and any old tail before the index is written at dataEnd.
    if (::ftruncate(fd, static_cast<off_t>(dataEnd)) != 0 ||
        (!index.empty() && !WriteAt(fd, dataEnd, index.data(), index.size())))
        return fail(std::string("the index cannot be written: ") + std::strerror(errno));
    PutLeAt(properties + kFileSizeAt, dataEnd + index.size(), 8);
    PutLeAt(properties + kPacketsAt, packets, 8);
    // Milliseconds times 10,000 gives 100 ns units: a 60,000 ms duration with 3,000 ms preroll
    // gives a play duration of 630,000,000.
    PutLeAt(properties + kPlayAt, (durationMs + prerollMs) * 10'000, 8);
    PutLeAt(properties + kSendAt, durationMs * 10'000, 8);
    const std::uint32_t flags = static_cast<std::uint32_t>(Le(properties + kFlagsAt, 4));
    // Sets the seekable flag and clears the broadcast flag.
    PutLeAt(properties + kFlagsAt, (flags | kSeekableFlag) & ~kBroadcastFlag, 4);
    std::uint8_t* data = asf.head.data() + asf.headerSize;
    // The data object's size and packet count must agree with the file-properties values written
    // above.
    PutLeAt(data + 16, kDataObjectHeaderBytes + packets * packetSize, 8);
    PutLeAt(data + 40, packets, 8);
    if (!WriteAt(fd, 0, asf.head.data(), asf.head.size()))
        return fail(std::string("the header cannot be written: ") + std::strerror(errno));
    if (Finished)
        *Finished = {false, packets, durationMs};
    return true;
}

} // namespace quorvid::platform::media::asf
