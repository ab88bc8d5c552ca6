/*
 * Exercises the settings store against a fake capture component: what a first start writes, how a
 * valid file reads back and saves, what rule each bad, missing or damaged value meets, where a
 * copy of the file is kept, a save that fails, and how the storage root and folder indices are
 * worked out. Each case builds a Store over the fixture's temporary folder, writes the settings
 * bytes first with writeSettings (usually the valid fixture with one line swapped by withLine),
 * and only then calls LoadGlobalSettings. The checks then read the shared vars, the component's
 * properties and calls, the findings and a snapshot of every key. Writing the file after the load
 * would test nothing, so every case keeps that order.
 */
#include "app/SettingsStore.h"
#include "app/TraviskWrapper.h"
#include "platform/log/Log.h"
#include "settings/AppPaths.h"
#include "tests/app/controls/QtTestApp.h"
#include "tests/app/support/FakeCapture.h"
#include "tests/app/support/LogCapture.h"
#include "tests/app/support/StoreFixture.h"
#include "tests/support/TempDir.h"

#include <QImage>

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <map>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvid::test {
namespace {

namespace fs = std::filesystem;
using app::IniValue;

using Store = StoreOver<FakeCaptureComponent>;

// Reads a fixture whole from the folder the build names in QUORVID_TEST_FIXTURES; the settings
// texts and the expected key order both come from there.
std::string fixture(const std::string& name)
{
    return readFile(fs::path(QUORVID_TEST_FIXTURES) / name);
}

// The valid file with every key set to something other than its default.
std::string validFile(const TempDir& dir)
{
    // Each @ROOT@ becomes the temporary folder with a trailing slash, so every path in the file
    // lies inside this test's folder; a folder /tmp/t turns "@ROOT@Store/" into "/tmp/t/Store/",
    // which is the StorageRoot the round-trip case expects.
    return replaceAll(fixture("capture_valid.ini"), "@ROOT@", dir.path().string() + "/");
}

// Binary mode with truncation writes the bytes exactly as given, CR, NUL and all, over any older
// content; the stream is a temporary, so the file is closed before the caller loads it.
void writeSettings(const Store& s, const std::string& bytes)
{
    std::ofstream(s.file(), std::ios::binary | std::ios::trunc) << bytes;
}

// The file with one key's line replaced.
std::string withLine(std::string file, const std::string& key, const std::string& rawValue)
{
    // The leading newline makes only a whole key name match, so "Level=" cannot hit inside
    // "AudioLevel="; only the first match is replaced, and a key on the file's first line is never
    // found.
    const std::string start = "\n" + key + "=";
    const std::size_t at = file.find(start);
    // EXPECT rather than ASSERT because the function returns a value; a key the file lacks still
    // fails the case and names the key.
    EXPECT_NE(at, std::string::npos) << key;
    // The replacement runs from just after the leading newline up to the line's own newline, which
    // stays; a rawValue holding "\n" therefore adds lines, as in "BurstCount=4\nBurstCount=9" for
    // the duplicate-key case.
    const std::size_t end = file.find('\n', at + 1);
    return file.replace(at + 1, end - at - 1, key + "=" + rawValue);
}

// QApplication is made once for the whole suite, before any picture is loaded; each test gets its
// own TempDir that every Store in it works over.
class SettingsStoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureQApplication(); }
    TempDir dir;
};

