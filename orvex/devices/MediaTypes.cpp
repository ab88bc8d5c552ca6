/*
 * Classifies and names media types, converts between GUIDs and their text form, maps format names
 * to bitmap compression codes and sizes frames with limits on every dimension. Each function
 * stands alone and keeps no state between calls. Results come back through return values or
 * reference parameters: on failure TextToGuid resets its output, while FormatNameToCompression
 * leaves its outputs untouched.
 */
#include "orvex/devices/MediaTypes.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "orvex/devices/TextLists.h"

namespace quorvid::orvex {

namespace media = platform::media;

namespace {

// Drops leading and trailing blanks, tabs, CRs and LFs; text made only of these gives "", which
// then fails TextToGuid's length test.
std::string Trim(const std::string& Text)
{
    const auto first = Text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = Text.find_last_not_of(" \t\r\n");
    return Text.substr(first, last - first + 1);
}

} // namespace

// Tests run in order, so an MPEG format on a stream major type gives 3, 4 or 5 before the
// catch-all 6 for any other stream; video with an unlisted format, and audio in anything but a
// wave format, fall through to 8.
int FormatKindOf(const MediaType* Type)
{
    if (!Type)
        return 8;
    const Guid& major = Type->majorType;
    const Guid& format = Type->formatType;
    const bool video = major == media::MEDIATYPE_Video;
    const bool stream = major == media::MEDIATYPE_Stream;
    if (video && format == media::FORMAT_VideoInfo)
        return 0;
    if (video && format == media::FORMAT_VideoInfo2)
        return 1;
    if (major == media::MEDIATYPE_Interleaved && format == media::FORMAT_DvInfo)
        return 2;
    if ((video || stream) && format == media::FORMAT_MPEGVideo)
        return 3;
    if ((video || stream) && format == media::FORMAT_MPEG2Video)
        return 4;
    if (stream && format == media::FORMAT_MPEGStreams)
        return 5;
    if (stream)
        return 6;
    if (major == media::MEDIATYPE_Audio && format == media::FORMAT_WaveFormatEx)
        return 7;
    return 8;
}

void FreeMediaTypeFields(MediaType* Type)
{
    if (!Type)
        return;
    // Assigns value-initialised structs to clear the format block; shrink_to_fit also asks the
    // vector to give back its capacity, not only its size.
    Type->bitmap = BitmapInfoHeader{};
    Type->avgTimePerFrame = 0;
    Type->wave = platform::WaveFormat{};
    Type->extra.clear();
    Type->extra.shrink_to_fit();
}

void DeleteMediaType(std::unique_ptr<MediaType>& Type)
{
    // reset on an empty pointer does nothing, which is why null needs no test.
    Type.reset();
}

bool TextToGuid(const std::string& Text, Guid& Value)
{
    const std::string trimmed = Trim(Text);
    // The length test runs before parsing, so a braced GUID with blanks around it passes once
    // trimmed, while a 36-character GUID without braces fails here.
    if (trimmed.size() == 38)
        if (auto parsed = media::GuidFromText(trimmed)) {
            Value = *parsed;
            return true;
        }
    // Any failure leaves Value as the null GUID, so a caller never keeps a stale value.
    Value = Guid{};
    return false;
}

bool SameGuid(const Guid& A, const Guid& B)
{
    return A == B;
}

void ClearGuid(Guid& Value)
{
    Value = Guid{};
}

void CopyGuid(Guid& Dest, const Guid& Source)
{
    Dest = Source;
}

std::uint32_t FourCCOf(const Guid& Value)
{
    return Value.data1;
}

std::string SubtypeName(const std::string& GuidText)
{
    // Position 0 must hold the opening brace and position 9 the first hyphen, and the text must be
    // longer than 14 so that substr(1, 8) and substr(10, 4) both read full groups.
    if (GuidText.size() <= 14 || GuidText[0] != '{' || GuidText[9] != '-')
        return {};
    const std::string head = UpperCase(GuidText.substr(1, 8));
    // A third group of 524F selects the RGB table, which is looked up by the first group; an
    // unlisted first group still names the subtype "RGB".
    if (UpperCase(GuidText.substr(10, 4)) == "524F") {
        static const std::pair<const char*, const char*> rgb[] = {
            {"E436EB78", "RGB1"},   {"E436EB79", "RGB4"},  {"E436EB7A", "RGB8"},  {"E436EB7B", "RGB565"},
            {"E436EB7C", "RGB555"}, {"E436EB7D", "RGB24"}, {"E436EB7E", "RGB32"},
        };
        for (const auto& [digits, name] : rgb)
            if (head == digits)
                return name;
        return "RGB";
    }
    // Only a text that parses as a whole GUID can match the MPEG-2 or ARGB32 subtypes; otherwise
    // naming falls back to the first group.
    if (auto parsed = media::GuidFromText(GuidText)) {
        if (*parsed == media::MEDIASUBTYPE_MPEG2_VIDEO)
            return "MPEG2";
        if (*parsed == media::MEDIASUBTYPE_ARGB32)
            return "ARGB32";
    }
    // Reads the eight hex digits of the first group as a number, so "12345678" gives 0x12345678,
    // which FourCCText shows lowest byte first; a non-hex character gives "".
    std::uint32_t value = 0;
    for (char c : head) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return {};
        value = (value << 4) | std::uint32_t(digit);
    }
    return FourCCText(value);
}

