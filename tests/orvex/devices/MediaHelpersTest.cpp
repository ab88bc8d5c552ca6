/*
 * Unit tests pin the media helpers: image-size and format-kind classification, GUID and
 * format-name parsing, speaker volume and balance conversion, name tables, text lists, file names
 * and sizes, UTF-8 conversion, and pin and filter searches on a graph. Table-driven tests loop
 * over Case arrays and stream each row's inputs into its failure message. Process-wide hooks, the
 * mixer opener and the device log hook, are set for one test and reset to empty before it ends, so
 * later tests see the defaults. The graph tests build small in-memory fakes of pins, filters and
 * graphs that link to each other by weak pointers, so only the test's own shared pointers decide
 * what stays alive.
 */
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <map>

#include "orvex/devices/MediaHelpers.h"
#include "tests/support/TempDir.h"

using namespace quorvid::orvex;
namespace media = quorvid::platform::media;

// --- media types -------------------------------------------------------------------

TEST(MediaHelpers, ImageSizeIsExactOrZeroForHostileSizes)
{
    // The expected size is 64-bit so the 1 GiB case fits; every rejected size is expected as 0
    // rather than as a wrapped or truncated value.
    struct Case {
        std::int32_t width, height;
        std::uint16_t bits;
        std::int64_t expected;
    };
    // Worked rows: 321 pixels at 24 bits is 963 bytes, padded to 964; 7 pixels at 4 bits is 28
    // bits, rounded up to a 4-byte row, times 3 rows gives 12; 32768 squared at 8 bits is 2^30
    // bytes, and 16 bits doubles that past the limit; 46341 squared is 2147488281, just above
    // INT_MAX.
    const Case cases[] = {
        {320, 240, 24, 320 * 3 * 240},
        {321, 240, 24, 964 * 240},      // rows padded to 4 bytes
        {320, -240, 32, 320 * 4 * 240}, // top-down
        {1, 1, 1, 4},
        {7, 3, 4, 4 * 3},
        {32768, 32768, 8, std::int64_t(32768) * 32768}, // 1 GiB: the largest accepted
        {32768, 32768, 16, 0},                          // above 1 GiB
        {65536, 65536, 32, 0},                          // would wrap to 0 in 32 bits
        {46341, 46341, 8, 0},                           // would overflow a 32-bit product
        {640, INT_MIN, 24, 0},                          // |INT_MIN| does not fit
        {INT_MAX, 1, 32, 0},
        {-640, 480, 24, 0},
        {640, 0, 24, 0},
        {0, 480, 24, 0},
        {640, 480, 0, 0},
        {640, 480, 65535, 0},
    };
    for (const auto& c : cases) {
        BitmapInfoHeader header;
        header.width = c.width;
        header.height = c.height;
        header.bitCount = c.bits;
        EXPECT_EQ(ImageSizeOf(&header), c.expected) << c.width << "x" << c.height << "x" << c.bits;
    }
    // A null header also gives 0.
    EXPECT_EQ(ImageSizeOf(nullptr), 0);
}

TEST(MediaHelpers, FormatKindsByMajorAndFormatType)
{
    struct Case {
        Guid major, format;
        int kind;
    };
    // Kinds come from the pair of major and format type: a format under the wrong major type
    // (DvInfo under Video, VideoInfo under Interleaved) falls back to 8, MPEGVideo counts as 3
    // under both Video and Stream, and any other format under Stream gives 6.
    const Case cases[] = {
        {media::MEDIATYPE_Video, media::FORMAT_VideoInfo, 0},
        {media::MEDIATYPE_Video, media::FORMAT_VideoInfo2, 1},
        {media::MEDIATYPE_Interleaved, media::FORMAT_DvInfo, 2},
        {media::MEDIATYPE_Video, media::FORMAT_MPEGVideo, 3},
        {media::MEDIATYPE_Stream, media::FORMAT_MPEGVideo, 3},
        {media::MEDIATYPE_Stream, media::FORMAT_MPEG2Video, 4},
        {media::MEDIATYPE_Stream, media::FORMAT_MPEGStreams, 5},
        {media::MEDIATYPE_Stream, media::FORMAT_None, 6},
        {media::MEDIATYPE_Stream, media::FORMAT_WaveFormatEx, 6},
        {media::MEDIATYPE_Audio, media::FORMAT_WaveFormatEx, 7},
        {media::MEDIATYPE_Audio, media::FORMAT_None, 8},
        {media::MEDIATYPE_Video, media::FORMAT_DvInfo, 8},
        {media::MEDIATYPE_Interleaved, media::FORMAT_VideoInfo, 8},
    };
    for (const auto& c : cases) {
        MediaType type;
        type.majorType = c.major;
        type.formatType = c.format;
        EXPECT_EQ(FormatKindOf(&type), c.kind) << media::GuidToText(c.major) << media::GuidToText(c.format);
    }
    // A null type gives the same fallback kind, 8.
    EXPECT_EQ(FormatKindOf(nullptr), 8);
}