TEST_F(SettingsStoreTest, FirstStartWritesEveryKeyInOrderWithTheDefaults)
{
    Store s(dir);
    // No file exists yet, so this load is the first start and must create the file.
    s.store->LoadGlobalSettings();
    ASSERT_TRUE(fs::exists(s.file()));
    // Masking with perms::all compares only the permission bits: the file must be readable and
    // writable by its owner and by no one else.
    EXPECT_EQ(fs::status(s.file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    std::vector<std::string> written;
    // Each line is cut to its section header or its key name, so the order of sections and keys is
    // compared with the fixture list while values are checked separately below.
    for (const std::string& line : splitLines(readFile(s.file()))) {
        if (line.empty())
            continue;
        written.push_back(line.front() == '[' ? line : line.substr(0, line.find('=')));
    }
    std::vector<std::string> expected;
    for (const std::string& line : splitLines(fixture("capture_ini_keys.txt")))
        if (!line.empty())
            expected.push_back(line);
    EXPECT_EQ(written, expected);

    const std::string text = readFile(s.file());
    // The newlines on both sides make each probe match a whole line with exactly that value; the
    // paths must be built on the store's own root.
    EXPECT_NE(text.find("\nStoragePath=" + s.root + "\n"), std::string::npos);
    EXPECT_NE(text.find("\nAutoShotFrameInterval=60\n"), std::string::npos);
    EXPECT_NE(text.find("\nisDrawRectangle=1\n"), std::string::npos);
    EXPECT_NE(text.find("\nDV_Path=" + s.root + "DV/Default/\n"), std::string::npos);
    EXPECT_NE(text.find("\nAlarmPictureSavePath=" + s.root + "AlarmImags/\n"), std::string::npos);
    EXPECT_NE(text.find("\nScreenRecordWhith=1280\nScreenRecordHeigth=720\n"), std::string::npos);
    EXPECT_NE(text.find("\nCurrCapArea=2\n"), std::string::npos);
    EXPECT_NE(text.find("\nFrameRate=29.97\n"), std::string::npos);
    // A first start is not a damaged file, so it leaves no findings.
    EXPECT_TRUE(s.store->Findings().empty());
}

TEST_F(SettingsStoreTest, AValidFileReadsBackAsWrittenAndKeepsCommentsAndUnknownKeys)
{
    const std::string valid = validFile(dir);
    {
        Store s(dir);
        // An unknown section is appended to prove it survives the load and the save unchanged.
        writeSettings(s, valid + "[Mine]\nColour=blue\n");
        // Calls made while the Store was built are dropped, so only what the load does is compared
        // below.
        s.component.calls.clear();
        s.store->LoadGlobalSettings();
        EXPECT_TRUE(s.store->Findings().empty()) << s.store->Findings().front().key;
        EXPECT_EQ(s.vars->StorageRoot, dir.path().string() + "/Store/");
        EXPECT_EQ(s.vars->CurrentFolder.valueOr(settings::wmDV, {}),
                  dir.path().string() + "/Store/DV/Holiday/");
        EXPECT_EQ(s.vars->CaptureArea, settings::caRegion);
        EXPECT_EQ(s.travisk.Width, 320);
        EXPECT_EQ(s.component.StringProperty("AutoFilePrefix"), "Shot");
        EXPECT_EQ(s.component.IntProperty("AutoFileName"), app::fn_DateTime);
        EXPECT_EQ(s.component.FloatProperty("FrameRate"), 25.0);
        // [Capture] AudioInputLevel wins over [Device] AudioLevel.
        EXPECT_EQ(s.component.IntProperty("AudioInputLevel"), 2000);
        EXPECT_EQ(s.component.IntProperty("AudioInputBalance"), 300);
        EXPECT_EQ(s.component.sensitivity, 5);
        EXPECT_TRUE(s.component.BoolProperty("MuteAudioRendering"));
        // The load passes the file's TV channel and frequency to the component as exactly one
        // override call.
        EXPECT_EQ(s.component.calls, std::vector<std::string>{"SetTVFrequencyOverride 7 175250"});
        EXPECT_EQ(s.vars->MailSnapshot().Password, "s3cret-mail-word");
        EXPECT_TRUE(s.vars->FTPSnapshot().ActiveMode);
        EXPECT_TRUE(s.vars->FTPSnapshot().ExplicitTLS);
        EXPECT_EQ(settings::LanguageFileName, "german.ini");
        // The save happens inside the block so the Store is gone before the file is read back from
        // disk.
        ASSERT_TRUE(s.store->SaveGlobalSettings());
    }
    const std::string saved = readFile(dir.path() / "state/Capture.ini");
    // The saved text still begins with the fixture's leading comment, so comments are kept in
    // place rather than rewritten.
    EXPECT_EQ(saved.rfind("; every key with a valid value", 0), 0u);
    EXPECT_NE(saved.find("[Mine]\nColour=blue\n"), std::string::npos);
    // Both level keys come from the one value.
    EXPECT_NE(saved.find("\nAudioLevel=2000\n"), std::string::npos);

    // A load of the file as saved and a load of the original valid text must give the same
    // snapshot: a save followed by a load changes no key.
    Store again(dir);
    again.store->LoadGlobalSettings();
    Store first(dir);
    writeSettings(first, valid);
    first.store->LoadGlobalSettings();
    EXPECT_EQ(again.snapshot(), first.snapshot());
}

// One bad value for one key: what the reader must make of it, which other keys may change and
// report with it, and which key carries the finding.
struct HostileCase {
    const char* key;
    std::string raw;
    IniValue expected;
    // Keys whose values follow from this one (they may change and report too).
    std::vector<std::string> dependents = {};
    // The key that reports; empty: the key itself; "-": the key reports nothing.
    std::string reportedBy = {};
};

// A value of 1 << 20 bytes, 1,048,576 copies of c, for the cases that give a key an oversized
// text.
std::string mb(char c)
{
    return std::string(1 << 20, c);
}

TEST_F(SettingsStoreTest, EachBadValueGetsItsRulesResultIsReportedOnceAndTouchesNoOtherKey)
{
    using I = std::int64_t;
    // The fallback root several keys reset to; it is built from the temporary folder like every
    // other expected path.
    const std::string root = dir.path().string() + "/";
    const std::string store = root + "Store/";
    const std::string initRoot = root + "Videos/Quorvid/";
    // A rejected StoragePath may reset each mode's folder and index, so these keys may change and
    // report without failing the case.
    const std::vector<std::string> storageDependents = {"DV_Path", "DV_PathIndex", "TV_Path", "TV_PathIndex",
                                                        "OD_Path", "OD_PathIndex", "SR_Path", "SR_PathIndex"};
    const std::vector<std::string> region = {"ScreenRecordLeft", "ScreenRecordTop", "ScreenRecordWhith",
                                             "ScreenRecordHeigth"};
    // A reportedBy of "-" marks input that is tidied without a finding: root + "x/../Other//"
    // reads as root + "Other/", and "29,97" reads as 29.97. For AudioLevel=70000 the value stays
    // 2000 because AudioInputLevel wins, yet AudioLevel itself reports; a width of 5000 gives 1180
    // with the one finding on ScreenRecordHeigth.
    const std::vector<HostileCase> cases = {
        {"StoragePath", "relative/Store/", IniValue{initRoot}, storageDependents},
        {"StoragePath", "", IniValue{initRoot}, storageDependents},
        {"StoragePath", root + "x/../Other//", IniValue{root + "Other/"}, storageDependents, "-"},
        {"StoragePath", "\xff\xfe", IniValue{initRoot}, storageDependents},
        {"DV_Path", store + "DV/Holiday/../../../../etc/", IniValue{store + "DV/Default/"}, {"DV_PathIndex"}},
        {"DV_Path", "DV/Holiday/", IniValue{store + "DV/Default/"}, {"DV_PathIndex"}},
        {"DV_Path", store + "DV/Holiday/Deeper/", IniValue{store + "DV/Default/"}, {"DV_PathIndex"}},
        {"DV_Path", store + "TV/Holiday/", IniValue{store + "DV/Default/"}, {"DV_PathIndex"}},
        {"DV_Path", store + "DV/Hol\xc3(iday/", IniValue{store + "DV/Default/"}, {"DV_PathIndex"}},
        {"TV_PathIndex", "5", IniValue{I{0}}},
        {"TV_PathIndex", "-1", IniValue{I{0}}},
        {"Language", "../../../etc/passwd", IniValue{std::string("english.ini")}},
        {"Language", "/etc/passwd", IniValue{std::string("english.ini")}},
        {"TVVideoDevice", "99999999999", IniValue{I{-1}}},
        {"ODAudioDevice", "-99999999999999999999999", IniValue{I{-1}}},
        {"FrameRate", "NaN", IniValue{29.97}},
        {"FrameRate", "inf", IniValue{29.97}},
        {"FrameRate", "-5", IniValue{29.97}},
        {"FrameRate", "1e400", IniValue{29.97}},
        {"FrameRate", "500", IniValue{29.97}},
        {"FrameRate", "fast", IniValue{29.97}},
        {"FrameRate", "29,97", IniValue{29.97}, {}, "-"},
        {"FrameRate", "29.97", IniValue{29.97}, {}, "-"},
        {"AudioLevel", "70000", IniValue{I{2000}}, {"AudioLevel"}, "AudioLevel"},
        {"AudioInputLevel", "70000", IniValue{I{65535}}, {"AudioLevel"}},
        {"AudioInputLevel", "-1", IniValue{I{0}}, {"AudioLevel"}},
        {"AudioInputBalance", "-40000", IniValue{I{-32768}}, {"AudioBalance"}},
        {"TVInputType", "2", IniValue{I{0}}},
        {"TVCountryCode", "-3", IniValue{I{0}}},
        {"TVChannel", "-1", IniValue{I{0}}},
        {"TVFrequency", "-5", IniValue{I{0}}},
        {"CodecType", "2", IniValue{I{app::rm_AVI}}},
        {"VideoCodec", "3", IniValue{I{0}}},
        {"VideoCodec", "-1", IniValue{I{0}}},
        {"AudioCodec", "2", IniValue{I{0}}},
        {"CompressionMode", "3", IniValue{I{2}}},
        {"CompressionType", "-1", IniValue{I{2}}},
        {"ShotFrame", "../up", IniValue{std::string("File")}},
        {"ShotFrame", "", IniValue{std::string("File")}},
        {"ShotFrame", std::string(65, 'a'), IniValue{std::string("File")}},
        {"ShotFrame",
         "a\x01"
         "b",
         IniValue{std::string("File")}},
        {"ShotFrame", mb('s'), IniValue{std::string("File")}},
        {"ShotFrame", "Sh\xe9t", IniValue{std::string("File")}},
        {"BurstCount", "5000", IniValue{I{1000}}},
        {"BurstCount", "-4", IniValue{I{0}}},
        {"AutoShotFrameInterval", "0", IniValue{I{1}}},
        {"AutoShotFrameInterval", "100000", IniValue{I{86400}}},
        {"ShotImageType", "5", IniValue{I{settings::pfJPG}}},
        {"BitmapFormat", "6", IniValue{I{0}}},
        {"PictrueSize", "301", IniValue{I{100}}},
        {"OverlayText", "\xc0\xaf", IniValue{std::string("")}},
        {"OverlayText", mb('t'), IniValue{mb('t')}, {}, "-"},
        {"TextLeft", "99999", IniValue{I{16384}}},
        {"TextRight", "-99999999999", IniValue{I{-16384}}},
        {"TextAlign", "3", IniValue{I{0}}},
        {"BitmapFileName", root + "no-such-picture.png", IniValue{root + "no-such-picture.png"}},
        {"BitmapOverlaySize", "0", IniValue{I{1}}},
        {"BitmapOverlaySize", "5000", IniValue{I{1000}}},
        {"Rotation", "8", IniValue{I{0}}},
        {"Deinterlacing", "3", IniValue{I{0}}},
        {"Brightness", "129", IniValue{I{0}}},
        {"Contrast", "-129", IniValue{I{0}}},
        {"Saturation", "-65", IniValue{I{0}}},
        {"Hue", "181", IniValue{I{0}}},
        {"VideoWidth", "99999999999", IniValue{I{-1}}},
        {"FixFrameRate", "maybe", IniValue{false}},
        {"EnableOverlay", "x1", IniValue{false}},
        {"CaptureFrameRate", "0", IniValue{I{1}}},
        {"CaptureFrameRate", "1000", IniValue{I{200}}},
        {"CaptureKeyFrame", "0", IniValue{I{1}}},
        {"CapturePlayRate", "-3", IniValue{I{1}}},
        {"CurrCapArea", "7", IniValue{I{2}}},
        {"CurrCapArea", "0", IniValue{I{2}}},
        {"ScreenRecordWhith", "5000", IniValue{I{1180}}, region, "ScreenRecordHeigth"},
        {"ScreenRecordLeft", "-100000", IniValue{I{0}}, region, "ScreenRecordHeigth"},
        {"ScreenRecordHeigth", "1", IniValue{I{720}}, region},
        {"ScreenRecordTop", "99999999999", IniValue{I{0}}, region},
        {"HotKeyScreenRecord", "\xff", IniValue{std::string("F6")}},
        {"AlarmLine", "1001", IniValue{I{1000}}},
        {"AlarmDelay", "nan", IniValue{1.0}},
        {"AlarmDelay", "-1", IniValue{0.0}},
        {"AlarmDelay", "1e400", IniValue{1.0}},
        {"Sensitivity", "0", IniValue{I{1}}},
        {"Sensitivity", "10", IniValue{I{9}}},
        {"AlarmPictureSavePath", "pictures/", IniValue{initRoot + "AlarmImags/"}},
        {"AlarmVideoSavePath", root + "a/../v", IniValue{root + "v/"}, {}, "-"},
        {"AlternationSavePicureTime", "4000", IniValue{3600.0}},
        {"SMTPPort", "70000", IniValue{I{25}}},
        {"SMTPPort", "0", IniValue{I{25}}},
        {"Pasword", "pa\xffss", IniValue{std::string("")}},
        {"EmaiSendsAlternation", "0", IniValue{I{1}}},
        {"EmailSendPictureNum", "101", IniValue{I{100}}},
        {"NoMotionDetectionDelayStopTime", "-1", IniValue{I{1}}},
        {"NoMotionDetectionDelayStopTime", "0", IniValue{I{1}}},
        {"AlternationSavePicureTime", "0", IniValue{0.1}},
        {"FTPIntervalUploadTime", "-2", IniValue{0.1}},
        {"MinFreeSpace", "-5", IniValue{I{0}}},
        {"MinFreeSpace", "99999999999", IniValue{I{INT_MAX}}},
        {"FTPPort", "0", IniValue{I{21}}},
        {"FTPPassword", "\xfe\xed", IniValue{std::string("")}},
        {"FTPIntervalUploadTime", "inf", IniValue{3.0}},
    };

    // The untouched valid file is loaded once; its snapshot is what every key but the bad one and
    // its dependents must still read.
    Store reference(dir);
    writeSettings(reference, validFile(dir));
    reference.store->LoadGlobalSettings();
    ASSERT_TRUE(reference.store->Findings().empty());
    const auto expectedRest = reference.snapshot();

    // One capture spans every case, so the password checks at the end cover all log lines written.
    LogCapture log;
    for (const HostileCase& c : cases) {
        // Values over 60 bytes are cut in the trace so the one-MiB cases do not flood the output.
        SCOPED_TRACE(std::string(c.key) + "=" + (c.raw.size() > 60 ? c.raw.substr(0, 60) + "..." : c.raw));
        Store s(dir);
        // A fresh Store and a freshly written file per case, so no case sees another's value or
        // findings.
        writeSettings(s, withLine(validFile(dir), c.key, c.raw));
        s.store->LoadGlobalSettings();
        EXPECT_EQ(s.value(c.key), c.expected);
        // An empty reportedBy means the key itself reports; exactly one finding is required, or
        // none on the key for "-".
        const std::string reporter = c.reportedBy.empty() ? c.key : c.reportedBy;
        if (reporter == "-")
            EXPECT_EQ(s.findingsFor(c.key), 0);
        else
            EXPECT_EQ(s.findingsFor(reporter), 1);
        // Any other finding must belong to the reporter or a listed dependent; anything else means
        // a rule reached past its own key.
        for (const auto& finding : s.store->Findings()) {
            const bool allowed =
                finding.key == reporter ||
                std::find(c.dependents.begin(), c.dependents.end(), finding.key) != c.dependents.end();
            EXPECT_TRUE(allowed) << "unexpected finding on " << finding.key << ": " << finding.reason;
        }
        // The keys after the bad one (and all before it) read as in the valid file.
        const auto rest = s.snapshot();
        for (const auto& [key, value] : expectedRest) {
            // The bad key and its dependents may legitimately differ, so only the remaining keys
            // are compared with the reference.
            if (key == c.key ||
                std::find(c.dependents.begin(), c.dependents.end(), key) != c.dependents.end())
                continue;
            EXPECT_EQ(rest.at(key), value) << key;
        }
    }
    // No log line may repeat the mail password or either password value the cases put in the file.
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
        EXPECT_EQ(line.find("pa\xffss"), std::string::npos) << line;
        EXPECT_EQ(line.find("\xfe\xed"), std::string::npos) << line;
    }
}

// A mail holds each of its pictures open while it goes out; a hand-edited
// count in the thousands would fail every alarm mail. The reader keeps the
// count within what the settings window allows and says what it did.
TEST_F(SettingsStoreTest, ThePictureCountOfOneMailStaysWithinTheSettingsWindowsRange)
{
    struct Case {
        const char* raw;
        int expected;
        const char* logged; // part of the log line, or nullptr for none
    };
    // Out-of-range numbers are clamped to the nearer bound, even past the 64-bit range as with the
    // 23-digit value; text that is not a number, including an empty value, gives 5.
    const std::vector<Case> cases = {
        {"0", 1, "outside 1..100, 1 used"},
        {"1", 1, nullptr},
        {"100", 100, nullptr},
        {"101", 100, "outside 1..100, 100 used"},
        {"5000", 100, "outside 1..100, 100 used"},
        {"99999999999", 100, "outside 1..100, 100 used"},
        {"99999999999999999999999", 100, "outside 1..100, 100 used"},
        {"-3", 1, "outside 1..100, 1 used"},
        {"-99999999999", 1, "outside 1..100, 1 used"},
        {"twenty", 5, "not a number, 5 used"},
        {"", 5, "not a number, 5 used"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("EmailSendPictureNum=") + c.raw);
        LogCapture log;
        Store s(dir);
        writeSettings(s, withLine(validFile(dir), "EmailSendPictureNum", c.raw));
        s.store->LoadGlobalSettings();
        EXPECT_EQ(s.vars->MailPictureCount, c.expected);
        std::vector<std::string> said;
        // Only log lines naming the key count, so lines about other keys cannot satisfy or spoil
        // the check.
        for (const std::string& line : log.lines()) {
            if (line.find("EmailSendPictureNum") != std::string::npos)
                said.push_back(line);
        }
        // A value within 1..100 must leave neither a log line nor a finding.
        if (!c.logged) {
            EXPECT_TRUE(said.empty()) << said.front();
            EXPECT_EQ(s.findingsFor("EmailSendPictureNum"), 0);
            continue;
        }
        // A corrected value is logged exactly once, with the reason and the value used, and gives
        // exactly one finding.
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said.front().find(c.logged), std::string::npos) << said.front();
        EXPECT_EQ(s.findingsFor("EmailSendPictureNum"), 1);
    }
}