bool FormatNameToCompression(const std::string& Name, std::uint32_t& Compression, int& BitCount)
{
    struct Fixed {
        const char* name;
        std::uint32_t compression;
        int bits;
    };
    static const Fixed fixed[] = {
        {"RLE8", platform::BI_RLE8, 8},
        {"RLE4", platform::BI_RLE4, 4},
        // 5-6-5 pixels need the colour masks of a bit-field bitmap; 5-5-5 is
        // what a plain 16-bit RGB bitmap means.
        {"RGB565", platform::BI_BITFIELDS, 16},
        {"RGB555", platform::BI_RGB, 16},
        {"YUY2", platform::makeFourCC('Y', 'U', 'Y', '2'), 16},
        {"UYVY", platform::makeFourCC('U', 'Y', 'V', 'Y'), 16},
        {"YV12", platform::makeFourCC('Y', 'V', '1', '2'), 12},
        {"IYUV", platform::makeFourCC('I', 'Y', 'U', 'V'), 12},
        {"I420", platform::makeFourCC('I', '4', '2', '0'), 12},
        {"YVU9", platform::makeFourCC('Y', 'U', 'V', '9'), 9},
    };
    // Exact, case-sensitive names come first, so "RGB555" and "RGB565" get their fixed entries and
    // never reach the numbered parse.
    for (const auto& entry : fixed)
        if (Name == entry.name) {
            Compression = entry.compression;
            BitCount = entry.bits;
            return true;
        }
    // Accepts the prefix followed by one or two decimal digits whose value is in Allowed: "RGB24"
    // gives BI_RGB and 24, while "RGB7", "RGB" and "RGB024" fail. The outputs are written only on
    // success.
    auto numbered = [&](const char* Prefix, std::uint32_t Value, std::initializer_list<int> Allowed) {
        const std::string prefix = Prefix;
        if (Name.size() <= prefix.size() || Name.size() > prefix.size() + 2 ||
            Name.compare(0, prefix.size(), prefix))
            return false;
        int bits = 0;
        for (std::size_t i = prefix.size(); i < Name.size(); ++i) {
            if (Name[i] < '0' || Name[i] > '9')
                return false;
            bits = bits * 10 + (Name[i] - '0');
        }
        if (std::find(Allowed.begin(), Allowed.end(), bits) == Allowed.end())
            return false;
        Compression = Value;
        BitCount = bits;
        return true;
    };
    return numbered("RGB", platform::BI_RGB, {1, 4, 8, 16, 24, 32}) ||
           numbered("BITF", platform::BI_BITFIELDS, {16, 32});
}

std::int64_t ImageSizeOf(const BitmapInfoHeader* Header)
{
    if (!Header)
        return 0;
    const std::int64_t width = Header->biWidth;
    // Negated in 64 bits, so a top-down (negative) height counts by its size and even the most
    // negative value cannot overflow.
    const std::int64_t height =
        Header->biHeight < 0 ? -std::int64_t(Header->biHeight) : std::int64_t(Header->biHeight);
    const std::int64_t bits = Header->biBitCount;
    if (width <= 0 || height <= 0 || width > kMaxFrameSide || height > kMaxFrameSide || bits < 1 || bits > 64)
        return 0;
    // After the bounds checks, the product stays far inside 64 bits. For example, 640 x 480 at 24
    // bits is 1920 bytes per row and 921600 bytes in all, well under kMaxFrameBytes.
    const std::int64_t size = platform::dibStride(width, bits) * height;
    return size > kMaxFrameBytes ? 0 : size;
}

int AviMasterStreamOf(int Setting)
{
    // Any setting other than 1 or 2, negatives included, gives 0.
    return Setting == 1 ? 1 : Setting == 2 ? -1 : 0;
}

} // namespace quorvid::orvex
