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
constexpr std::size_t kDataObjectHeaderBytes = 50;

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

} // namespace

const std::uint8_t kAsfHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                         0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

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
        if (std::memcmp(object, kStreamPropertiesGuid, 16) == 0 && objectSize >= 24 + 50) {
            const int number = static_cast<int>(Le(object + 24 + 48, 2) & 0x7F);
            if (std::memcmp(object + 24, kVideoMediaGuid, 16) == 0 && number > 0)
                info.videoStreams.push_back(number);
        } else if (std::memcmp(object, kFilePropertiesGuid, 16) == 0 && objectSize >= 24 + 80) {
            const auto minSize = static_cast<std::uint32_t>(Le(object + 24 + 68, 4));
            const auto maxSize = static_cast<std::uint32_t>(Le(object + 24 + 72, 4));
            if (minSize == maxSize)
                info.packetSize = minSize;
        }
        at += static_cast<std::size_t>(objectSize);
    }
    info.headerBytes = static_cast<std::size_t>(headerSize) + kDataObjectHeaderBytes;
    info.valid = true;
    return info;
}

bool ReadAsfPayloads(const std::uint8_t* Data, std::size_t Size, std::vector<AsfPayload>& Out)
{
    Out.clear();
    if (!Data || Size < 1)
        return false;
    std::size_t at = 0;
    auto have = [&](std::size_t Bytes) { return Bytes <= Size - at; };
    // Error-correction data.
    if (Data[0] & 0x80) {
        const std::size_t length = Data[0] & 0x0F;
        if (!have(1 + length))
            return false;
        at += 1 + length;
    }
    if (!have(2))
        return false;
    const int lengthFlags = Data[at];
    const int propertyFlags = Data[at + 1];
    at += 2;
    const bool multiple = (lengthFlags & 0x01) != 0;
    const std::size_t skip = FieldBytes((lengthFlags >> 5) & 3) + FieldBytes((lengthFlags >> 1) & 3) +
                             FieldBytes((lengthFlags >> 3) & 3) + 4 + 2; // lengths, send time, duration
    if (!have(skip))
        return false;
    at += skip;
    const int replicatedType = propertyFlags & 3;
    const int offsetType = (propertyFlags >> 2) & 3;
    const int objectType = (propertyFlags >> 4) & 3;
    int payloads = 1;
    int payloadLengthType = 0;
    if (multiple) {
        if (!have(1))
            return false;
        payloads = Data[at] & 0x3F;
        payloadLengthType = (Data[at] >> 6) & 3;
        ++at;
    }
    for (int i = 0; i < payloads; ++i) {
        if (!have(1))
            return false;
        AsfPayload payload;
        payload.stream = Data[at] & 0x7F;
        payload.keyFrame = (Data[at] & 0x80) != 0;
        ++at;
        const int objectBytes = FieldBytes(objectType);
        const int offsetBytes = FieldBytes(offsetType);
        const int replicatedBytes = FieldBytes(replicatedType);
        if (!have(static_cast<std::size_t>(objectBytes + offsetBytes + replicatedBytes)))
            return false;
        payload.object = objectBytes ? static_cast<std::uint32_t>(Le(Data + at, objectBytes)) : 0;
        at += objectBytes;
        const std::uint64_t offset = offsetBytes ? Le(Data + at, offsetBytes) : 0;
        at += offsetBytes;
        const std::uint64_t replicated = replicatedBytes ? Le(Data + at, replicatedBytes) : 0;
        at += replicatedBytes;
        if (!have(replicated))
            return false;
        // Replicated length 1 means compressed payloads: the offset field is
        // then the presentation time, and each holds whole objects.
        payload.objectStart = replicated == 1 || offset == 0;
        if (replicated == 1) {
            payload.timed = true;
            payload.presentationMs = static_cast<std::uint32_t>(offset);
        } else if (replicated >= 8) {
            payload.timed = true;
            payload.presentationMs = static_cast<std::uint32_t>(Le(Data + at + 4, 4));
        }
        at += static_cast<std::size_t>(replicated);
        std::uint64_t length = Size - at;
        if (multiple) {
            const int lengthBytes = FieldBytes(payloadLengthType);
            if (!have(static_cast<std::size_t>(lengthBytes)))
                return false;
            length = lengthBytes ? Le(Data + at, lengthBytes) : 0;
            at += lengthBytes;
        }
        Out.push_back(payload);
        if (length > Size - at)
            return false;
        at += static_cast<std::size_t>(length);
    }
    return true;
}

bool AsfPacketStartsVideoKeyFrame(const std::uint8_t* Data, std::size_t Size,
                                  const std::vector<int>& VideoStreams)
{
    std::vector<AsfPayload> payloads;
    ReadAsfPayloads(Data, Size, payloads);
    for (const AsfPayload& payload : payloads) {
        // A whole video frame ahead of the key frame in the same packet
        // would reach a client that starts here first: its decoder would
        // begin on a frame it cannot show. Such a packet is no place to
        // start (the tail of an earlier frame is harmless: readers drop a
        // frame whose start they never got).
        if (payload.objectStart &&
            std::find(VideoStreams.begin(), VideoStreams.end(), payload.stream) != VideoStreams.end())
            return payload.keyFrame;
    }
    return false;
}