TEST_F(SettingsStoreTest, MissingKeysReadAsTheirTableDefaults)
{
    struct Case {
        const char* removed;
        const char* key;
        IniValue expected;
    };
    const std::string initRoot = dir.path().string() + "/Videos/Quorvid/";
    // The values used when a key is absent need not match what a first start writes:
    // AutoShotFrameInterval reads 30 here, while a first start writes 60.
    const std::vector<Case> cases = {
        {"AutoShotFrameInterval", "AutoShotFrameInterval", IniValue{std::int64_t{30}}},
        {"isDrawRectangle", "isDrawRectangle", IniValue{false}},
        {"StoragePath", "StoragePath", IniValue{initRoot}},
        {"CurrCapArea", "CurrCapArea", IniValue{std::int64_t{2}}},
        {"ShotFrame", "ShotFrame", IniValue{std::string("File")}},
        {"IsCaptureAudio", "IsCaptureAudio", IniValue{true}},
        {"PictureSaveFormat", "PictureSaveFormat", IniValue{std::int64_t{1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.removed);
        Store s(dir);
        std::string file = validFile(dir);
        // The erase starts after the preceding newline and runs through the line's own newline, so
        // "\nCurrCapArea=1\n" becomes "\n" and no blank line is left.
        const std::size_t at = file.find("\n" + std::string(c.removed) + "=");
        file.erase(at + 1, file.find('\n', at + 1) - at);
        writeSettings(s, file);
        s.store->LoadGlobalSettings();
        EXPECT_EQ(s.value(c.key), c.expected);
    }
}

TEST_F(SettingsStoreTest, ValuesOfTheFilesRulesReadAsTheyShould)
{
    struct Case {
        const char* key;
        const char* raw;
        std::function<void(const Store&)> check;
    };
    // CurrCapArea maps 1 to the region and both 2 and 0 to the full screen; ShotImageType 7 reads
    // as JPG.
    const std::vector<Case> cases = {
        {"CurrCapArea", "2", [](const Store& s) { EXPECT_EQ(s.vars->CaptureArea, settings::caFullScreen); }},
        {"CurrCapArea", "1", [](const Store& s) { EXPECT_EQ(s.vars->CaptureArea, settings::caRegion); }},
        {"CurrCapArea", "0", [](const Store& s) { EXPECT_EQ(s.vars->CaptureArea, settings::caFullScreen); }},
        {"Saturation", "-64",
         [](const Store& s) { EXPECT_EQ(s.component.IntProperty("VideoProcessing_Saturation"), -64); }},
        {"CodecType", "1",
         [](const Store& s) { EXPECT_EQ(s.component.IntProperty("RecordingMethod"), app::rm_ASF); }},
        {"ShotImageType", "0", [](const Store& s) { EXPECT_EQ(s.vars->ShotImageType, settings::pfBMP); }},
        {"ShotImageType", "7", [](const Store& s) { EXPECT_EQ(s.vars->ShotImageType, settings::pfJPG); }},
        {"FixFrameRate", "1",
         [](const Store& s) { EXPECT_TRUE(s.component.BoolProperty("ASFFixedFrameRate")); }},
        {"TVChannel", "0",
         [](const Store& s) {
             // A channel of 0 still sends the override, with the frequency the file holds.
             EXPECT_EQ(s.component.calls, std::vector<std::string>{"SetTVFrequencyOverride 0 175250"});
         }},
        {"SR_PathIndex", "1",
         [](const Store& s) { EXPECT_EQ(s.vars->FolderIndex.valueOr(settings::wmScreenRecord, -1), 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.raw);
        Store s(dir);
        writeSettings(s, withLine(validFile(dir), c.key, c.raw));
        // Clearing the calls first makes the TV case see only the load's calls.
        s.component.calls.clear();
        s.store->LoadGlobalSettings();
        c.check(s);
    }
}

TEST_F(SettingsStoreTest, AnOverlayPictureLoadsAndOneThatDoesNotClearsThePictureKeepingTheName)
{
    const fs::path picture = dir.path() / "logo.png";
    // A 200 by 101 picture, so a size that survived loading is easy to recognise.
    QImage logo(200, 101, QImage::Format_ARGB32);
    logo.fill(Qt::red);
    ASSERT_TRUE(logo.save(QString::fromStdString(picture.string())));
    int changes = 0;
    {
        Store s(dir);
        // The store calls overlayChanged when the loaded picture changes; the count proves the
        // window would be told.
        s.store->Targets().overlayChanged = [&] { ++changes; };
        writeSettings(s, withLine(validFile(dir), "BitmapFileName", picture.string()));
        s.store->LoadGlobalSettings();
        ASSERT_TRUE(s.vars->OverlayBitmap);
        EXPECT_EQ(s.vars->OverlayBitmap->size(), QSize(200, 101));
        EXPECT_GT(changes, 0);
    }
    // The same name now holds text, so the picture cannot be decoded.
    std::ofstream(picture, std::ios::trunc) << "not a picture";
    Store s(dir);
    writeSettings(s, withLine(validFile(dir), "BitmapFileName", picture.string()));
    s.store->LoadGlobalSettings();
    // A picture that fails to load is cleared, but the name is kept for the next save and one
    // finding is raised.
    EXPECT_FALSE(s.vars->OverlayBitmap);
    EXPECT_EQ(s.vars->OverlayBitmapFile, picture.string());
    EXPECT_EQ(s.findingsFor("BitmapFileName"), 1);
}

TEST_F(SettingsStoreTest, DamagedFilesReadWhatCanBeReadAndAreNeverLost)
{
    struct Case {
        const char* name;
        std::function<void(const Store&)> make;
        // Checks after the load.
        std::function<void(const Store&)> afterLoad;
        // Nothing of the file is used: it is moved to Capture.ini.bad at the
        // load and the defaults are written in its place.
        bool setAside = false;
    };
    const std::string valid = validFile(dir);
    // A file that is set aside leaves the defaults, where AutoShotInterval is 60; the valid file
    // holds 45.
    const auto defaults = [](const Store& s) { EXPECT_EQ(s.vars->AutoShotInterval, 60); };
    const std::vector<Case> cases = {
        {"binary junk",
         [](const Store& s) {
             std::string junk;
             // 4096 bytes from a fixed formula, so every run writes the same junk.
             for (int i = 0; i < 4096; ++i)
                 junk += static_cast<char>((i * 7919) & 0xff);
             writeSettings(s, junk);
         },
         defaults, true},
        {"zeros a crash left", [](const Store& s) { writeSettings(s, std::string(4096, '\0')); }, defaults,
         true},
        {"text of something else first",
         [&](const Store& s) { writeSettings(s, "<html>not settings</html>\n" + valid); }, defaults, true},
        {"a key before any section",
         [&](const Store& s) { writeSettings(s, "AutoShotFrameInterval=45\n" + valid); }, defaults, true},
        {"CR LF line ends", [&](const Store& s) { writeSettings(s, replaceAll(valid, "\n", "\r\n")); },
         [](const Store& s) { EXPECT_EQ(s.vars->AutoShotInterval, 45); }},
        {"byte-order mark, blank lines and a comment first",
         [&](const Store& s) { writeSettings(s, "\xef\xbb\xbf\n  \n# mine\n" + valid); },
         [](const Store& s) { EXPECT_EQ(s.vars->AutoShotInterval, 45); }},
        {"duplicate keys: the first wins",
         [&](const Store& s) { writeSettings(s, withLine(valid, "BurstCount", "4\nBurstCount=9")); },
         [](const Store& s) { EXPECT_EQ(s.component.IntProperty("BurstCount"), 4); }},
        {"a folder in its place",
         [](const Store& s) {
             // A folder stands where the file should be, with a file inside to prove the move
             // keeps its contents.
             fs::create_directories(s.file());
             std::ofstream(s.file() + "/inside") << "kept";
         },
         defaults, true},
        {"over 16 MiB", [&](const Store& s) { writeSettings(s, valid + std::string(17u << 20, ';')); },
         defaults, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The state folder is removed first so no case finds a file or a .bad copy left by the one
        // before.
        fs::remove_all(dir.path() / "state");
        Store s(dir);
        c.make(s);
        // The size is taken before the load, 0 when the path is not a regular file, to compare
        // with the moved copy.
        const auto sizeBefore = fs::is_regular_file(s.file()) ? fs::file_size(s.file()) : 0;
        s.store->LoadGlobalSettings();
        c.afterLoad(s);
        const fs::path aside = s.file() + ".bad";
        if (c.setAside) {
            // A set-aside file gives exactly one finding, however much of it is damaged.
            EXPECT_EQ(s.store->Findings().size(), 1u) << s.findings();
            EXPECT_EQ(s.store->KeptAs(), aside.string());
            ASSERT_TRUE(fs::exists(aside));
            if (fs::is_directory(aside))
                EXPECT_EQ(readFile(aside / "inside"), "kept");
            else
                EXPECT_EQ(fs::file_size(aside), sizeBefore);
            // The defaults are in its place already, as after a first start.
            ASSERT_TRUE(fs::is_regular_file(s.file()));
            // The fresh file starts with [General], as a first start writes it.
            EXPECT_EQ(readFile(s.file()).rfind("[General]\n", 0), 0u);
        } else {
            EXPECT_TRUE(s.store->Findings().empty()) << s.findings();
            EXPECT_TRUE(s.store->KeptAs().empty());
            EXPECT_FALSE(fs::exists(aside));
        }
        // Whatever was found, a save afterwards must succeed and leave a regular file.
        ASSERT_TRUE(s.store->SaveGlobalSettings());
        EXPECT_TRUE(fs::is_regular_file(s.file()));
    }
}

TEST_F(SettingsStoreTest, TheFileAsReadIsKeptBesideItAfterALoadWithFindingsAndValuesSurvive)
{
    Store s(dir);
    // One bad value plus a trailing comment, so both the kept copy and the later save can be
    // checked.
    const std::string bad = withLine(validFile(dir), "Brightness", "500") + "; a closing comment\n";
    writeSettings(s, bad);
    // A copy kept at an earlier start stays as it is.
    std::ofstream(s.file() + ".bad") << "earlier";
    s.store->LoadGlobalSettings();
    ASSERT_EQ(s.findingsFor("Brightness"), 1);
    // Kept at the load, so the user can be told where it is.
    EXPECT_EQ(s.store->KeptAs(), s.file() + ".bad.1");
    // The copy holds the bytes exactly as read, and is owner-only like the settings file.
    EXPECT_EQ(readFile(s.file() + ".bad.1"), bad);
    EXPECT_EQ(fs::status(s.file() + ".bad.1").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(readFile(s.file() + ".bad"), "earlier");
    s.vars->CaptureArea = settings::caFixedRegion; // an area the file has no value for
    ASSERT_TRUE(s.store->SaveGlobalSettings());
    const std::string saved = readFile(s.file());
    // Brightness is saved as its rule's result, 0, not as the 500 that was read.
    EXPECT_NE(saved.find("\nBrightness=0\n"), std::string::npos);
    EXPECT_NE(saved.find("\nCurrCapArea=1\n"), std::string::npos); // kept, not written
    EXPECT_NE(saved.find("; a closing comment"), std::string::npos);
    // The file as saved reads without findings, and nothing more is kept.
    s.store->LoadGlobalSettings();
    EXPECT_TRUE(s.store->Findings().empty()) << s.findings();
    EXPECT_TRUE(s.store->KeptAs().empty());
    EXPECT_FALSE(fs::exists(s.file() + ".bad.2"));
}

TEST_F(SettingsStoreTest, ALanguageNameThatIsNotUtf8IsSavedAsEnglish)
{
    // As at a start: the paths read the name first, then the store reads the
    // whole file.
    Store s(dir);
    writeSettings(s, withLine(validFile(dir), "Language",
                              "fran\xe7"
                              "ais.ini"));
    // The paths are set up after the file is written, so they read the name that is not UTF-8 as a
    // real start would.
    settings::InitAppPaths({"/usr/bin/quorvid", dir.path() / "share", dir.path() / "state"});
    s.store->LoadGlobalSettings();
    EXPECT_EQ(s.findingsFor("Language"), 1);
    ASSERT_TRUE(s.store->SaveGlobalSettings());
    // The rejected name is replaced by english.ini in the saved file.
    EXPECT_NE(readFile(s.file()).find("\nLanguage=english.ini\n"), std::string::npos);
}

TEST_F(SettingsStoreTest, ASaveThatFailsLeavesTheOldFileByteForByte)
{
    Store s(dir);
    writeSettings(s, validFile(dir));
    s.store->LoadGlobalSettings();
    const std::string before = readFile(s.file());
    s.vars->AutoShotInterval = 77;
    // The save runs where a file-size limit below the file's size holds.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Ignoring SIGXFSZ turns an oversized write into a failed write instead of killing the
        // child.
        signal(SIGXFSZ, SIG_IGN);
        // 64 bytes lies below the file's size, so writing the new file must fail part way.
        struct rlimit limit {
            64, 64
        };
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string error;
        const bool saved = s.store->SaveGlobalSettings(&error);
        // Exit 0 only when the save reports failure and gives a reason; _exit skips the parent's
        // exit handlers inherited by the child.
        _exit(saved || error.empty() ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save reported success or gave no reason";
    // The old file must be unchanged byte for byte.
    EXPECT_EQ(readFile(s.file()), before);
    // Nothing but Capture.ini may remain, so no partial or temporary file is left beside it.
    for (const auto& entry : fs::directory_iterator(dir.path() / "state"))
        EXPECT_TRUE(entry.path().filename() == "Capture.ini") << entry.path();
}

TEST_F(SettingsStoreTest, TheStorageRootComesFromTheVideosFolderElseDocumentsElseHome)
{
    const std::string videos = (dir.path() / "Vids").string();
    const std::string documents = (dir.path() / "Docs").string();
    const std::string home = dir.path().string();
    // Neither folder exists yet, so the root falls back to home + "/Videos/Quorvid/".
    EXPECT_EQ(app::StorageRootFrom(videos, documents, home), home + "/Videos/Quorvid/");
    fs::create_directories(documents);
    // Once documents exists it wins over home, under "My Video/Quorvid/".
    EXPECT_EQ(app::StorageRootFrom(videos, documents, home), documents + "/My Video/Quorvid/");
    fs::create_directories(videos);
    // Once videos exists it wins over both.
    EXPECT_EQ(app::StorageRootFrom(videos, documents, home), videos + "/Quorvid/");
}

TEST_F(SettingsStoreTest, MovingTheStorageRootComparesFoldersNotTexts)
{
    Store s(dir);
    writeSettings(s, validFile(dir));
    s.store->LoadGlobalSettings();
    const std::string root = s.vars->StorageRoot;
    const std::string parent = dir.path().string();
    // Each text names the current root in another spelling, or its parent folder; none counts as a
    // move, so the root and the DV folder stay as they were.
    for (const std::string& same :
         {root, root.substr(0, root.size() - 1), root + "./", parent, parent + "/x/.."}) {
        SCOPED_TRACE(same);
        EXPECT_FALSE(app::MoveStorageRoot(*s.vars, same));
        EXPECT_EQ(s.vars->StorageRoot, root);
        EXPECT_EQ(s.vars->CurrentFolder.valueOr(settings::wmDV, {}), root + "DV/Holiday/");
    }
    // A relative path is refused.
    EXPECT_FALSE(app::MoveStorageRoot(*s.vars, "relative"));

    const std::string chosen = parent + "/Elsewhere";
    // A real move puts Quorvid/ under the chosen folder, resets every mode to its default folder
    // with index 0, creates those folders and moves the alarm folders too.
    ASSERT_TRUE(app::MoveStorageRoot(*s.vars, chosen));
    EXPECT_EQ(s.vars->StorageRoot, chosen + "/Quorvid/");
    for (auto mode : {settings::wmDV, settings::wmTV, settings::wmOtherDevices, settings::wmScreenRecord}) {
        EXPECT_EQ(s.vars->CurrentFolder.valueOr(mode, {}), s.vars->DefaultFolder.valueOr(mode, {}));
        EXPECT_EQ(s.vars->FolderIndex.valueOr(mode, -1), 0);
        EXPECT_TRUE(fs::is_directory(s.vars->DefaultFolder.valueOr(mode, {})));
    }
    EXPECT_EQ(s.vars->AlarmPictureFolder, chosen + "/Quorvid/AlarmImags/");
    EXPECT_TRUE(fs::is_directory(s.vars->AlarmVideoDayFolder));
    EXPECT_EQ(s.vars->AlarmVideoDayFolder.rfind(chosen + "/Quorvid/AlarmVideos/", 0), 0u);
}

TEST_F(SettingsStoreTest, FolderIndicesFollowTheSortedSubFolders)
{
    Store s(dir);
    const std::string rootDV = s.vars->RootFolder.valueOr(settings::wmDV, {});
    // Default is made among the folders but left out of the list of sub-folders, which comes back
    // sorted.
    for (const char* name : {"zoo", "Default", "Apple", "mango"})
        fs::create_directories(rootDV + name);
    EXPECT_EQ(app::ModeSubFolders(*s.vars, settings::wmDV),
              (std::vector<std::string>{"Apple", "mango", "zoo"}));
    s.vars->CurrentFolder.set(settings::wmDV, rootDV + "zoo/");
    // The index comes from the folders on disk; a current folder that does not exist there has no
    // index.
    EXPECT_EQ(app::DerivedFolderIndex(*s.vars, settings::wmDV), 4);
    s.vars->CurrentFolder.set(settings::wmDV, rootDV + "gone/");
    EXPECT_EQ(app::DerivedFolderIndex(*s.vars, settings::wmDV), std::nullopt);
}

} // namespace
} // namespace quorvid::test