TEST(MediaHelpers, SubtypeNames)
{
    EXPECT_EQ(SubtypeName(media::GuidToText(media::MEDIASUBTYPE_RGB24)), "RGB24");
    EXPECT_EQ(SubtypeName(media::GuidToText(media::MEDIASUBTYPE_RGB565)), "RGB565");
    // Literal GUID text is accepted as well as text made by GuidToText.
    EXPECT_EQ(SubtypeName("{E436EB7F-524F-11CE-9F53-0020AF0BA770}"), "RGB");
    EXPECT_EQ(SubtypeName(media::GuidToText(media::MEDIASUBTYPE_YUY2)), "YUY2");
    EXPECT_EQ(SubtypeName(media::GuidToText(media::MEDIASUBTYPE_MPEG2_VIDEO)), "MPEG2");
    EXPECT_EQ(SubtypeName(media::GuidToText(media::MEDIASUBTYPE_ARGB32)), "ARGB32");
    // Truncated or brace-less text yields an empty name rather than a partial one.
    EXPECT_EQ(SubtypeName("{E436EB7D-5"), "") << "10 characters";
    EXPECT_EQ(SubtypeName("E436EB7D-524F-11CE-9F53-0020AF0BA770"), "");
    // For PCM the name comes back as four question marks, so non-printable bytes never reach the
    // text.
    EXPECT_EQ(SubtypeName(media::GuidToText(media::MEDIASUBTYPE_PCM)), "????") << "no control bytes";
    EXPECT_EQ(FourCCOf(media::MEDIASUBTYPE_YUY2), media::MakeFourCC('Y', 'U', 'Y', '2'));
    EXPECT_EQ(FourCCText(media::MakeFourCC('M', 'J', 'P', 'G')), "MJPG");

    Guid value;
    // Spaces before and after the braces are accepted.
    EXPECT_TRUE(TextToGuid("  {E436EB7D-524F-11CE-9F53-0020AF0BA770} ", value));
    EXPECT_TRUE(SameGuid(value, media::MEDIASUBTYPE_RGB24));
    // Trailing junk fails the parse, and the next check shows value is reset to an all-zero Guid
    // rather than keeping the RGB24 result from the line above.
    EXPECT_FALSE(TextToGuid("{E436EB7D-524F-11CE-9F53-0020AF0BA770}x", value));
    EXPECT_TRUE(SameGuid(value, Guid{}));
}

TEST(MediaHelpers, FormatNamesToCompression)
{
    struct Case {
        const char* name;
        bool known;
        std::uint32_t compression;
        int bits;
    };
    // Names are case-sensitive and must be a known prefix plus an allowed depth: "RGB7", "RGB 24",
    // "RGB-8", a bare prefix and an over-long number are all rejected. RGB565 maps to BI_BITFIELDS
    // while RGB555 stays BI_RGB.
    const Case cases[] = {
        {"RGB24", true, media::BI_RGB, 24},
        {"RGB8", true, media::BI_RGB, 8},
        {"BITF16", true, media::BI_BITFIELDS, 16},
        {"RGB565", true, media::BI_BITFIELDS, 16},
        {"RGB555", true, media::BI_RGB, 16},
        {"RLE8", true, media::BI_RLE8, 8},
        {"RLE4", true, media::BI_RLE4, 4},
        {"YUY2", true, media::MakeFourCC('Y', 'U', 'Y', '2'), 16},
        {"I420", true, media::MakeFourCC('I', '4', '2', '0'), 12},
        {"YVU9", true, media::MakeFourCC('Y', 'U', 'V', '9'), 9},
        {"RGB", false, 0, 0},
        {"BITF", false, 0, 0},
        {"RGB24x", false, 0, 0},
        {"RGB-8", false, 0, 0},
        {"RGB 24", false, 0, 0},
        {"RGB99999999999", false, 0, 0},
        {"RGB7", false, 0, 0},
        {"rgb24", false, 0, 0},
        {"", false, 0, 0},
        {"H264", false, 0, 0},
    };
    for (const auto& c : cases) {
        // Sentinels that no valid mapping produces, so the else branch can prove a failed lookup
        // leaves both outputs untouched.
        std::uint32_t compression = 0xDEAD;
        int bits = -7;
        EXPECT_EQ(FormatNameToCompression(c.name, compression, bits), c.known) << c.name;
        if (c.known) {
            EXPECT_EQ(compression, c.compression) << c.name;
            EXPECT_EQ(bits, c.bits) << c.name;
        } else {
            EXPECT_EQ(compression, 0xDEADu) << "untouched: " << c.name;
            EXPECT_EQ(bits, -7) << c.name;
        }
    }
    // The test pins these three mappings: 1 to 1, 2 to -1 and 3 to 0.
    EXPECT_EQ(AviMasterStreamOf(1), 1);
    EXPECT_EQ(AviMasterStreamOf(2), -1);
    EXPECT_EQ(AviMasterStreamOf(3), 0);
}

