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

bool AsfPacketStartsVideoKeyFrame(const std::uint8_t* Data, std::size_t Size,
                                  const std::vector<int>& VideoStreams)
{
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
        const int stream = Data[at] & 0x7F;
        const bool key = (Data[at] & 0x80) != 0;
        ++at;
        const int objectBytes = FieldBytes(objectType);
        const int offsetBytes = FieldBytes(offsetType);
        const int replicatedBytes = FieldBytes(replicatedType);
        if (!have(static_cast<std::size_t>(objectBytes + offsetBytes + replicatedBytes)))
            return false;
        at += objectBytes;
        const std::uint64_t offset = offsetBytes ? Le(Data + at, offsetBytes) : 0;
        at += offsetBytes;
        const std::uint64_t replicated = replicatedBytes ? Le(Data + at, replicatedBytes) : 0;
        at += replicatedBytes;
        // Replicated length 1 means compressed payloads: the offset field is then a time.
        const bool starts = replicated == 1 || offset == 0;
        if (!have(replicated))
            return false;
        at += static_cast<std::size_t>(replicated);
        std::uint64_t length = Size - at;
        if (multiple) {
            const int lengthBytes = FieldBytes(payloadLengthType);
            if (!have(static_cast<std::size_t>(lengthBytes)))
                return false;
            length = lengthBytes ? Le(Data + at, lengthBytes) : 0;
            at += lengthBytes;
        }
        const bool video = std::find(VideoStreams.begin(), VideoStreams.end(), stream) != VideoStreams.end();
        if (video && starts) {
            // A whole video frame ahead of the key frame in the same packet
            // would reach a client that starts here first: its decoder
            // would begin on a frame it cannot show. Such a packet is no
            // place to start (the tail of an earlier frame is harmless:
            // readers drop a frame whose start they never got).
            return key;
        }
        if (!multiple || length > Size - at)
            return false;
        at += static_cast<std::size_t>(length);
    }
    return false;
}

} // namespace quorvid::platform::media::asf
