/*
 * Builds, reads and converts ASF profile XML. MakeProfileXml turns a compact ProfileSpec into
 * profile text, both for the fixed system-profile table and for a profile fitted to a live source.
 * Profile files are read with a size limit and decoded by their byte-order mark or first bytes.
 * Edits are applied through TASFXML stream attributes. ProfileToWriterSettings maps the first
 * video and first audio stream of a tokenised profile back to writer settings, clamping or
 * rounding every value the encoder cannot take and recording a warning for each change.
 */
#include "orvex/asf/AsfProfiles.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>

namespace quorvid::orvex {

namespace asf = platform::media::asf;

namespace {

// Holds 29 characters. With the brace and eight hex digits SubtypeGuid puts in front of it, a
// subtype GUID is 38 characters long, the length SubtypeData1 checks.
const QString kGuidTail = QStringLiteral("-0000-0010-8000-00AA00389B71}");

constexpr std::uint32_t kFourccWMV1 = 0x31564D57; // "WMV1" as a little-endian number
constexpr std::uint32_t kFourccWMV2 = 0x32564D57;
constexpr std::uint32_t kFourccMP43 = 0x3334504D;
constexpr int kFormatTagWMA1 = 0x160;
constexpr int kFormatTagWMA2 = 0x161;
constexpr int kFormatTagMP3 = 0x55;

// Zero-pads the number to eight hex digits and upper-cases them, so kFormatTagWMA2 (0x161) gives
// "{00000161" followed by kGuidTail.
QString SubtypeGuid(std::uint32_t Data1)
{
    return QStringLiteral("{%1").arg(Data1, 8, 16, QLatin1Char('0')).toUpper() + kGuidTail;
}

// Escapes the characters that would end or break a double-quoted attribute. '&' goes first so the
// entities added by the later replacements are not escaped a second time.
QString XmlValue(const QString& Value)
{
    QString Out = Value;
    Out.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    Out.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    Out.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    Out.replace(QLatin1Char('"'), QStringLiteral("&quot;"));
    return Out;
}

// The few values a generated profile varies. MakeProfileXml writes everything else as fixed text.
struct ProfileSpec {
    QString Name;
    QString Description;
    // Video; Width 0 leaves the stream out.
    int Width = 0;
    int Height = 0;
    // 333,333 × 100 ns is about 1/30 s.
    std::int64_t FrameInterval = 333'333; // 100 ns
    int VideoBitRate = 0;
    std::int64_t KeyFrameSpacing = 30'000'000; // 100 ns
    int Quality = 75;
    // Audio; Channels 0 leaves the stream out.
    int Channels = 0;
    int SampleRate = 0;
    int AudioBitRate = 0;
};

// Streams are numbered in the order they are written: audio first, then video. An audio-only or
// video-only spec gets stream number 1.
QString MakeProfileXml(const ProfileSpec& Spec)
{
    QString Xml =
        QStringLiteral("<profile version=\"524288\" storageformat=\"1\" name=\"%1\" description=\"%2\">\n")
            .arg(XmlValue(Spec.Name), XmlValue(Spec.Description));
    int Number = 0;
    if (Spec.Channels > 0) {
        ++Number;
        // Scales the bytes per second to 2048 samples, with a minimum of 1. For 128,000 bit/s at
        // 44,100 Hz: 16,000 × 2048 / 44,100 = 743. For 24,000 bit/s at 22,050 Hz it gives 278.
        const int BlockAlign = std::max(1, Spec.AudioBitRate / 8 * 2048 / std::max(Spec.SampleRate, 1));
        Xml += QStringLiteral("  <streamconfig majortype=\"{73647561-0000-0010-8000-00AA00389B71}\" "
                              "streamnumber=\"%1\" streamname=\"Audio Stream\" inputname=\"Audio409\" "
                              "bitrate=\"%2\" bufferwindow=\"3000\" reliabletransport=\"0\" "
                              "decodercomplexity=\"\" rfc1766langid=\"en-us\">\n")
                   .arg(Number)
                   .arg(Spec.AudioBitRate);
        Xml += QStringLiteral("    <wmmediatype subtype=\"%1\" bfixedsizesamples=\"1\" "
                              "btemporalcompression=\"0\" lsamplesize=\"%2\">\n")
                   .arg(SubtypeGuid(kFormatTagWMA2))
                   .arg(BlockAlign);
        Xml += QStringLiteral("      <waveformatex wFormatTag=\"%1\" nChannels=\"%2\" nSamplesPerSec=\"%3\" "
                              "nAvgBytesPerSec=\"%4\" nBlockAlign=\"%5\" wBitsPerSample=\"16\"/>\n")
                   .arg(kFormatTagWMA2)
                   .arg(Spec.Channels)
                   .arg(Spec.SampleRate)
                   .arg(Spec.AudioBitRate / 8)
                   .arg(BlockAlign);
        Xml += QStringLiteral("    </wmmediatype>\n  </streamconfig>\n");
    }
    if (Spec.Width > 0) {
        ++Number;
        Xml += QStringLiteral("  <streamconfig majortype=\"{73646976-0000-0010-8000-00AA00389B71}\" "
                              "streamnumber=\"%1\" streamname=\"Video Stream\" inputname=\"Video409\" "
                              "bitrate=\"%2\" bufferwindow=\"5000\" reliabletransport=\"0\" "
                              "decodercomplexity=\"AU\" rfc1766langid=\"en-us\">\n")
                   .arg(Number)
                   .arg(Spec.VideoBitRate);
        Xml += QStringLiteral("    <videomediaprops maxkeyframespacing=\"%1\" quality=\"%2\"/>\n")
                   .arg(Spec.KeyFrameSpacing)
                   .arg(Spec.Quality);
        Xml += QStringLiteral("    <wmmediatype subtype=\"%1\" bfixedsizesamples=\"0\" "
                              "btemporalcompression=\"1\" lsamplesize=\"0\">\n")
                   .arg(SubtypeGuid(kFourccWMV2));
        Xml += QStringLiteral("      <videoinfoheader dwbitrate=\"%1\" dwbiterrorrate=\"0\" "
                              "avgtimeperframe=\"%2\">\n")
                   .arg(Spec.VideoBitRate)
                   .arg(Spec.FrameInterval);
        // The source and target rectangles are both the full picture.
        for (const char* Rect : {"rcsource", "rctarget"})
            Xml += QStringLiteral("        <%1 left=\"0\" top=\"0\" right=\"%2\" bottom=\"%3\"/>\n")
                       .arg(QLatin1String(Rect))
                       .arg(Spec.Width)
                       .arg(Spec.Height);
        Xml += QStringLiteral("        <bitmapinfoheader biwidth=\"%1\" biheight=\"%2\" biplanes=\"1\" "
                              "bibitcount=\"24\" bicompression=\"WMV2\" bisizeimage=\"0\" "
                              "bixpelspermeter=\"0\" biypelspermeter=\"0\" biclrused=\"0\" "
                              "biclrimportant=\"0\"/>\n")
                   .arg(Spec.Width)
                   .arg(Spec.Height);
        Xml += QStringLiteral("      </videoinfoheader>\n    </wmmediatype>\n  </streamconfig>\n");
    }
    Xml += QStringLiteral("</profile>\n");
    return Xml;
}

// Fills a spec whose description repeats its name.
ProfileSpec Av(const char* Name, int Width, int Height, int Fps, int VideoBitRate, int Channels,
               int SampleRate, int AudioBitRate)
{
    ProfileSpec Spec;
    Spec.Name = QString::fromLatin1(Name);
    Spec.Description = Spec.Name;
    Spec.Width = Width;
    Spec.Height = Height;
    // Rounds the interval to the nearest 100 ns. 30 fps gives 10,000,015 / 30 = 333,333; 15 fps
    // gives 666,667. An Fps of 0 (the audio-only row) gives 0, which is never written because
    // Width is 0 there.
    Spec.FrameInterval = Fps > 0 ? (10'000'000 + Fps / 2) / Fps : 0;
    Spec.VideoBitRate = VideoBitRate;
    Spec.Channels = Channels;
    Spec.SampleRate = SampleRate;
    Spec.AudioBitRate = AudioBitRate;
    return Spec;
}

} // namespace

// The table is built once, on the first call, and every later call returns the same vector.
const std::vector<TASFSystemProfile>& ASFSystemProfiles()
{
    // Stored by index: rows are only ever added at the end.
    static const std::vector<TASFSystemProfile> Profiles = [] {
        const ProfileSpec Specs[] = {
            Av("Video 176x144 15 fps 64 kbit/s, mono sound 22 kHz 24 kbit/s", 176, 144, 15, 64'000, 1, 22'050,
               24'000),
            Av("Video 320x240 30 fps 350 kbit/s, stereo sound 44 kHz 64 kbit/s", 320, 240, 30, 350'000, 2,
               44'100, 64'000),
            Av("Video 640x480 30 fps 1 Mbit/s, stereo sound 44 kHz 128 kbit/s", 640, 480, 30, 1'000'000, 2,
               44'100, 128'000),
            Av("Video 1280x720 30 fps 3 Mbit/s, stereo sound 48 kHz 160 kbit/s", 1280, 720, 30, 3'000'000, 2,
               48'000, 160'000),
            Av("Video only 640x480 30 fps 800 kbit/s", 640, 480, 30, 800'000, 0, 0, 0),
            Av("Audio only stereo 44 kHz 128 kbit/s", 0, 0, 0, 0, 2, 44'100, 128'000),
        };
        std::vector<TASFSystemProfile> Rows;
        for (const ProfileSpec& Spec : Specs)
            Rows.push_back({Spec.Name, MakeProfileXml(Spec)});
        return Rows;
    }();
    return Profiles;
}

// Each name is followed by CRLF, the last one included. An empty string is returned only when the
// table is empty.
QString ASFProfileNames()
{
    QStringList Names;
    for (const auto& Profile : ASFSystemProfiles())
        Names.append(Profile.Name);
    return Names.isEmpty() ? QString() : Names.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

// Clamps the size to 16..4096 and uses 333,333 for a missing or non-positive interval.
QString BuildCurrentProfile(int Width, int Height, std::int64_t FrameInterval, bool WithAudio)
{
    ProfileSpec Spec;
    Spec.Name = QStringLiteral("Current profile");
    Spec.Description = QStringLiteral("WMV2 and WMA2 at the source's size and rate");
    Spec.Width = std::clamp(Width, 16, 4096);
    Spec.Height = std::clamp(Height, 16, 4096);
    Spec.FrameInterval = FrameInterval > 0 ? FrameInterval : 333'333;
    // About a tenth of a bit a pixel, within what the codec does well.
    const double Fps = 1e7 / static_cast<double>(Spec.FrameInterval);
    // At 320×240 and 30 fps this is 320 × 240 × 30 × 0.1 = 230,400 bit/s, inside the range.
    // 176×144 at 15 fps gives 38,016, which the clamp raises to 100,000.
    const double Bits = static_cast<double>(Spec.Width) * Spec.Height * Fps * 0.1;
    Spec.VideoBitRate = static_cast<int>(std::clamp(Bits, 100'000.0, 8'000'000.0));
    if (WithAudio) {
        Spec.Channels = 2;
        Spec.SampleRate = 44'100;
        Spec.AudioBitRate = 128'000;
    }
    return MakeProfileXml(Spec);
}

// ---------------------------------------------------------------------------
// Profile files

bool DecodeProfileBytes(const QByteArray& Bytes, QString& Text, QString* Error)
{
    // Turns raw profile bytes into text. It checks the size, chooses an encoding, decodes, then
    // rejects unpaired surrogates and inner NULs. On failure Text is left unchanged and Error,
    // when given, receives the reason.
    const auto Fail = [Error](const QString& Why) {
        if (Error)
            *Error = Why;
        return false;
    };
    if (Bytes.size() > kMaxProfileFileBytes)
        return Fail(QStringLiteral("the profile is larger than 1 MiB"));
    if (Bytes.isEmpty())
        return Fail(QStringLiteral("the profile is empty"));

    const auto Byte = [&Bytes](qsizetype I) { return static_cast<unsigned char>(Bytes[I]); };
    std::optional<QStringConverter::Encoding> Encoding;
    qsizetype Skip = 0;
    // A byte-order mark decides the encoding and is skipped. Without one, the first two bytes are
    // used: "<p" saved as UTF-16LE starts 0x3C 0x00, which is taken as little-endian. Anything
    // else is read as UTF-8.
    if (Bytes.size() >= 2 && Byte(0) == 0xFF && Byte(1) == 0xFE) {
        Encoding = QStringConverter::Utf16LE;
        Skip = 2;
    } else if (Bytes.size() >= 2 && Byte(0) == 0xFE && Byte(1) == 0xFF) {
        Encoding = QStringConverter::Utf16BE;
        Skip = 2;
    } else if (Bytes.size() >= 3 && Byte(0) == 0xEF && Byte(1) == 0xBB && Byte(2) == 0xBF) {
        Encoding = QStringConverter::Utf8;
        Skip = 3;
    } else if (Bytes.size() >= 2 && Byte(0) != 0 && Byte(1) == 0) {
        // An ASCII character then a zero byte: UTF-16 without its mark.
        Encoding = QStringConverter::Utf16LE;
    } else if (Bytes.size() >= 2 && Byte(0) == 0 && Byte(1) != 0) {
        Encoding = QStringConverter::Utf16BE;
    } else {
        Encoding = QStringConverter::Utf8;
    }
    const QByteArray Body = Bytes.mid(Skip);
    // UTF-16 text is made of two-byte units, so an odd length after the mark cannot be whole text.
    if (*Encoding != QStringConverter::Utf8 && Body.size() % 2 != 0)
        return Fail(QStringLiteral("the profile is UTF-16 text of an odd length"));

    // Stateless decodes the whole body in one call. hasError then reports invalid sequences, which
    // would otherwise turn silently into replacement characters.
    QStringDecoder Decoder(*Encoding, QStringConverter::Flag::Stateless);
    QString Decoded = Decoder.decode(Body);
    if (Decoder.hasError())
        return Fail(*Encoding == QStringConverter::Utf8
                        ? QStringLiteral("the profile is no valid UTF-8 text")
                        : QStringLiteral("the profile is no valid UTF-16 text"));
    // Qt keeps an unpaired surrogate without flagging it.
    for (qsizetype I = 0; I < Decoded.size(); ++I) {
        // A high surrogate followed by a low one is a valid pair, so the pair is stepped over. Any
        // other surrogate is unpaired.
        if (Decoded[I].isHighSurrogate() && I + 1 < Decoded.size() && Decoded[I + 1].isLowSurrogate()) {
            ++I;
            continue;
        }
        if (Decoded[I].isSurrogate())
            return Fail(QStringLiteral("the profile holds an unpaired surrogate"));
    }
    // Files saved with their string terminator end in NUL; a NUL anywhere
    // else is no text.
    while (Decoded.endsWith(QChar(0)))
        Decoded.chop(1);
    if (Decoded.contains(QChar(0)))
        return Fail(QStringLiteral("the profile holds a NUL character"));
    Text = std::move(Decoded);
    return true;
}

bool LoadProfileFile(const QString& FileName, QString& Text, QString* Error)
{
    // Reads a profile file and decodes it with DecodeProfileBytes. Every failure message starts
    // with the file name.
    const auto Fail = [Error](const QString& Why) {
        if (Error)
            *Error = Why;
        return false;
    };
    QFile File(FileName);
    if (!File.open(QIODevice::ReadOnly))
        return Fail(FileName + QStringLiteral(": ") + File.errorString());
    // Opened first, checked on what was opened: a folder or a device is no
    // profile, however it is named.
    if (File.isSequential() || QFileInfo(File).isDir())
        return Fail(FileName + QStringLiteral(": not a regular file"));
    // Reads at most one byte more than the limit. An oversized file is caught without reading all
    // of it.
    const QByteArray Bytes = File.read(kMaxProfileFileBytes + 1);
    if (Bytes.size() > kMaxProfileFileBytes)
        return Fail(FileName + QStringLiteral(": the profile is larger than 1 MiB"));
    // Checked after the size, so a read error is reported even when the bytes read fit the limit.
    if (File.error() != QFileDevice::NoError)
        return Fail(FileName + QStringLiteral(": ") + File.errorString());
    QString Why;
    if (!DecodeProfileBytes(Bytes, Text, &Why))
        return Fail(FileName + QStringLiteral(": ") + Why);
    return true;
}

// ---------------------------------------------------------------------------
// Edits

int ApplyProfileEdits(TASFXML& Profile, const TASFProfileEdits& Edits)
{
    // Applies each requested edit to every stream of the matching kind. The result is the sum of
    // what SetStreamAttribute returned for each attribute written.
    int Changed = 0;
    const auto Set = [&](const char* Name, std::int64_t Value, int Kind) {
        Changed += Profile.SetStreamAttribute(QString::fromLatin1(Name), Value, Kind);
    };
    // A bit rate of 0 or less means "leave unchanged". Channels are applied only when they are 1
    // or 2, width and height only when both are non-negative, and quality and key-frame spacing
    // only when non-negative.
    if (Edits.AudioBitRate > 0)
        Set("BitRate", Edits.AudioBitRate, sk_Audio);
    if (Edits.AudioChannels == 1 || Edits.AudioChannels == 2)
        Set("nChannels", Edits.AudioChannels, sk_Audio);
    // The video bit rate is written both to the stream config and to the video header, so the two
    // stay equal.
    if (Edits.VideoBitRate > 0) {
        Set("BitRate", Edits.VideoBitRate, sk_Video);
        Set("dwBitRate", Edits.VideoBitRate, sk_Video);
    }
    if (Edits.VideoWidth >= 0 && Edits.VideoHeight >= 0) {
        // The width also goes to the rectangles' right edge, and the height to their bottom edge,
        // so the rectangles keep matching the bitmap header.
        Set("biwidth", Edits.VideoWidth, sk_Video);
        Set("right", Edits.VideoWidth, sk_Video);
        Set("biheight", Edits.VideoHeight, sk_Video);
        Set("bottom", Edits.VideoHeight, sk_Video);
    }
    if (Edits.VideoQuality >= 0)
        Set("Quality", Edits.VideoQuality, sk_Video);
    if (Edits.VideoMaxKeyFrameSpacing >= 0)
        Set("MaxKeyFrameSpacing", Edits.VideoMaxKeyFrameSpacing, sk_Video);
    return Changed;
}

// ---------------------------------------------------------------------------
// Profile to writer settings

namespace {

// Attribute values of one stream, looked up by element and attribute name.
class StreamReader {
public:
    // Keeps references only. The token list and span must outlive the reader.
    StreamReader(const QStringList& Tokens, const TASFStreamSpan& Span) : tokens_(Tokens), span_(Span) {}

    // Searches the span's tokens from First to Last inclusive. The first opening element of that
    // name that carries the attribute supplies the value, trimmed.
    std::optional<QString> text(const char* Element, const char* Attribute) const
    {
        for (int I = span_.First; I <= span_.Last; ++I) {
            if (!IsOpenToken(tokens_[I]) || !SameName(TokenName(tokens_[I]), QLatin1String(Element)))
                continue;
            const int Line = AttributeLine(tokens_, I, QLatin1String(Attribute));
            if (Line >= 0)
                return TokenValue(tokens_[Line]).trimmed();
        }
        return std::nullopt;
    }

    // Text that does not parse as an integer gives nullopt, just as a missing attribute does, so
    // callers fall back to their defaults.
    std::optional<std::int64_t> number(const char* Element, const char* Attribute) const
    {
        const auto Text = text(Element, Attribute);
        if (!Text)
            return std::nullopt;
        bool Ok = false;
        const qlonglong Value = Text->toLongLong(&Ok);
        return Ok ? std::optional<std::int64_t>(Value) : std::nullopt;
    }

private:
    const QStringList& tokens_;
    const TASFStreamSpan& span_;
};

// The first eight hex digits of a subtype GUID of the FOURCC form.
std::optional<std::uint32_t> SubtypeData1(const QString& Guid)
{
    // Accepts only the brace form with kGuidTail (in any case) after the ninth character. The
    // eight characters after the brace are then read as hex.
    if (Guid.size() != 38 || !Guid.startsWith(QLatin1Char('{')) ||
        Guid.mid(9).compare(kGuidTail, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    bool Ok = false;
    const uint Value = Guid.mid(1, 8).toUInt(&Ok, 16);
    return Ok ? std::optional<std::uint32_t>(Value) : std::nullopt;
}

// The first character becomes the lowest byte, upper-cased. "wmv2" gives 0x32564D57, which is
// kFourccWMV2. Any length other than 4 gives 0.
std::uint32_t FourccOfText(const QString& Text)
{
    if (Text.size() != 4)
        return 0;
    std::uint32_t Value = 0;
    for (int I = 3; I >= 0; --I)
        Value = (Value << 8) | static_cast<unsigned char>(Text[I].toUpper().toLatin1());
    return Value;
}

// Upper-cases each byte in place, so a FOURCC read from a subtype GUID compares with the constants
// regardless of case.
std::uint32_t UpperFourcc(std::uint32_t Fourcc)
{
    std::uint32_t Out = 0;
    for (int I = 3; I >= 0; --I) {
        auto C = static_cast<unsigned char>((Fourcc >> (8 * I)) & 0xFF);
        if (C >= 'a' && C <= 'z')
            C = static_cast<unsigned char>(C - 'a' + 'A');
        Out = (Out << 8) | C;
    }
    return Out;
}

// Writes the lowest byte first and shows each unprintable byte as '?', for use in warnings.
QString FourccText(std::uint32_t Fourcc)
{
    QString Text;
    for (int I = 0; I < 4; ++I) {
        const auto C = static_cast<char>((Fourcc >> (8 * I)) & 0xFF);
        Text += (C >= 0x20 && C < 0x7F) ? QChar::fromLatin1(C) : QLatin1Char('?');
    }
    return Text;
}

// Moves Value into [Low, High], saying so.
template <typename T> T Clamped(T Value, T Low, T High, const QString& What, QStringList& Warnings)
{
    // For example, a width of 5000 becomes 4096 and adds the warning "the picture width 5000
    // cannot be encoded; 4096 is used instead".
    const T Result = std::clamp(Value, Low, High);
    if (Result != Value)
        Warnings.append(
            QStringLiteral("%1 %2 cannot be encoded; %3 is used instead").arg(What).arg(Value).arg(Result));
    return Result;
}

// Allowed must not be empty. The strict '<' keeps the earlier candidate on a tie. 44,000 among the
// MP3 rates gives 44,100.
int Nearest(int Value, const std::vector<int>& Allowed, const QString& What, QStringList& Warnings)
{
    int Best = Allowed.front();
    for (int Candidate : Allowed)
        if (std::abs(static_cast<long long>(Candidate) - Value) <
            std::abs(static_cast<long long>(Best) - Value))
            Best = Candidate;
    if (Best != Value)
        Warnings.append(
            QStringLiteral("%1 %2 cannot be encoded; %3 is used instead").arg(What).arg(Value).arg(Best));
    return Best;
}

// Frames per second of a frame interval in 100-ns units, as an exact
// fraction where the interval is a rounded common rate.
std::pair<int, int> FrameRateOf(std::int64_t Interval)
{
    const double Fps = 1e7 / static_cast<double>(Interval);
    const double Whole = std::round(Fps);
    if (Whole >= 1 && std::abs(Fps - Whole) <= Whole * 1e-4)
        return {static_cast<int>(Whole), 1};
    const double Ntsc = std::round(Fps * 1.001);
    if (Ntsc >= 1 && std::abs(Fps - Ntsc * 1000.0 / 1001.0) <= Fps * 1e-4)
        return {static_cast<int>(Ntsc) * 1000, 1001};
    const std::int64_t Divisor = std::gcd<std::int64_t>(10'000'000, Interval);
    return {static_cast<int>(10'000'000 / Divisor), static_cast<int>(Interval / Divisor)};
}

// Each value is read from the profile, falls back to the value already in Video when missing, and
// is then fitted to the encoder's limits with a warning for each change.
void ReadVideo(const StreamReader& Stream, asf::AsfVideoSettings& Video, QStringList& Warnings)
{
    Video.enabled = true;
    // Codec.
    std::uint32_t Fourcc = 0;
    // The subtype GUID wins. The bitmap header's compression text is used only when the subtype is
    // missing or not of the FOURCC form.
    if (const auto Subtype = Stream.text("wmmediatype", "subtype"))
        Fourcc = SubtypeData1(*Subtype).value_or(0);
    if (Fourcc == 0)
        if (const auto Compression = Stream.text("bitmapinfoheader", "bicompression"))
            Fourcc = FourccOfText(*Compression);
    // Unknown or missing codecs fall back to WMV2, with a warning that names the FOURCC when there
    // was one.
    switch (UpperFourcc(Fourcc)) {
    case kFourccWMV1:
        Video.codec = asf::AsfVideoCodec::Wmv1;
        break;
    case kFourccMP43:
        Video.codec = asf::AsfVideoCodec::Msmpeg4v3;
        break;
    case kFourccWMV2:
        Video.codec = asf::AsfVideoCodec::Wmv2;
        break;
    default:
        Video.codec = asf::AsfVideoCodec::Wmv2;
        Warnings.append(
            Fourcc ? QStringLiteral("the video codec %1 cannot be encoded here; WMV2 is used instead")
                         .arg(FourccText(Fourcc))
                   : QStringLiteral("the profile names no video codec; WMV2 is used"));
    }

    // Size: the bitmap header, else the source rectangle.
    std::int64_t Width = Stream.number("bitmapinfoheader", "biwidth")
                             .value_or(Stream.number("rcsource", "right").value_or(Video.width));
    std::int64_t Height = Stream.number("bitmapinfoheader", "biheight")
                              .value_or(Stream.number("rcsource", "bottom").value_or(Video.height));
    // A negative height marks a top-down bitmap and is made positive. Values at or below the
    // smallest int stay negative, and the clamp below raises them to 16.
    Height = Height < 0 && Height > std::numeric_limits<int>::min() ? -Height : Height; // top-down header
    Width = Clamped<std::int64_t>(Width, 16, 4096, QStringLiteral("the picture width"), Warnings);
    Height = Clamped<std::int64_t>(Height, 16, 4096, QStringLiteral("the picture height"), Warnings);
    // The codec takes even sizes only.
    if (Width % 2) {
        Warnings.append(QStringLiteral("the picture width %1 cannot be encoded; %2 is used instead")
                            .arg(Width)
                            .arg(Width + 1));
        ++Width;
    }
    if (Height % 2) {
        Warnings.append(QStringLiteral("the picture height %1 cannot be encoded; %2 is used instead")
                            .arg(Height)
                            .arg(Height + 1));
        ++Height;
    }
    Video.width = static_cast<int>(Width);
    Video.height = static_cast<int>(Height);

    // Rate: 1 to 120 frames a second.
    std::int64_t Interval = Stream.number("videoinfoheader", "avgtimeperframe").value_or(333'333);
    if (Interval <= 0) {
        Warnings.append(
            QStringLiteral("the frame interval %1 is no rate; 30 frames a second are used").arg(Interval));
        Interval = 333'333;
    }
    // 83,333 to 10,000,000 × 100 ns is about 120 down to 1 frame per second. This also keeps
    // FrameRateOf's interval positive.
    Interval = Clamped<std::int64_t>(Interval, 83'333, 10'000'000,
                                     QStringLiteral("the frame interval (100 ns)"), Warnings);
    const auto [Numerator, Denominator] = FrameRateOf(Interval);
    Video.frameRateNumerator = Numerator;
    Video.frameRateDenominator = Denominator;

    // Bit rate: the stream's, else the video header's.
    std::int64_t BitRate = Stream.number("streamconfig", "bitrate").value_or(0);
    if (BitRate <= 0)
        BitRate = Stream.number("videoinfoheader", "dwbitrate").value_or(Video.bitRate);
    Video.bitRate = static_cast<int>(
        Clamped<std::int64_t>(BitRate, 16'000, 50'000'000, QStringLiteral("the video bit rate"), Warnings));

    // Key frames: the spacing in 100-ns units as frames, at least one.
    if (const auto Spacing = Stream.number("videomediaprops", "maxkeyframespacing");
        Spacing && *Spacing > 0) {
        // Counted on the exact rate, so 3 s at 15 fps are 45 frames even
        // though the interval was rounded to 100 ns.
        const std::int64_t Frames = std::max<std::int64_t>(
            1, static_cast<std::int64_t>(static_cast<long double>(*Spacing) * Numerator /
                                         (static_cast<long double>(Denominator) * 10'000'000.0L)));
        // At 30000/1001 fps, 3 s (30,000,000) gives 89.91 frames, which is truncated to 89.
        Video.gopLength = static_cast<int>(Clamped<std::int64_t>(
            Frames, 1, 3000, QStringLiteral("the key-frame spacing (frames)"), Warnings));
    } else {
        // The codec's spacing for a stream with none given: every 3 s.
        Video.gopLength = std::max(1, 3 * Numerator / Denominator);
    }

    // Quality 0..100 narrows the quantisers from the coarse end: 100 keeps
    // every frame at the finest, 0 lets rate control use the whole range.
    Video.quantiserMin = 2;
    // Quality 75 gives lround(31 − 21.75) = 9. Quality 100 gives 2 and quality 0 gives 31, so only
    // quantiserMax moves.
    Video.quantiserMax = 31;
    if (const auto Quality = Stream.number("videomediaprops", "quality"); Quality && *Quality >= 0) {
        const std::int64_t Q =
            Clamped<std::int64_t>(*Quality, 0, 100, QStringLiteral("the video quality"), Warnings);
        Video.quantiserMax = static_cast<int>(std::lround(31.0 - static_cast<double>(Q) * 29.0 / 100.0));
    }
}

// Follows the same pattern as ReadVideo. The codec comes from the subtype GUID or wFormatTag, and
// the rates are fitted to what that codec accepts.
void ReadAudio(const StreamReader& Stream, asf::AsfAudioSettings& Audio, QStringList& Warnings)
{
    Audio.enabled = true;
    std::int64_t Tag = 0;
    if (const auto Subtype = Stream.text("wmmediatype", "subtype"))
        Tag = SubtypeData1(*Subtype).value_or(0);
    if (Tag == 0)
        Tag = Stream.number("waveformatex", "wFormatTag").value_or(0);
    switch (Tag) {
    case kFormatTagWMA1:
        Audio.codec = asf::AsfAudioCodec::Wma1;
        break;
    case kFormatTagMP3:
        Audio.codec = asf::AsfAudioCodec::Mp3;
        break;
    case kFormatTagWMA2:
        Audio.codec = asf::AsfAudioCodec::Wma2;
        break;
    default:
        Audio.codec = asf::AsfAudioCodec::Wma2;
        Warnings.append(
            Tag ? QStringLiteral("the audio codec 0x%1 cannot be encoded here; WMA2 is used instead")
                      .arg(Tag, 0, 16)
                : QStringLiteral("the profile names no audio codec; WMA2 is used"));
    }

    Audio.channels = static_cast<int>(
        Clamped<std::int64_t>(Stream.number("waveformatex", "nChannels").value_or(Audio.channels), 1, 2,
                              QStringLiteral("the channel count"), Warnings));

    // Clamped before the later int casts, so no out-of-range value reaches them.
    const std::int64_t Rate = std::clamp<std::int64_t>(
        Stream.number("waveformatex", "nSamplesPerSec").value_or(Audio.sampleRate), 0, 10'000'000);
    std::int64_t BitRate = Stream.number("streamconfig", "bitrate").value_or(0);
    // Without a stream bit rate, the average bytes per second × 8 is used when it is positive and
    // below 100,000,000. Otherwise the current setting is kept.
    if (BitRate <= 0) {
        const std::int64_t BytesPerSecond = Stream.number("waveformatex", "nAvgBytesPerSec").value_or(0);
        BitRate = BytesPerSecond > 0 && BytesPerSecond < 100'000'000 ? BytesPerSecond * 8 : Audio.bitRate;
    }
    BitRate = std::clamp<std::int64_t>(BitRate, 0, 100'000'000);
    if (Audio.codec == asf::AsfAudioCodec::Mp3) {
        // The sample rate is snapped first because it decides which bit-rate list applies. For
        // example, 44,100 Hz with 100,000 bit/s gives 96,000, since 96 k is 4 k away and 112 k is
        // 12 k away.
        Audio.sampleRate =
            Nearest(static_cast<int>(Rate), {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000},
                    QStringLiteral("the sample rate"), Warnings);
        // MPEG-1 layer III rates above 24 kHz, MPEG-2 below.
        const std::vector<int> Rates =
            Audio.sampleRate >= 32000
                ? std::vector<int>{32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}
                : std::vector<int>{8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
        std::vector<int> Bits;
        for (int Kbit : Rates)
            Bits.push_back(Kbit * 1000);
        Audio.bitRate =
            Nearest(static_cast<int>(BitRate), Bits, QStringLiteral("the audio bit rate"), Warnings);
    } else {
        // Other codecs take any value in range, so they are clamped rather than snapped.
        Audio.sampleRate = static_cast<int>(
            Clamped<std::int64_t>(Rate, 8000, 48000, QStringLiteral("the sample rate"), Warnings));
        Audio.bitRate = static_cast<int>(
            Clamped<std::int64_t>(BitRate, 24'000, 320'000, QStringLiteral("the audio bit rate"), Warnings));
    }
}

} // namespace

// Both streams are disabled first, so a kind the profile lacks stays off. The function returns
// false, with Error set when given, only when neither kind is present. Extra streams of a kind are
// ignored with a warning.
bool ProfileToWriterSettings(const TXML& Profile, asf::AsfWriterSettings& Settings, QStringList& Warnings,
                             QString* Error)
{
    const std::vector<TASFStreamSpan> Streams = FindStreamConfigs(Profile.Tokens);
    const TASFStreamSpan* VideoStream = nullptr;
    const TASFStreamSpan* AudioStream = nullptr;
    int VideoCount = 0, AudioCount = 0;
    for (const auto& Span : Streams) {
        // The post-increment makes the test true only for the first span of each kind, while still
        // counting every one.
        if (Span.Kind == sk_Video && VideoCount++ == 0)
            VideoStream = &Span;
        if (Span.Kind == sk_Audio && AudioCount++ == 0)
            AudioStream = &Span;
    }
    if (!VideoStream && !AudioStream) {
        if (Error)
            *Error = QStringLiteral("the profile has no video and no audio stream");
        return false;
    }
    if (VideoCount > 1)
        Warnings.append(
            QStringLiteral("the profile has %1 video streams; the first is recorded").arg(VideoCount));
    if (AudioCount > 1)
        Warnings.append(
            QStringLiteral("the profile has %1 audio streams; the first is recorded").arg(AudioCount));

    Settings.video.enabled = false;
    Settings.audio.enabled = false;
    if (VideoStream)
        ReadVideo(StreamReader(Profile.Tokens, *VideoStream), Settings.video, Warnings);
    if (AudioStream)
        ReadAudio(StreamReader(Profile.Tokens, *AudioStream), Settings.audio, Warnings);
    return true;
}

} // namespace quorvid::orvex