// --- mixer ---------------------------------------------------------------------------

TEST(MediaHelpers, BalanceRoundTripsAtTheCentreAndTheLimits)
{
    struct Case {
        int volume, balance, left, right;
    };
    // Balance runs from -32768 to 32767 and each level from 0 to 65535. The half-way rows pin the
    // rounding: 40000 at balance -16384 gives right 20001, at +16384 gives left 19999, and
    // converting those levels back must return exactly the starting balance.
    const Case cases[] = {
        {50000, 0, 50000, 50000},  // centred: equal levels, no drift
        {65535, 0, 65535, 65535},  // never above the mixer's range
        {60000, -32768, 60000, 0}, // full left
        {60000, 32767, 0, 60000},  // full right
        {65535, -32768, 65535, 0},     {65535, 32767, 0, 65535},     {0, 0, 0, 0},
        {40000, -16384, 40000, 20001}, {40000, 16384, 19999, 40000},
    };
    for (const auto& c : cases) {
        int left = -1, right = -1;
        SpeakerLevelsOf(c.volume, c.balance, left, right);
        EXPECT_EQ(left, c.left) << c.volume << "/" << c.balance;
        EXPECT_EQ(right, c.right) << c.volume << "/" << c.balance;
        // Outputs start at values the conversion has to overwrite.
        int volume = -1, balance = 1;
        VolumeAndBalanceOf(left, right, volume, balance);
        EXPECT_EQ(volume, c.volume) << c.volume << "/" << c.balance;
        // At volume 0 both levels are 0, so no balance can be recovered and it is not checked.
        if (c.volume > 0) {
            EXPECT_EQ(balance, c.balance) << c.volume << "/" << c.balance;
        }
    }
    // Out-of-range requests are clamped, not wrapped.
    int left = 0, right = 0;
    // Volume above 65535 and balance below -32768 clamp to full volume on the left only, rather
    // than wrapping to a small or right-side value.
    SpeakerLevelsOf(70000, -40000, left, right);
    EXPECT_EQ(left, 65535);
    EXPECT_EQ(right, 0);
    // Repeated save and load cycles never drift.
    int volume = 50000, balance = 0;
    // Ten conversions each way must return the exact starting pair, so stored settings cannot
    // creep over repeated saves and loads.
    for (int i = 0; i < 10; ++i) {
        SpeakerLevelsOf(volume, balance, left, right);
        VolumeAndBalanceOf(left, right, volume, balance);
    }
    EXPECT_EQ(volume, 50000);
    EXPECT_EQ(balance, 0);
}

namespace {

// A mixer whose levels and mute flags live in a State owned by the test, so the test can inspect
// writes after the helper has dropped the mixer object.
struct FakeMixer : TMixerDevice {
    struct State {
        std::map<std::string, std::pair<int, int>> levels;
        std::map<std::string, bool> muted;
        bool speakers = true;
    };
    explicit FakeMixer(State& S) : state(S) {}
    // An empty line name stands for a mixer with no speaker line; the test sets speakers to false
    // to make both speaker calls fail.
    std::string SpeakerLine() const override { return state.speakers ? "Master" : ""; }
    bool GetLevels(const std::string& Line, int& Left, int& Right) const override
    {
        auto found = state.levels.find(Line);
        if (found == state.levels.end())
            return false;
        Left = found->second.first;
        Right = found->second.second;
        return true;
    }
    bool SetLevels(const std::string& Line, int Left, int Right) override
    {
        if (Left < 0 || Left > 65535 || Right < 0 || Right > 65535)
            return false; // what a card does with values outside its range
        state.levels[Line] = {Left, Right};
        return true;
    }
    bool SetMute(const std::string& Line, bool Mute) override
    {
        // Only the "Capture" line can be muted, which lets the test check that a refused mute
        // reaches the caller as false.
        if (Line != "Capture")
            return false;
        state.muted[Line] = Mute;
        return true;
    }
    // A reference, so State must outlive every FakeMixer; the opener lambda below captures the
    // test's state by reference.
    State& state;
};

} // namespace

