// Built-in and current profiles, profile files, the component's edits and
// what a profile means for the writer.

#include "orvex/asf/AsfProfiles.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStringEncoder>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

using namespace quorvid::orvex;
namespace asf = quorvid::platform::media::asf;

namespace {

QString Fixture(const char* Name)
{
    // Fixtures are read as UTF-8; a file that fails to open is reported, and an empty string comes
    // back.
    QFile File(QStringLiteral(QUORVID_TEST_FIXTURES "/") + QLatin1String(Name));
    EXPECT_TRUE(File.open(QIODevice::ReadOnly)) << Name;
    return QString::fromUtf8(File.readAll());
}

// Parses Text, keeps both streams and reads the writer's settings.
asf::AsfWriterSettings SettingsOf(const QString& Text, QStringList* Warnings = nullptr,
                                  const TASFProfileEdits* Edits = nullptr)
{
    // RemoveStream(true, true) keeps both streams but also gives every line its stream kind, which
    // ApplyProfileEdits needs in order to find the attributes it changes.
    TASFXML Xml;
    EXPECT_TRUE(Xml.Parse(Text)) << Xml.LastError.toStdString();
    EXPECT_TRUE(Xml.RemoveStream(true, true));
    if (Edits)
        ApplyProfileEdits(Xml, *Edits);
    // What the writer gets went through the generated text.
    EXPECT_TRUE(Xml.Generate());
    // A plain TXML is enough here, because ProfileToWriterSettings reads only tokens and not
    // stream kinds.
    TXML Again;
    EXPECT_TRUE(Again.Parse(Xml.GeneratedText()));
    asf::AsfWriterSettings Settings;
    QStringList Local;
    QString Error;
    // Warnings go to the caller's list when one is given and otherwise to Local, so callers that
    // pass nothing still get a parse that can warn.
    EXPECT_TRUE(ProfileToWriterSettings(Again, Settings, Warnings ? *Warnings : Local, &Error))
        << Error.toStdString();
    return Settings;
}

// The fixture with one attribute's value replaced.
QString WithValue(const char* Attribute, const QString& Old, const QString& New)
{
    // QString::replace changes every occurrence, so an attribute holding the same old value in
    // both streams changes in both.
    QString Text = Fixture("audio_video.prx");
    const QString From = QStringLiteral("%1=\"%2\"").arg(QLatin1String(Attribute), Old);
    // Fails the test when the fixture no longer holds the old value, since the replacement would
    // otherwise silently do nothing.
    EXPECT_TRUE(Text.contains(From)) << From.toStdString();
    return Text.replace(From, QStringLiteral("%1=\"%2\"").arg(QLatin1String(Attribute), New));
}

// True when a single warning contains both strings, for example the value asked for and the value
// used instead.
bool Mentions(const QStringList& Warnings, const QString& A, const QString& B)
{
    for (const QString& W : Warnings)
        if (W.contains(A) && W.contains(B))
            return true;
    return false;
}

} // namespace

// ---------------------------------------------------------------------------
// System profiles

