#include "platform/media/asf/AsfPackets.h"

#include <algorithm>
#include <cstring>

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

// One payload of a data packet: its bytes (header and data) within the packet.
struct PayloadSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
    int stream = 0;
    bool key = false;
    bool starts = false; // the first bytes of its media object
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

bool ReadLayout(const std::uint8_t* Data, std::size_t Size, PacketLayout& L)
{
    if (!Data || Size < 1)
        return false;
    std::size_t at = 0;
    auto have = [&](std::uint64_t Bytes) { return Bytes <= Size - at; };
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
    L.multiple = (L.lengthFlags & 0x01) != 0;
    const int packetLengthBytes = FieldBytes((L.lengthFlags >> 5) & 3);
    const int sequenceBytes = FieldBytes((L.lengthFlags >> 1) & 3);
    L.paddingBytes = FieldBytes((L.lengthFlags >> 3) & 3);
    if (!have(static_cast<std::size_t>(packetLengthBytes + sequenceBytes + L.paddingBytes) + 6))
        return false;
    L.paddingAt = at + packetLengthBytes + sequenceBytes;
    const std::uint64_t padding = L.paddingBytes ? Le(Data + L.paddingAt, L.paddingBytes) : 0;
    L.sendTimeAt = L.paddingAt + L.paddingBytes;
    at = L.sendTimeAt + 6;
    if (!have(padding))
        return false;
    const std::size_t payloadsEnd = Size - static_cast<std::size_t>(padding);
    const int replicatedType = propertyFlags & 3;
    const int offsetType = (propertyFlags >> 2) & 3;
    const int objectType = (propertyFlags >> 4) & 3;
    int payloads = 1;
    if (L.multiple) {
        if (!have(1))
            return false;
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
        at += 1 + objectBytes;
        const std::uint64_t offset = offsetBytes ? Le(Data + at, offsetBytes) : 0;
        at += offsetBytes;
        const std::uint64_t replicated = replicatedBytes ? Le(Data + at, replicatedBytes) : 0;
        at += replicatedBytes;
        // Replicated length 1 means compressed payloads: the offset field is then a time.
        span.starts = replicated == 1 || offset == 0;
        if (!have(replicated + static_cast<std::uint64_t>(lengthBytes)))
            return false;
        at += static_cast<std::size_t>(replicated);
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

bool AsfPacketSendTime(const std::uint8_t* Data, std::size_t Size, std::uint32_t* Ms)
{
    PacketLayout layout;
    if (!ReadLayout(Data, Size, layout))
        return false;
    if (Ms)
        *Ms = static_cast<std::uint32_t>(Le(Data + layout.sendTimeAt, 4));
    return true;
}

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
    out.insert(out.end(), Data + layout.flagsAt + 1, Data + layout.paddingAt);
    const std::size_t paddingAt = out.size();
    PutLe(out, 0, paddingBytes);
    out.insert(out.end(), Data + layout.sendTimeAt, Data + layout.sendTimeAt + 6);
    out.push_back(static_cast<std::uint8_t>((payloads.size() - first) | (layout.payloadLengthType << 6)));
    out.insert(out.end(), Data + payloads[first].begin, Data + payloads.back().end);
    if (out.size() > Size)
        return {};
    const std::size_t padding = Size - out.size();
    out.resize(Size, 0);
    for (int i = 0; i < paddingBytes; ++i)
        out[paddingAt + i] = static_cast<std::uint8_t>(padding >> (8 * i));
    return out;
}

} // namespace quorvid::platform::media::asf