TEST(MediaHelpers, SpeakerVolumeThroughTheMixer)
{
    FakeMixer::State state;
    // The opener is asked by mixer id; only mixer 0 exists, so any other id gets nullptr.
    SetMixerOpener([&](int Id) -> std::unique_ptr<TMixerDevice> {
        if (Id != 0)
            return nullptr;
        return std::make_unique<FakeMixer>(state);
    });
    // Each pair is written and read back through the fake mixer's stored levels, covering centre,
    // full left and full right.
    for (const auto& [volume, balance] :
         {std::pair{65535, 0}, std::pair{60000, -32768}, std::pair{12345, 32767}}) {
        ASSERT_TRUE(SetSpeakerVolume(volume, balance));
        int readVolume = -1, readBalance = -1;
        ASSERT_TRUE(GetSpeakerVolume(readVolume, readBalance));
        EXPECT_EQ(readVolume, volume);
        EXPECT_EQ(readBalance, balance);
    }
    EXPECT_TRUE(SetMixerMute(0, "Capture", true));
    EXPECT_TRUE(state.muted["Capture"]);
    EXPECT_FALSE(SetMixerMute(0, "Nothing", true));
    // Id 3 makes the opener return nullptr, and the call reports failure instead of crashing.
    EXPECT_FALSE(SetMixerMute(3, "Capture", true)) << "no such mixer";
    state.speakers = false;
    int volume = 0, balance = 0;
    EXPECT_FALSE(GetSpeakerVolume(volume, balance));
    EXPECT_FALSE(SetSpeakerVolume(1000, 0));
    // Resets the process-wide opener so later tests cannot reach this test's state after it is
    // gone.
    SetMixerOpener({});
}

// --- name tables ----------------------------------------------------------------------

TEST(MediaHelpers, DvModesStandardsAndLocations)
{
    // Commands 0 to 15 map to modes; 16 and -1 fall outside and give 0.
    EXPECT_EQ(DVCommandToMode(0), 4296);
    EXPECT_EQ(DVCommandToMode(7), 4904);
    EXPECT_EQ(DVCommandToMode(15), 5032);
    EXPECT_EQ(DVCommandToMode(16), 0);
    EXPECT_EQ(DVCommandToMode(-1), 0);
    EXPECT_EQ(DVModeName(0), "not in VCR mode");
    EXPECT_EQ(DVModeName(4904), "record freeze");
    // A mode value with no entry in the table is reported as "not supported".
    EXPECT_EQ(DVModeName(4306), "not supported");

    EXPECT_EQ(AnalogStandardFromName("PAL B"), 0x10u);
    EXPECT_EQ(AnalogStandardFromName("PAL G"), 0x40u);
    EXPECT_EQ(AnalogStandardFromName("SECAM L1"), 0x80000u);
    std::vector<std::string> log;
    // Records each logged line, joining colour and message so the check below covers both.
    SetDeviceLogHook([&](char, std::string_view Colour, std::string_view Message) {
        log.push_back(std::string(Colour) + std::string(Message));
    });
    // Lookup is case-sensitive; an unknown name logs one error and returns 0x1.
    EXPECT_EQ(AnalogStandardFromName("pal b"), 0x1u) << "case-sensitive; unknown gives NTSC M";
    // Cleared before the comparison, so the hook no longer refers to this test's local log.
    SetDeviceLogHook({});
    EXPECT_EQ(log, std::vector<std::string>{"\\cf4 ERROR: invalid tv format"});
    // A PAL B/G card lists both; PAL G sits at the end of the table.
    EXPECT_EQ(AnalogStandardNames(0x10 + 0x40), "PAL B\r\nPAL G\r\n");
    // Names come out in table order, not bit order: 0x40 is listed after 0x100000. Each name ends
    // with CRLF, and bit 0x8 has no name, so alone it yields an empty string.
    EXPECT_EQ(AnalogStandardNames(0x1 | 0x100000 | 0x40), "NTSC M\r\nPAL N COMBO\r\nPAL G\r\n");
    EXPECT_EQ(AnalogStandardNames(0x8), "");
    // With all 32 bits set, exactly 20 names are listed.
    EXPECT_EQ(LineCount(AnalogStandardNames(0xFFFFFFFF)), 20);

    EXPECT_EQ(FilterLocationName(tpf_VideoSource), "video source");
    EXPECT_EQ(FilterLocationName(tpf_AudioRecording), "audio capture");
    // An index with no name gives an empty string.
    EXPECT_EQ(FilterLocationName(6), "");
    // The test pins 49 to 99990049.
    EXPECT_EQ(AlternateTuningSpace(49), 99990049);
}