TEST(AsfProfilesTest, SystemProfilesKeepTheirStoredOrder)
{
    // Indices are stored in settings: a new profile only ever goes last.
    const QStringList Expected = {
        "Video 176x144 15 fps 64 kbit/s, mono sound 22 kHz 24 kbit/s",
        "Video 320x240 30 fps 350 kbit/s, stereo sound 44 kHz 64 kbit/s",
        "Video 640x480 30 fps 1 Mbit/s, stereo sound 44 kHz 128 kbit/s",
        "Video 1280x720 30 fps 3 Mbit/s, stereo sound 48 kHz 160 kbit/s",
        "Video only 640x480 30 fps 800 kbit/s",
        "Audio only stereo 44 kHz 128 kbit/s",
    };
    // Collects the names in the order ASFSystemProfiles returns them; that order is the one stored
    // in settings.
    QStringList Names;
    for (const auto& Profile : ASFSystemProfiles())
        Names.append(Profile.Name);
    EXPECT_EQ(Names, Expected);
    // ASFProfileNames gives the same names, each followed by CRLF, the last one included.
    EXPECT_EQ(ASFProfileNames(), Expected.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
}

// One system profile by index. Fields for a stream the profile lacks are zero and are not checked.
struct SystemProfileCase {
    int Index;
    bool Video;
    int Width, Height, Fps, VideoBitRate;
    bool Audio;
    int Channels, SampleRate, AudioBitRate;
};

class AsfSystemProfileTest : public ::testing::TestWithParam<SystemProfileCase> {};

TEST_P(AsfSystemProfileTest, GivesTheWriterItsStreamsWithoutChanges)
{
    const auto& Case = GetParam();
    QStringList Warnings;
    // The profile text goes through SettingsOf, so it is parsed, regenerated and parsed again
    // before the writer settings are read. A built-in profile must yield no warnings.
    const auto Settings = SettingsOf(ASFSystemProfiles().at(static_cast<size_t>(Case.Index)).Xml, &Warnings);
    EXPECT_TRUE(Warnings.isEmpty()) << Warnings.join('\n').toStdString();
    EXPECT_EQ(Settings.video.enabled, Case.Video);
    EXPECT_EQ(Settings.audio.enabled, Case.Audio);
    if (Case.Video) {
        EXPECT_EQ(Settings.video.codec, asf::AsfVideoCodec::Wmv2);
        EXPECT_EQ(Settings.video.width, Case.Width);
        EXPECT_EQ(Settings.video.height, Case.Height);
        EXPECT_EQ(Settings.video.frameRateNumerator, Case.Fps);
        EXPECT_EQ(Settings.video.frameRateDenominator, 1);
        EXPECT_EQ(Settings.video.bitRate, Case.VideoBitRate);
        EXPECT_EQ(Settings.video.gopLength, 3 * Case.Fps); // a key frame at least every 3 s
    }
    if (Case.Audio) {
        EXPECT_EQ(Settings.audio.codec, asf::AsfAudioCodec::Wma2);
        EXPECT_EQ(Settings.audio.channels, Case.Channels);
        EXPECT_EQ(Settings.audio.sampleRate, Case.SampleRate);
        EXPECT_EQ(Settings.audio.bitRate, Case.AudioBitRate);
    }
}

// Each row holds the index and the values its profile name states: for example index 3 is 1280x720
// at 30 fps and 3 Mbit/s with 48 kHz stereo at 160 kbit/s. Index 4 has no audio and index 5 has no
// video.
INSTANTIATE_TEST_SUITE_P(
    Table, AsfSystemProfileTest,
    ::testing::Values(SystemProfileCase{0, true, 176, 144, 15, 64'000, true, 1, 22'050, 24'000},
                      SystemProfileCase{1, true, 320, 240, 30, 350'000, true, 2, 44'100, 64'000},
                      SystemProfileCase{2, true, 640, 480, 30, 1'000'000, true, 2, 44'100, 128'000},
                      SystemProfileCase{3, true, 1280, 720, 30, 3'000'000, true, 2, 48'000, 160'000},
                      SystemProfileCase{4, true, 640, 480, 30, 800'000, false, 0, 0, 0},
                      SystemProfileCase{5, false, 0, 0, 0, 0, true, 2, 44'100, 128'000}));

TEST(AsfProfilesTest, CurrentProfileFollowsTheSource)
{
    struct Case {
        int Width, Height;
        std::int64_t Interval;
        int Numerator, Denominator;
    };
    // The expected rates fit intervals in units of 100 ns: 10'000'000 / 333'333 rounds to 30,
    // 400'000 gives 25, and 333'667 is expected as the exact 30000/1001. An interval of 0 is
    // expected to give 30/1.
    for (const Case C :
         {Case{640, 480, 333'333, 30, 1}, Case{720, 576, 400'000, 25, 1},
          Case{720, 480, 333'667, 30'000, 1001}, Case{320, 240, 0, 30, 1}, Case{1280, 720, 666'667, 15, 1}}) {
        QStringList Warnings;
        const auto Settings = SettingsOf(BuildCurrentProfile(C.Width, C.Height, C.Interval), &Warnings);
        EXPECT_TRUE(Warnings.isEmpty()) << Warnings.join('\n').toStdString();
        EXPECT_EQ(Settings.video.codec, asf::AsfVideoCodec::Wmv2);
        EXPECT_EQ(Settings.video.width, C.Width);
        EXPECT_EQ(Settings.video.height, C.Height);
        EXPECT_EQ(Settings.video.frameRateNumerator, C.Numerator) << C.Interval;
        EXPECT_EQ(Settings.video.frameRateDenominator, C.Denominator) << C.Interval;
        EXPECT_TRUE(Settings.audio.enabled);
        EXPECT_EQ(Settings.audio.codec, asf::AsfAudioCodec::Wma2);
    }
    // The fourth argument false is expected to leave the audio stream out of the generated
    // profile.
    const auto VideoOnly = SettingsOf(BuildCurrentProfile(320, 240, 333'333, false));
    EXPECT_TRUE(VideoOnly.video.enabled);
    EXPECT_FALSE(VideoOnly.audio.enabled);
}

// ---------------------------------------------------------------------------
// Codecs and values the encoders cannot take

struct CodecCase {
    // The attribute, the value it replaces in the fixture and the value put in its place.
    const char* Attribute;
    const char* Old;
    const char* New;
    // Each case checks one stream's codec; the other codec field is -1, and that stream is not
    // checked.
    int VideoCodec; // AsfVideoCodec, or -1 when the case is about audio
    int AudioCodec;
    // Whether replacing the subtype must produce at least one warning.
    bool Warns;
};

class AsfProfileCodecTest : public ::testing::TestWithParam<CodecCase> {};

TEST_P(AsfProfileCodecTest, CodecComesFromTheSubtype)
{
    const auto& Case = GetParam();
    QStringList Warnings;
    const auto Settings =
        SettingsOf(WithValue(Case.Attribute, QLatin1String(Case.Old), QLatin1String(Case.New)), &Warnings);
    // Only the stream that the row is about is checked; the other keeps the fixture's codec.
    if (Case.VideoCodec >= 0) {
        EXPECT_EQ(static_cast<int>(Settings.video.codec), Case.VideoCodec);
    }
    if (Case.AudioCodec >= 0) {
        EXPECT_EQ(static_cast<int>(Settings.audio.codec), Case.AudioCodec);
    }
    EXPECT_EQ(!Warnings.isEmpty(), Case.Warns) << Warnings.join('\n').toStdString();
}

// The subtypes that the fixture's video and audio streams carry, which each row replaces.
constexpr const char* kWmv2Guid = "{32564D57-0000-0010-8000-00AA00389B71}";
constexpr const char* kWma2Guid = "{00000161-0000-0010-8000-00AA00389B71}";

// The rows expect recognised subtypes to map without a warning, and GUIDs to match in any letter
// case (the third row). An unrecognised GUID is expected to keep the default codec with a warning.
// Text that is not a GUID falls back without a warning.
INSTANTIATE_TEST_SUITE_P(
    Subtypes, AsfProfileCodecTest,
    ::testing::Values(CodecCase{"subtype", kWmv2Guid, "{31564D57-0000-0010-8000-00AA00389B71}",
                                int(asf::AsfVideoCodec::Wmv1), -1, false},
                      CodecCase{"subtype", kWmv2Guid, "{3334504D-0000-0010-8000-00AA00389B71}",
                                int(asf::AsfVideoCodec::Msmpeg4v3), -1, false},
                      CodecCase{"subtype", kWmv2Guid, "{32766d77-0000-0010-8000-00aa00389b71}",
                                int(asf::AsfVideoCodec::Wmv2), -1, false},
                      CodecCase{"subtype", kWmv2Guid, "{33564D57-0000-0010-8000-00AA00389B71}",
                                int(asf::AsfVideoCodec::Wmv2), -1, true},
                      CodecCase{"subtype", kWmv2Guid, "not a guid", int(asf::AsfVideoCodec::Wmv2), -1,
                                false}, // biCompression WMV2
                      CodecCase{"subtype", kWma2Guid, "{00000160-0000-0010-8000-00AA00389B71}", -1,
                                int(asf::AsfAudioCodec::Wma1), false},
                      CodecCase{"subtype", kWma2Guid, "{00000055-0000-0010-8000-00AA00389B71}", -1,
                                int(asf::AsfAudioCodec::Mp3), false},
                      CodecCase{"subtype", kWma2Guid, "{00000162-0000-0010-8000-00AA00389B71}", -1,
                                int(asf::AsfAudioCodec::Wma2), true}));

TEST(AsfProfilesTest, ValuesTheEncodersCannotTakeMoveToTheNearestWithAWarning)
{
    struct Case {
        const char* Attribute;
        const char* Old;
        const char* New;
        const char* Named; // the value used instead, named beside the one asked for
    };
    // Each row pairs a value that the encoders cannot take with the value expected in the warning
    // instead. An odd width goes to the next even one (641 to 642), a height of 7 rises to 16,
    // 9000 falls to 4096, 96000 Hz falls to 48000, and 6 channels become 2 while 0 becomes 1.
    const Case Cases[] = {
        {"biwidth", "320", "641", "642"},      {"biheight", "240", "7", "16"},
        {"biwidth", "320", "9000", "4096"},    {"nSamplesPerSec", "44100", "96000", "48000"},
        {"nChannels", "2", "6", "2"},          {"nChannels", "2", "0", "1"},
        {"bitrate", "64000", "8000", "24000"}, {"quality", "75", "250", "100"},
    };
    for (const Case& C : Cases) {
        QStringList Warnings;
        const auto Settings =
            SettingsOf(WithValue(C.Attribute, QLatin1String(C.Old), QLatin1String(C.New)), &Warnings);
        // Only the warning is checked, because the clamped value may differ between the stream the
        // attribute belongs to and the other.
        EXPECT_TRUE(Mentions(Warnings, QLatin1String(C.New), QLatin1String(C.Named)))
            << C.Attribute << "=" << C.New << ": " << Warnings.join('\n').toStdString();
        (void)Settings;
    }
    // An MP3 stream takes the nearest of the rates and bit rates MPEG audio has.
    QString Mp3 = WithValue("subtype", QLatin1String(kWma2Guid),
                            QStringLiteral("{00000055-0000-0010-8000-00AA00389B71}"));
    // The MP3 stream's rate and bit rate are moved off the allowed values, so that each is
    // expected to snap to its nearest allowed value: 44000 to 44100 and 70000 to 64000.
    Mp3.replace(QStringLiteral("nSamplesPerSec=\"44100\""), QStringLiteral("nSamplesPerSec=\"44000\""));
    Mp3.replace(QStringLiteral("bitrate=\"64000\""), QStringLiteral("bitrate=\"70000\""));
    QStringList Warnings;
    const auto Settings = SettingsOf(Mp3, &Warnings);
    EXPECT_EQ(Settings.audio.sampleRate, 44'100);
    EXPECT_EQ(Settings.audio.bitRate, 64'000);
    EXPECT_TRUE(Mentions(Warnings, QStringLiteral("44000"), QStringLiteral("44100")));
    EXPECT_TRUE(Mentions(Warnings, QStringLiteral("70000"), QStringLiteral("64000")));
}

TEST(AsfProfilesTest, KeyFrameSpacingAndQualityBecomeGopAndQuantisers)
{
    struct Case {
        const char* Spacing;
        const char* Quality;
        int Gop;
        int QuantiserMax;
    };
    // Spacing is in the same 100 ns units and the fixture runs at 30 fps: 10'000'000 is 1 s, so
    // GOP 30, and 5'000'000 is 0.5 s, so GOP 15. A spacing of 1 still gives a GOP of 1. The
    // quality pairs lie on 31 − 29·quality/100, rounded: 75 gives 9.25, so 9, and 50 gives 16.5,
    // so 17.
    for (const Case C : {Case{"10000000", "0", 30, 31}, Case{"30000000", "75", 90, 9}, Case{"1", "100", 1, 2},
                         Case{"5000000", "50", 15, 17}}) {
        // The fixture's spacing is 30000000 and its quality 75. Both are rewritten in each round.
        QString Text = WithValue("maxkeyframespacing", QStringLiteral("30000000"), QLatin1String(C.Spacing));
        Text.replace(QStringLiteral("quality=\"75\""),
                     QStringLiteral("quality=\"%1\"").arg(QLatin1String(C.Quality)));
        const auto Settings = SettingsOf(Text);
        EXPECT_EQ(Settings.video.gopLength, C.Gop) << C.Spacing;
        EXPECT_EQ(Settings.video.quantiserMin, 2);
        EXPECT_EQ(Settings.video.quantiserMax, C.QuantiserMax) << C.Quality;
    }
}

TEST(AsfProfilesTest, AProfileWithoutStreamsIsRefused)
{
    TXML Xml;
    // The only streamconfig has a name but no major type or media type, so the conversion finds no
    // stream it can use.
    ASSERT_TRUE(Xml.Parse(QStringLiteral("<profile><streamconfig streamname=\"audio\"/></profile>")));
    asf::AsfWriterSettings Settings;
    QStringList Warnings;
    QString Error;
    EXPECT_FALSE(ProfileToWriterSettings(Xml, Settings, Warnings, &Error));
    // A refusal must say why, through Error.
    EXPECT_FALSE(Error.isEmpty());
}

// ---------------------------------------------------------------------------
// The component's edits

TEST(AsfProfilesTest, EditsReachTheirStreamsOnly)
{
    struct Case {
        const char* Name;
        TASFProfileEdits Edits;
        int Width, Height, VideoBitRate, Channels, AudioBitRate, Gop, QuantiserMax;
    };
    // Each row applies one set of edits to the two-stream fixture. The first row gives the
    // fixture's own values. Edits expected to be ignored leave those values: a width of -1 even
    // with a height, 3 channels, and negative bit rates. Quality 100 with a spacing of 10'000'000
    // is expected to give quantiser 2 and a GOP of 30.
    const Case Cases[] = {
        {"nothing", {}, 320, 240, 350'000, 2, 64'000, 90, 9},
        {"width -1 with a height",
         {.VideoWidth = -1, .VideoHeight = 100},
         320,
         240,
         350'000,
         2,
         64'000,
         90,
         9},
        {"size", {.VideoWidth = 640, .VideoHeight = 360}, 640, 360, 350'000, 2, 64'000, 90, 9},
        {"channels 1", {.AudioChannels = 1}, 320, 240, 350'000, 1, 64'000, 90, 9},
        {"channels 2", {.AudioChannels = 2}, 320, 240, 350'000, 2, 64'000, 90, 9},
        {"channels 3 ignored", {.AudioChannels = 3}, 320, 240, 350'000, 2, 64'000, 90, 9},
        {"bit rates",
         {.AudioBitRate = 128'000, .VideoBitRate = 1'000'000},
         320,
         240,
         1'000'000,
         2,
         128'000,
         90,
         9},
        {"negative bit rates ignored",
         {.AudioBitRate = -5, .VideoBitRate = -7},
         320,
         240,
         350'000,
         2,
         64'000,
         90,
         9},
        {"quality and spacing",
         {.VideoQuality = 100, .VideoMaxKeyFrameSpacing = 10'000'000},
         320,
         240,
         350'000,
         2,
         64'000,
         30,
         2},
    };
    for (const Case& C : Cases) {
        const auto Settings = SettingsOf(Fixture("audio_video.prx"), nullptr, &C.Edits);
        EXPECT_EQ(Settings.video.width, C.Width) << C.Name;
        EXPECT_EQ(Settings.video.height, C.Height) << C.Name;
        EXPECT_EQ(Settings.video.bitRate, C.VideoBitRate) << C.Name;
        EXPECT_EQ(Settings.audio.channels, C.Channels) << C.Name;
        EXPECT_EQ(Settings.audio.bitRate, C.AudioBitRate) << C.Name;
        EXPECT_EQ(Settings.video.gopLength, C.Gop) << C.Name;
        EXPECT_EQ(Settings.video.quantiserMax, C.QuantiserMax) << C.Name;
    }
}

TEST(AsfProfilesTest, EditsOnAStreamThatWasRemovedChangeNothing)
{
    TASFXML Xml;
    ASSERT_TRUE(Xml.Parse(Fixture("audio_video.prx")));
    // Only the video stream is kept, so the audio edits below have no line of their kind to
    // change.
    ASSERT_TRUE(Xml.RemoveStream(true, false));
    TASFProfileEdits Edits;
    Edits.AudioChannels = 1;
    Edits.AudioBitRate = 96'000;
    // ApplyProfileEdits returns how many attributes it changed. Zero here means the audio edits
    // found nothing to change.
    EXPECT_EQ(ApplyProfileEdits(Xml, Edits), 0);
}

// ---------------------------------------------------------------------------
// Profile files

namespace {

QByteArray Encoded(const QString& Text, QStringConverter::Encoding Encoding, bool Mark)
{
    // With WriteBom the encoder puts a byte order mark before the text; the default flag writes
    // none.
    QStringEncoder Encoder(Encoding,
                           Mark ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
    return Encoder.encode(Text);
}

// File is closed when it goes out of scope on return, so the bytes are on disk before
// LoadProfileFile reads them.
std::string WriteFile(const quorvid::test::TempDir& Dir, const char* Name, const QByteArray& Bytes)
{
    const std::string Path = (Dir.path() / Name).string();
    QFile File(QString::fromStdString(Path));
    EXPECT_TRUE(File.open(QIODevice::WriteOnly));
    File.write(Bytes);
    return Path;
}

} // namespace

TEST(AsfProfilesTest, ProfileFilesReadInUtf16AndUtf8)
{
    quorvid::test::TempDir Dir;
    // The replacement adds non-ASCII characters, so a wrong guess at the encoding changes the
    // parsed values and the comparison catches it.
    const QString Text =
        Fixture("audio_video.prx").replace(QStringLiteral("Two streams"), QStringLiteral("Zwei Ströme"));
    TXML Expected;
    ASSERT_TRUE(Expected.Parse(Text));
    struct Case {
        const char* Name;
        QByteArray Bytes;
    };
    // The cases cover UTF-16 in both byte orders, with and without a byte order mark. They also
    // cover a UTF-16 text ending in a NUL character, and UTF-8 with and without a mark.
    const Case Cases[] = {
        {"utf16le-bom.prx", Encoded(Text, QStringConverter::Utf16LE, true)},
        {"utf16le.prx", Encoded(Text, QStringConverter::Utf16LE, false)},
        {"utf16be-bom.prx", Encoded(Text, QStringConverter::Utf16BE, true)},
        {"utf16le-terminated.prx", Encoded(Text, QStringConverter::Utf16LE, true) + QByteArray(2, '\0')},
        {"utf8.prx", Encoded(Text, QStringConverter::Utf8, false)},
        {"utf8-bom.prx", Encoded(Text, QStringConverter::Utf8, true)},
    };
    for (const Case& C : Cases) {
        QString Read, Error;
        ASSERT_TRUE(LoadProfileFile(QString::fromStdString(WriteFile(Dir, C.Name, C.Bytes)), Read, &Error))
            << C.Name << ": " << Error.toStdString();
        TXML Xml;
        ASSERT_TRUE(Xml.Parse(Read)) << C.Name;
        // Tokens are compared rather than text, so line layout does not matter, only the elements
        // and decoded values.
        EXPECT_EQ(Xml.Tokens, Expected.Tokens) << C.Name;
    }
}

TEST(AsfProfilesTest, HostileProfileFilesAreRefused)
{
    quorvid::test::TempDir Dir;
    const QByteArray Utf16 = Encoded(Fixture("audio_video.prx"), QStringConverter::Utf16LE, true);
    // A lone surrogate unit is appended after a valid UTF-16 text, so only the decoder can notice
    // it.
    QByteArray LoneSurrogate = Encoded(QStringLiteral("<a/>"), QStringConverter::Utf16LE, true);
    LoneSurrogate.append("\x00\xD8", 2);
    struct Case {
        const char* Name;
        QByteArray Bytes;
    };
    // The cases are: UTF-16 cut to an odd byte count, invalid and overlong UTF-8, a lone
    // surrogate, an embedded NUL (the explicit length 20 keeps it in the array), and an empty
    // file.
    const Case Cases[] = {
        {"odd.prx", Utf16.left(Utf16.size() - 1)},
        {"bad-utf8.prx", QByteArray("<profile name=\"\xC3\x28\"/>")},
        {"overlong-utf8.prx", QByteArray("<p a=\"\xC0\xBC\"/>")},
        {"surrogate.prx", LoneSurrogate},
        {"nul.prx", QByteArray("<profile\0 name=\"x\"/>", 20)},
        {"empty.prx", QByteArray()},
    };
    for (const Case& C : Cases) {
        QString Read = QStringLiteral("untouched"), Error;
        EXPECT_FALSE(LoadProfileFile(QString::fromStdString(WriteFile(Dir, C.Name, C.Bytes)), Read, &Error))
            << C.Name;
        // On refusal the output string must keep what the caller had; it is not cleared or partly
        // filled.
        EXPECT_EQ(Read, QStringLiteral("untouched")) << C.Name;
        EXPECT_FALSE(Error.isEmpty()) << C.Name;
    }

    // A folder, a missing file and 100 MiB (sparse, so it costs no disk).
    const std::string Huge = (Dir.path() / "huge.prx").string();
    // The file is grown with ftruncate and nothing is written, so its size is 100 MiB while it
    // takes up almost no space.
    const int Fd = ::open(Huge.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(Fd, 0);
    ASSERT_EQ(::ftruncate(Fd, 100LL * 1024 * 1024), 0);
    ::close(Fd);
    // A folder, a path that does not exist and the oversized file must each be refused with a
    // message.
    for (const std::string& Path : {Dir.path().string(), (Dir.path() / "missing.prx").string(), Huge}) {
        QString Read, Error;
        EXPECT_FALSE(LoadProfileFile(QString::fromStdString(Path), Read, &Error)) << Path;
        EXPECT_FALSE(Error.isEmpty()) << Path;
    }
}