namespace {

const std::uint8_t kSimpleIndexGuid[16] = {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11,
                                           0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};
// The file properties' fields, from the start of the object.
constexpr std::size_t kFileIdAt = 24, kFileSizeAt = 40, kPacketsAt = 56, kPlayAt = 64, kSendAt = 72,
                      kPrerollAt = 80, kFlagsAt = 88;
constexpr std::uint32_t kBroadcastFlag = 1, kSeekableFlag = 2;
constexpr std::uint64_t kIndexInterval = 10'000'000; // one second in 100 ns

void PutLe(std::uint8_t* P, std::uint64_t Value, int Bytes)
{
    for (int i = 0; i < Bytes; ++i)
        P[i] = static_cast<std::uint8_t>(Value >> (8 * i));
}

bool ReadAt(int Fd, std::uint64_t Offset, void* Out, std::size_t Length)
{
    auto* bytes = static_cast<std::uint8_t*>(Out);
    while (Length > 0) {
        const ssize_t n = ::pread(Fd, bytes, Length, static_cast<off_t>(Offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        Offset += static_cast<std::uint64_t>(n);
        Length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteAt(int Fd, std::uint64_t Offset, const void* Data, std::size_t Length)
{
    const auto* bytes = static_cast<const std::uint8_t*>(Data);
    while (Length > 0) {
        const ssize_t n = ::pwrite(Fd, bytes, Length, static_cast<off_t>(Offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        Offset += static_cast<std::uint64_t>(n);
        Length -= static_cast<std::size_t>(n);
    }
    return true;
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

bool Interrupted(int Fd, const OpenAsf& Asf)
{
    const std::uint8_t* properties = Asf.head.data() + Asf.fileProperties;
    return Le(properties + kPacketsAt, 8) == 0 && WholePackets(Fd, Asf) > 0;
}

} // namespace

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
        ReadAsfPayloads(packet.data(), packet.size(), payloads);
        for (const AsfPayload& p : payloads) {
            if (p.timed)
                latestMs = std::max(latestMs, p.presentationMs);
            if (p.stream != video)
                continue;
            if (!keys.empty() && p.object == keys.back().object)
                keys.back().lastPacket = i;
            if (!p.objectStart || !p.timed)
                continue;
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
    const std::uint64_t durationMs = endMs > prerollMs ? endMs - prerollMs : 0;

    // The simple index: for every second (preroll included), the latest key
    // frame that starts by then (the first one before it).
    std::vector<std::uint8_t> index;
    if (!keys.empty()) {
        const std::uint64_t seconds = (endMs + 999) / 1000;
        std::uint32_t widest = 1;
        for (const Key& k : keys)
            widest = std::max<std::uint32_t>(widest, static_cast<std::uint32_t>(k.lastPacket - k.packet + 1));
        index.resize(56 + 6 * seconds);
        std::memcpy(index.data(), kSimpleIndexGuid, 16);
        PutLe(index.data() + 16, index.size(), 8);
        std::memcpy(index.data() + 24, properties + kFileIdAt, 16);
        PutLe(index.data() + 40, kIndexInterval, 8);
        PutLe(index.data() + 48, widest, 4);
        PutLe(index.data() + 52, seconds, 4);
        std::size_t k = 0;
        for (std::uint64_t second = 0; second < seconds; ++second) {
            while (k + 1 < keys.size() && keys[k + 1].ms <= second * 1000)
                ++k;
            std::uint8_t* entry = index.data() + 56 + 6 * second;
            PutLe(entry, keys[k].packet, 4);
            PutLe(entry + 4, keys[k].lastPacket - keys[k].packet + 1, 2);
        }
    }

    // The packets and the index first, the header last: a header that
    // counts packets is what marks the file finished.
    const std::uint64_t dataEnd = first + packets * packetSize;
    if (::ftruncate(fd, static_cast<off_t>(dataEnd)) != 0 ||
        (!index.empty() && !WriteAt(fd, dataEnd, index.data(), index.size())))
        return fail(std::string("the index cannot be written: ") + std::strerror(errno));
    PutLe(properties + kFileSizeAt, dataEnd + index.size(), 8);
    PutLe(properties + kPacketsAt, packets, 8);
    PutLe(properties + kPlayAt, (durationMs + prerollMs) * 10'000, 8);
    PutLe(properties + kSendAt, durationMs * 10'000, 8);
    const std::uint32_t flags = static_cast<std::uint32_t>(Le(properties + kFlagsAt, 4));
    PutLe(properties + kFlagsAt, (flags | kSeekableFlag) & ~kBroadcastFlag, 4);
    std::uint8_t* data = asf.head.data() + asf.headerSize;
    PutLe(data + 16, kDataObjectHeaderBytes + packets * packetSize, 8);
    PutLe(data + 40, packets, 8);
    if (!WriteAt(fd, 0, asf.head.data(), asf.head.size()))
        return fail(std::string("the header cannot be written: ") + std::strerror(errno));
    if (Finished)
        *Finished = {false, packets, durationMs};
    return true;
}

} // namespace quorvid::platform::media::asf