// --- text lists and file names ----------------------------------------------------------

TEST(MediaHelpers, TextLists)
{
    const std::string text = "One\r\nTwo\nthree\r\n";
    // Both CRLF and a bare LF end a line, and a final line ending adds no empty item.
    EXPECT_EQ(LineCount(text), 3);
    EXPECT_EQ(LineCount(""), 0);
    // Lookup ignores case and returns the zero-based index, or -1 when absent.
    EXPECT_EQ(IndexInTextList(text, "THREE"), 2);
    EXPECT_EQ(IndexInTextList(text, "Four"), -1);
    EXPECT_EQ(ItemOfTextList(text, 1), "Two");
    // Indexes past the end or below zero give an empty string.
    EXPECT_EQ(ItemOfTextList(text, 3), "");
    EXPECT_EQ(ItemOfTextList(text, -1), "");
    std::vector<std::string> list = {"a", "b", "c"};
    // Matching ignores case; the matched element moves to the front and the others keep their
    // order.
    MoveToFront(list, "C");
    EXPECT_EQ(list, (std::vector<std::string>{"c", "a", "b"}));
    MoveToFront(list, "c");
    // An item already at the front, or not present at all, leaves the list unchanged.
    MoveToFront(list, "zz");
    EXPECT_EQ(list, (std::vector<std::string>{"c", "a", "b"}));
    // Positions are one-based: the last '.' in "a.b.c" is at zero-based 3, reported as 4, and 0
    // means not found.
    EXPECT_EQ(LastPos('.', "a.b.c"), 4);
    EXPECT_EQ(LastPos('/', "abc"), 0);
}

TEST(MediaHelpers, ExtensionChangesOnlyTouchTheFileName)
{
    struct Case {
        const char* path;
        const char* expected;
    };
    // Only a dot in the last path component counts as an extension: dots in folder names are kept,
    // a leading dot as in ".hidden" belongs to the name, and a trailing dot is replaced.
    const Case cases[] = {
        {"/home/u/my.videos/clip", "/home/u/my.videos/clip.wmv"},
        {"/home/u/my.videos/clip.avi", "/home/u/my.videos/clip.wmv"},
        {"/home/u/my.videos/clip.2024.avi", "/home/u/my.videos/clip.2024.wmv"},
        {"/a.b/c.d/e", "/a.b/c.d/e.wmv"},
        {"clip.avi", "clip.wmv"},
        {"clip", "clip.wmv"},
        {"/home/u/.hidden", "/home/u/.hidden.wmv"},
        {"clip.", "clip.wmv"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChangeExtension("wmv", c.path), c.expected) << c.path;
}

TEST(MediaHelpers, WideStringsAndFreedTypes)
{
    EXPECT_EQ(ToWideString("clip.avi"), u"clip.avi");
    // The four-byte character becomes a UTF-16 surrogate pair.
    EXPECT_EQ(ToWideString("K\xC3\xBChe \xE2\x82\xAC \xF0\x9F\x8E\xA5"), u"K\u00FChe \u20AC \U0001F3A5");
    // The literal is split because "\xFFb" would read b as a further hex digit. The invalid byte
    // and the incomplete sequence at the end each become one U+FFFD.
    EXPECT_EQ(ToWideString("a\xFF"
                           "b\xE2\x82"),
              u"a\uFFFDb\uFFFD");
    // An overlong form is rejected byte by byte, giving two replacement characters.
    EXPECT_EQ(ToWideString("\xC0\xAF"), u"\uFFFD\uFFFD") << "overlong form";

    auto type = std::make_unique<MediaType>();
    type->majorType = media::MEDIATYPE_Video;
    type->formatType = media::FORMAT_VideoInfo;
    type->bitmap.width = 640;
    type->extra = {1, 2, 3};
    // Format fields are cleared while the major type is kept.
    FreeMediaTypeFields(type.get());
    EXPECT_EQ(type->bitmap.width, 0);
    EXPECT_TRUE(type->extra.empty());
    EXPECT_EQ(type->majorType, media::MEDIATYPE_Video);
    // A null type is accepted and does nothing.
    FreeMediaTypeFields(nullptr);
    // Frees the type and resets the owning pointer; a second call on the now-empty pointer is
    // harmless.
    DeleteMediaType(type);
    EXPECT_FALSE(type);
    DeleteMediaType(type);
}

TEST(MediaHelpers, FileSizeOfExactlyThatFile)
{
    quorvid::test::TempDir dir;
    dir.write("a1.avi", std::string(1000, 'x'));
    dir.write("a2.avi", std::string(5, 'x'));
    EXPECT_EQ(FileSize64((dir / "a1.avi").string()), 1000);
    // Patterns are not expanded: a path holding '?' or '*' that names no real file gives -1.
    EXPECT_EQ(FileSize64((dir / "a?.avi").string()), -1) << "no wildcards";
    EXPECT_EQ(FileSize64((dir / "*.avi").string()), -1);
    // A folder and the empty path also give -1.
    EXPECT_EQ(FileSize64(dir.path().string()), -1) << "a folder";
    EXPECT_EQ(FileSize64(""), -1);
    // A file literally named with '*' is sized as that one file, not as a pattern.
    dir.write("b*.avi", "abc");
    EXPECT_EQ(FileSize64((dir / "b*.avi").string()), 3);
}

// --- pins and filters on a small graph ----------------------------------------------------

namespace {

struct FakeFilter;

// A pin whose peer and owning filter are held weakly, so connected pins and filter-pin links form
// no ownership cycle and the test's shared pointers keep everything alive.
struct FakePin : media::Pin, std::enable_shared_from_this<FakePin> {
    std::string pinName;
    PinDirection dir;
    std::weak_ptr<FakeFilter> owner;
    std::weak_ptr<FakePin> peer;
    std::vector<MediaType> types;
    bool streamControl = false;

    std::string name() const override { return pinName; }
    PinDirection direction() const override { return dir; }
    std::shared_ptr<media::Filter> filter() const override;
    std::shared_ptr<media::Pin> connectedTo() const override { return peer.lock(); }
    std::vector<MediaType> offeredTypes() const override { return types; }
    // Only a connected pin with at least one offered type reports a connection type, the first one
    // offered.
    std::optional<MediaType> connectionType() const override
    {
        if (!peer.lock() || types.empty())
            return std::nullopt;
        return types.front();
    }
    // Clears only this side; the peer keeps its link, so a full disconnect has to act on the other
    // pin as well.
    bool disconnect() override
    {
        peer.reset();
        return true;
    }
    bool supportsStreamControl() const override { return streamControl; }
};

struct FakeFilter : media::Filter, std::enable_shared_from_this<FakeFilter> {
    std::string filterName;
    std::vector<std::shared_ptr<FakePin>> pinList;
    std::string name() const override { return filterName; }
    std::vector<std::shared_ptr<media::Pin>> pins() const override
    {
        return std::vector<std::shared_ptr<media::Pin>>(pinList.begin(), pinList.end());
    }
    bool supportsStreamControl() const override { return false; }
    // The filter must already be owned by a shared_ptr, as FakeGraph::add ensures, or
    // weak_from_this is empty. An all-zero Major adds a pin that offers no types.
    std::shared_ptr<FakePin> add(const std::string& Name, PinDirection Direction, Guid Major = {})
    {
        auto pin = std::make_shared<FakePin>();
        pin->pinName = Name;
        pin->dir = Direction;
        pin->owner = weak_from_this();
        if (!(Major == Guid{})) {
            MediaType type;
            type.majorType = Major;
            pin->types.push_back(type);
        }
        pinList.push_back(pin);
        return pin;
    }
};

// Defined after FakeFilter because converting its shared pointer to media::Filter needs the
// complete type.
std::shared_ptr<media::Filter> FakePin::filter() const
{
    return owner.lock();
}

struct FakeGraph : media::Graph {
    std::vector<std::shared_ptr<FakeFilter>> filterList;
    std::vector<std::shared_ptr<media::Filter>> filters() const override
    {
        return std::vector<std::shared_ptr<media::Filter>>(filterList.begin(), filterList.end());
    }
    // Matches by pointer identity and reports false when the filter is not in the graph.
    bool removeFilter(const std::shared_ptr<media::Filter>& Subject) override
    {
        auto at = std::find_if(filterList.begin(), filterList.end(),
                               [&](const auto& f) { return f.get() == Subject.get(); });
        if (at == filterList.end())
            return false;
        filterList.erase(at);
        return true;
    }
    bool stop() override { return true; }
    std::shared_ptr<FakeFilter> add(const std::string& Name)
    {
        auto filter = std::make_shared<FakeFilter>();
        filter->filterName = Name;
        filterList.push_back(filter);
        return filter;
    }
};

// Links both pins to each other, the state a real connection leaves.
void Connect(const std::shared_ptr<FakePin>& Out, const std::shared_ptr<FakePin>& In)
{
    Out->peer = In;
    In->peer = Out;
}

} // namespace

TEST(MediaHelpers, PinSearches)
{
    FakeGraph graph;
    auto source = graph.add("Source123");
    auto capture = source->add("Capture", PinDirection::Output, media::MEDIATYPE_Video);
    auto preview = source->add("Preview", PinDirection::Output, media::MEDIATYPE_Video);
    auto audio = source->add("Audio Out", PinDirection::Output, media::MEDIATYPE_Audio);
    auto sink = graph.add("Sink");
    auto sinkIn = sink->add("In", PinDirection::Input, media::MEDIATYPE_Video);
    Connect(capture, sinkIn);

    std::shared_ptr<media::Pin> found;
    // Name matching ignores case. With the fifth argument true the same search fails; Capture is
    // the pin connected to the sink.
    EXPECT_EQ(FindPinByName(source.get(), PinDirection::Output, "capture", found, false, false), S_OK);
    EXPECT_EQ(found, capture);
    EXPECT_EQ(FindPinByName(source.get(), PinDirection::Output, "capture", found, true, false), E_FAIL);
    // With the last argument true, "AUDIO" matches "Audio Out" by its start.
    EXPECT_EQ(FindPinByName(source.get(), PinDirection::Output, "AUDIO", found, false, true), S_OK);
    EXPECT_EQ(found, audio);
    // The exact variant is case-sensitive; with its last argument true, "Prev" matches "Preview"
    // by prefix.
    EXPECT_FALSE(FindPinByNameExact(PinDirection::Output, source.get(), "capture", found, false));
    EXPECT_TRUE(FindPinByNameExact(PinDirection::Output, source.get(), "Prev", found, true));
    EXPECT_EQ(found, preview);
    // Names in the order the pins were added, each followed by CRLF.
    EXPECT_EQ(PinNames(PinDirection::Output, source.get()), "Capture\r\nPreview\r\nAudio Out\r\n");

    EXPECT_TRUE(FindPinByMediaType(source.get(), PinDirection::Output, media::MEDIATYPE_Audio, found));
    EXPECT_EQ(found, audio);
    // Only connected pins have a connection type, so Capture is found for video and no output is
    // found for audio.
    EXPECT_TRUE(FindPinByConnectionType(source.get(), PinDirection::Output, media::MEDIATYPE_Video, found));
    EXPECT_EQ(found, capture);
    EXPECT_FALSE(FindPinByConnectionType(source.get(), PinDirection::Output, media::MEDIATYPE_Audio, found));
    EXPECT_FALSE(PinOffersType(capture.get(), media::MEDIATYPE_Video, {media::MEDIASUBTYPE_RGB24}));
    EXPECT_TRUE(PinOffersType(capture.get(), media::MEDIATYPE_Video, {media::MEDIASUBTYPE_RGB24, Guid{}}));

    // With the third argument true and no filter name, Preview comes back rather than Capture,
    // which is connected; with false and the filter name, the first video output, Capture, is
    // returned.
    EXPECT_TRUE(FindGraphPin(&graph, PinDirection::Output, true, "", found, media::MEDIATYPE_Video));
    EXPECT_EQ(found, preview);
    EXPECT_TRUE(
        FindGraphPin(&graph, PinDirection::Output, false, "Source123", found, media::MEDIATYPE_Video));
    EXPECT_EQ(found, capture);
    // The only input pin, the sink's, is connected, and Sink has no output pins, so both searches
    // fail.
    EXPECT_FALSE(FindGraphPin(&graph, PinDirection::Input, true, "", found, media::MEDIATYPE_Video));
    EXPECT_FALSE(FindGraphPin(&graph, PinDirection::Output, true, "Sink", found, media::MEDIATYPE_Video));
}

TEST(MediaHelpers, RemoveDownstreamStopsAtLoopsAndKeepsUpstream)
{
    // source -> tee -> (a -> b -> back into tee's second input) and tee -> c
    FakeGraph graph;
    auto source = graph.add("source");
    auto tee = graph.add("tee");
    auto a = graph.add("a");
    auto b = graph.add("b");
    auto c = graph.add("c");
    auto sourceOut = source->add("out", PinDirection::Output);
    auto teeIn = tee->add("in", PinDirection::Input);
    auto teeIn2 = tee->add("in2", PinDirection::Input);
    auto teeOut1 = tee->add("out1", PinDirection::Output);
    auto teeOut2 = tee->add("out2", PinDirection::Output);
    auto aIn = a->add("in", PinDirection::Input);
    auto aOut = a->add("out", PinDirection::Output);
    auto bIn = b->add("in", PinDirection::Input);
    auto bOut = b->add("out", PinDirection::Output);
    auto cIn = c->add("in", PinDirection::Input);
    Connect(sourceOut, teeIn);
    Connect(teeOut1, aIn);
    Connect(aOut, bIn);
    Connect(bOut, teeIn2);
    Connect(teeOut2, cIn);

    std::vector<std::string> names;
    // The walk lists each filter once, depth first, although b's output leads back into tee.
    LogFilterTree(source, 0, names);
    EXPECT_EQ(names, (std::vector<std::string>{"source", "tee", "a", "b", "c"}));

    // Everything reachable downstream of the source's output is removed, loop included, while the
    // upstream source stays with its output left disconnected.
    RemoveDownstream(&graph, sourceOut, true);
    ASSERT_EQ(graph.filterList.size(), 1u);
    EXPECT_EQ(graph.filterList[0], source);
    EXPECT_FALSE(sourceOut->connectedTo());

    auto lone = graph.add("lone");
    auto loneOut = lone->add("out", PinDirection::Output);
    RemoveDownstream(&graph, loneOut, true); // nothing connected: only disconnected
    EXPECT_EQ(graph.filterList.size(), 2u);

    auto x = graph.add("x");
    auto xIn = x->add("in", PinDirection::Input);
    Connect(loneOut, xIn);
    // Both ends end up unconnected even though FakePin::disconnect clears only its own side, so
    // the helper must reach the peer too.
    DisconnectAllPins(x.get());
    EXPECT_FALSE(loneOut->connectedTo());
    EXPECT_FALSE(xIn->connectedTo());
}

TEST(MediaHelpers, ReleasingAGraphRecordStopsItAndLetsGoInOrder)
{
    // A graph that writes "stop" into the shared log so its place among the releases can be
    // checked.
    struct OrderedGraph : media::Graph {
        std::vector<std::string>* log = nullptr;
        std::vector<std::shared_ptr<media::Filter>> filters() const override { return {}; }
        bool removeFilter(const std::shared_ptr<media::Filter>&) override { return false; }
        bool stop() override
        {
            log->push_back("stop");
            return true;
        }
    };
    std::vector<std::string> log;
    // Each handle logs its name when its last owner lets go, which makes the release order
    // visible.
    auto tracked = [&log](const char* Name) {
        return std::shared_ptr<void>(new int(0), [&log, Name](void* P) {
            log.push_back(Name);
            delete static_cast<int*>(P);
        });
    };
    TGraphRecord record;
    record.First = tracked("first");
    record.Second = tracked("second");
    record.Third = tracked("third");
    record.Fourth = tracked("fourth");
    auto* graph = new OrderedGraph;
    graph->log = &log;
    // The deleter logs "control" when the graph object itself is destroyed.
    record.Control = std::shared_ptr<media::Graph>(graph, [&log](media::Graph* G) {
        log.push_back("control");
        delete G;
    });
    // The graph is stopped first, then Control is released, then Fourth, Second, Third and First,
    // and every field ends up empty.
    ReleaseGraphRecord(record);
    EXPECT_EQ(log, (std::vector<std::string>{"stop", "control", "fourth", "second", "third", "first"}));
    EXPECT_FALSE(record.First || record.Second || record.Third || record.Fourth || record.Control);

    // A partly filled record: only what is set is let go, nothing is stopped.
    log.clear();
    // With no Control set there is nothing to stop, and only the one field that is set is
    // released.
    TGraphRecord partial;
    partial.Third = tracked("third");
    ReleaseGraphRecord(partial);
    EXPECT_EQ(log, std::vector<std::string>{"third"});
}
