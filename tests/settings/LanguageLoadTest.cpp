// Loading language files, decoding their values, and filling %s / %d texts
// from translations that may not fit.

#include "settings/AppPaths.h"
#include "settings/Globals.h"
#include "settings/ResStr.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace quorvid::settings;
using quorvid::test::TempDir;

// QUORVID_TEST_FIXTURES comes from the build as a folder path; string literal concatenation
// appends the file name.
const std::string kGerman = QUORVID_TEST_FIXTURES "/deutsch.ini";

// Every test starts and ends on the built-in English table, so a language loaded by one test never
// reaches another.
class LanguageLoad : public testing::Test {
protected:
    void SetUp() override { restoreBuiltInLanguage(); }
    void TearDown() override { restoreBuiltInLanguage(); }
};

TEST_F(LanguageLoad, AnotherLanguageReplacesTheTextsItHolds)
{
    // Each value below comes from the German fixture.
    ASSERT_TRUE(LoadLanguage(kGerman));
    EXPECT_EQ(Lang(LangKey::MSG_APPLICATION_ERROR), "Fehler");
    EXPECT_EQ(Lang(LangKey::MSG_APPLICATION_WARNING), "Warnung"); // key in lower case, value trimmed
    EXPECT_EQ(Lang(LangKey::MSG_MAIN_PATHNOTEXIST),
              "Speicherpfad existiert nicht.\r\nEs wird der Standardpfad verwendet");
    EXPECT_EQ(Lang(LangKey::IDS_MAIN_BUTTON_STOP), "Anhalten"); // the first of two lines wins
    EXPECT_EQ(Lang(LangKey::IDS_MOTIONDETECTION_MAILBODYHINT), "Alarm ausgelöst!");
    // A full-width punctuation mark passes through unchanged, as UTF-8 text.
    EXPECT_EQ(Lang(LangKey::IDS_MOTIONDETECTION_CONNECTINGSERVER), "Verbindung zum Server wird aufgebaut！");
    // A trailing "#13" survives the trim and is decoded after it.
    EXPECT_EQ(Lang(LangKey::IDS_PELLICOR_DLL_HINT10), "Größe\r\n");
    // Keys the file lacks (or holds in another section) keep their text.
    EXPECT_EQ(Lang(LangKey::MSG_APPLICATION_INFORMATION), "Information");
    EXPECT_EQ(Lang(LangKey::MSG_MAIN_NEWPAHTPREFIX), "New");
    // FormatText fills the German channel text with two integers.
    EXPECT_EQ(FormatText(LangKey::IDS_DEVICESETTING_TVTUNER_LABEL_CHANNELINFO, {2, 69}), "Kanal: 2 bis 69");
}

TEST_F(LanguageLoad, MissingKeysAreStillTrimmedAndDecoded)
{
    TempDir dir;
    // A file holding only one key, so all other keys keep their built-in text.
    const auto file = dir.write("mini.ini", "[LANGRES]\nMSG_APPLICATION_ERROR=Erreur\n");
    ASSERT_TRUE(LoadLanguage(file.string()));
    EXPECT_EQ(Lang(LangKey::MSG_APPLICATION_ERROR), "Erreur");
    // A successful load trims the built-in texts too: " happen Alarm!" loses its leading blank and
    // "Rectangle Size " its trailing one.
    EXPECT_EQ(Lang(LangKey::IDS_MOTIONDETECTION_MAILBODYHINT), "happen Alarm!");
    EXPECT_EQ(Lang(LangKey::IDS_PELLICOR_DLL_HINT10), "Rectangle Size");
    // An inner line break of a built-in text is no blank at the edge: it stays.
    EXPECT_EQ(Lang(LangKey::MSG_MAIN_PATHNOTEXIST), builtInText(LangKey::MSG_MAIN_PATHNOTEXIST));
}

// Each load starts again from the built-in English table, not from the table loaded before.
TEST_F(LanguageLoad, AKeyTheNextFileLacksIsEnglishNotTheLanguageBefore)
{
    TempDir dir;
    const auto file = dir.write("mini.ini", "[LANGRES]\nMSG_APPLICATION_ERROR=Erreur\n");
    ASSERT_TRUE(LoadLanguage(kGerman));
    ASSERT_EQ(Lang(LangKey::MSG_APPLICATION_WARNING), "Warnung");
    ASSERT_TRUE(LoadLanguage(file.string()));
    EXPECT_EQ(Lang(LangKey::MSG_APPLICATION_ERROR), "Erreur");
    // The key is absent from mini.ini, so its English text returns even though German was loaded
    // just before.
    EXPECT_EQ(Lang(LangKey::MSG_APPLICATION_WARNING), "Warning");
    EXPECT_EQ(Lang(LangKey::IDS_MAIN_BUTTON_STOP), "Stop");
}

TEST_F(LanguageLoad, AKeyTheFileLacksHasItsCurrentTextDecoded)
{
    // The current text of a key the file does not hold goes through the same
    // trim and "#13" decoding as a value read from the file.
    TempDir dir;
    const auto file = dir.write("mini.ini", "[LANGRES]\nMSG_APPLICATION_ERROR=Erreur\n");
    // A table of its own; its current text for one key is set by hand before loading.
    LanguageTable table;
    table.setText(LangKey::MSG_APPLICATION_WARNING, "  first#13second#13 ");
    ASSERT_TRUE(LoadLanguageInto(table, file.string()));
    // Trimmed first, then each "#13" becomes "\r\n".
    EXPECT_EQ(table.text(LangKey::MSG_APPLICATION_WARNING), "first\r\nsecond\r\n");
    EXPECT_EQ(table.text(LangKey::MSG_APPLICATION_ERROR), "Erreur");
}

TEST_F(LanguageLoad, NoFileKeepsTheBuiltInFormExactly)
{
    TempDir dir;
    // A missing file, a folder and an empty path all return false.
    EXPECT_FALSE(LoadLanguage((dir / "klingon.ini").string()));
    EXPECT_FALSE(LoadLanguage(dir.path().string())); // a folder is no language file
    EXPECT_FALSE(LoadLanguage(""));
    // A failed load keeps each text exactly as built in, edge blanks and lone "\r" included,
    // unlike a successful load, which trims them.
    EXPECT_EQ(Lang(LangKey::IDS_MOTIONDETECTION_MAILBODYHINT), " happen Alarm!");
    EXPECT_EQ(Lang(LangKey::IDS_PELLICOR_DLL_HINT10), "Rectangle Size ");
    EXPECT_EQ(Lang(LangKey::MSG_MAIN_PATHNOTEXIST), "StoragePath Not Exist.\rIt will use the default path");
}

TEST_F(LanguageLoad, ReadsTheFileItIsGivenNotTheOneInTheRecord)
{
    TempDir dir;
    const auto other = dir.write("other.ini", "[LANGRES]\nMSG_APPLICATION_ERROR=Other\n");
    // GlobalVars.LanguageFile names another file; LoadLanguage must read its argument instead.
    GlobalVars.LanguageFile = other.string();
    ASSERT_TRUE(LoadLanguage(kGerman));
    EXPECT_EQ(Lang(LangKey::MSG_APPLICATION_ERROR), "Fehler");
    // Cleared so later tests do not see this path.
    GlobalVars.LanguageFile.clear();
}

// Start-up as a whole: the language named in Capture.ini is looked up in the
// Lang folder and loaded; a name with no file there leaves the built-in texts.
TEST_F(LanguageLoad, TheLanguageNamedInTheSettingsFileIsLoaded)
{
    // settings is the Capture.ini text, loads the expected LoadLanguage result, errorText the
    // expected error caption afterwards.
    struct Case {
        const char* settings;
        bool loads;
        const char* errorText;
    };
    // Only the first row names a plain, UTF-8 file that exists; every other row must end on the
    // built-in texts.
    const Case cases[] = {
        {"[General]\nLanguage=deutsch.ini\n", true, "Fehler"},
        {"[General]\nLanguage=klingon.ini\n", false, "Error"},
        {"[General]\nLanguage=../Lang/deutsch.ini\n", false, "Error"}, // not a plain name: english.ini
        {"[General]\nLanguage=\xff\xfe.ini\n", false, "Error"},        // not UTF-8: english.ini
        {"[Other]\n", false, "Error"},                                 // no key: english.ini
    };
    for (const Case& c : cases) {
        // Reset every pass so a German table from the first row cannot carry on.
        restoreBuiltInLanguage();
        TempDir state;
        TempDir resources;
        // The German fixture is copied into Lang as deutsch.ini.
        resources.write("Lang/deutsch.ini", quorvid::test::readFile(kGerman));
        // A file of that name is there: only the name's encoding keeps it out.
        resources.write("Lang/\xff\xfe.ini", quorvid::test::readFile(kGerman));
        state.write("Capture.ini", c.settings);
        LanguageFileName = std::string(DefaultLanguageFileName);
        InitAppPaths({"/usr/bin/quorvid", resources.path(), state.path()});
        // The file loaded is the one InitAppPaths put in GlobalVars.LanguageFile.
        EXPECT_EQ(LoadLanguage(GlobalVars.LanguageFile), c.loads) << c.settings;
        EXPECT_EQ(Lang(LangKey::MSG_APPLICATION_ERROR), c.errorText) << c.settings;
        EXPECT_EQ(Lang(LangKey::IDS_MOTIONDETECTION_MAILBODYHINT),
                  c.loads ? "Alarm ausgelöst!" : " happen Alarm!")
            << c.settings;
        // Whatever was in Capture.ini, the name kept must be valid UTF-8.
        EXPECT_TRUE(IsValidUtf8(LanguageFileName)) << c.settings;
    }
    // Globals go back to their defaults for the tests after this one.
    LanguageFileName = std::string(DefaultLanguageFileName);
    GlobalVars.LanguageFile.clear();
}

TEST_F(LanguageLoad, ValuesThatAreNotUtf8KeepTheirTextAndAreReported)
{
    TempDir dir;
    // A file saved in legacy code pages (Chinese, then Latin-1).
    const auto file = dir.write("legacy.ini", "[LANGRES]\n"
                                              "MSG_APPLICATION_ERROR=\xB4\xED\xCE\xF3\n"
                                              "MSG_APPLICATION_WARNING=Avertissement\n"
                                              "IDS_MAIN_BUTTON_STOP=Arr\xEAter\n");
    // Collects the names of keys whose values were refused.
    std::vector<std::string> rejected;
    ASSERT_TRUE(LoadLanguage(file.string(), &rejected));
    // A value that is not UTF-8 is not taken: the key keeps its English text.
    EXPECT_EQ(Lang(LangKey::MSG_APPLICATION_ERROR), "Error");
    EXPECT_EQ(Lang(LangKey::IDS_MAIN_BUTTON_STOP), "Stop");
    EXPECT_EQ(Lang(LangKey::MSG_APPLICATION_WARNING), "Avertissement");
    // Only the refused keys are reported, in the order they appear in the file.
    EXPECT_EQ(rejected, (std::vector<std::string>{"MSG_APPLICATION_ERROR", "IDS_MAIN_BUTTON_STOP"}));
}

TEST(DisplayText, LineBreaksBecomeOneLineFeed)
{
    // The built-in text's lone "\r" becomes "\n".
    EXPECT_EQ(ToDisplayText(builtInText(LangKey::MSG_MAIN_PATHNOTEXIST)),
              "StoragePath Not Exist.\nIt will use the default path");
    // DecodeLineBreaks gives "\r\n" pairs, and ToDisplayText turns each pair into one "\n".
    EXPECT_EQ(ToDisplayText(DecodeLineBreaks("a#13b#13")), "a\nb\n");
    // "\n", "\r\n" and a lone "\r" each count as one break: "a\n\r\r\nb\r" gives "a" then three
    // breaks, "b" and one more.
    EXPECT_EQ(ToDisplayText("a\n\r\r\nb\r"), "a\n\n\nb\n");
    EXPECT_EQ(ToDisplayText(""), "");
}

TEST(Utf8Check, AcceptsUtf8AndRejectsMalformedBytes)
{
    // Empty text, ASCII and multi-byte sequences of two, three and four bytes must be accepted.
    for (const char* good : {"", "plain", "Größe", "！", "\xF0\x9F\x8E\xA5", "\xEF\xBF\xBF"})
        EXPECT_TRUE(IsValidUtf8(good)) << good;
    // The last entry is split into two literals because "\xFFb" would be read as one hex escape
    // and swallow the "b".
    for (const char* bad : {"\x80", "\xC0\xAF", "\xC3", "\xE2\x82", "\xED\xA0\x80", "\xE0\x80\xAF",
                            "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80",
                            "a\xFF"
                            "b"})
        EXPECT_FALSE(IsValidUtf8(bad)) << testing::PrintToString(std::string(bad));
}

TEST_F(LanguageLoad, ATableTakenBeforeALanguageChangeStaysAsItWas)
{
    // currentLanguage hands out a shared pointer to a const table, so a copy held across a load
    // still sees the table it was taken from.
    const std::shared_ptr<const LanguageTable> workerCopy = currentLanguage();
    // The reference is taken into the table that is current before the load.
    const std::string& guiReference = Lang(LangKey::MSG_APPLICATION_ERROR);
    ASSERT_TRUE(LoadLanguage(kGerman));
    EXPECT_EQ(workerCopy->text(LangKey::MSG_APPLICATION_ERROR), "Error");
    EXPECT_EQ(guiReference, "Error"); // still valid, still the old text
    EXPECT_EQ(currentLanguage()->text(LangKey::MSG_APPLICATION_ERROR), "Fehler");
}

TEST_F(LanguageLoad, LoadingIntoAGivenTableLeavesTheCurrentOneAlone)
{
    LanguageTable mine;
    // LoadLanguageInto fills only the table it is given.
    ASSERT_TRUE(LoadLanguageInto(mine, kGerman));
    EXPECT_EQ(mine.text(LangKey::MSG_APPLICATION_ERROR), "Fehler");
    EXPECT_EQ(Lang(LangKey::MSG_APPLICATION_ERROR), "Error");
    // Keys outside the table's range, below zero or at Count, give an empty string.
    EXPECT_EQ(mine.text(static_cast<LangKey>(-1)), "");
    EXPECT_EQ(mine.text(LangKey::Count), "");
}

// One DecodeLineBreaks row: test name, input, expected output.
struct DecodeCase {
    const char* name;
    std::string input;
    std::string expected;
};

class DecodeLineBreaksTable : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeLineBreaksTable, TrimsThenDecodes)
{
    EXPECT_EQ(DecodeLineBreaks(GetParam().input), GetParam().expected);
}

// Trimming comes before decoding: "a #13 " loses its trailing blank first, then "#13" becomes
// "\r\n", leaving "a \r\n". Only an exact "#13" is decoded: "##133" gives "#", "\r\n", "3". The
// control-character row keeps 0x7F inside but trims 0x01, 0x1F and NUL at the edges; its length 7
// is given so the NUL is part of the string.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeLineBreaksTable,
    testing::Values(DecodeCase{"Empty", "", ""}, DecodeCase{"OnlyBlanks", " \t\r\n ", ""},
                    DecodeCase{"ControlCharactersTrimmed", std::string("\x01\x1f x \x7f\x00", 7), "x \x7f"},
                    DecodeCase{"Utf8EdgesKept", "ü", "ü"}, DecodeCase{"One", "#13", "\r\n"},
                    DecodeCase{"TwoWordsAndTrailing", "  first#13second#13  ", "first\r\nsecond\r\n"},
                    DecodeCase{"Adjacent", "#13#13", "\r\n\r\n"}, DecodeCase{"HashBefore", "##133", "#\r\n3"},
                    DecodeCase{"Incomplete", "#1#13#", "#1\r\n#"},
                    DecodeCase{"OtherNumber", "#10#130", "#10\r\n0"},
                    DecodeCase{"BlankBeforeCode", "a #13 ", "a \r\n"},
                    DecodeCase{"InnerCrKept", "a\rb", "a\rb"}),
    [](const testing::TestParamInfo<DecodeCase>& paramInfo) { return std::string(paramInfo.param.name); });

// One FormatText row: the key, a translation set on that key, the arguments and the expected text.
struct FormatCase {
    const char* name;
    LangKey key;
    std::string translation;
    std::vector<TextArg> args;
    std::string expected;
};

class HostileTranslations : public testing::TestWithParam<FormatCase> {};

// The translation goes into a table of its own, so the current language is not touched.
TEST_P(HostileTranslations, FillOrFallBackToEnglish)
{
    const FormatCase& c = GetParam();
    LanguageTable table;
    table.setText(c.key, c.translation);
    // The arguments are passed as an initializer list sized to the row, with zero, one or two
    // entries.
    const std::string filled = [&] {
        switch (c.args.size()) {
        case 0:
            return FormatText(table, c.key, {});
        case 1:
            return FormatText(table, c.key, {c.args[0]});
        default:
            return FormatText(table, c.key, {c.args[0], c.args[1]});
        }
    }();
    EXPECT_EQ(filled, c.expected);
}

// The built-in English for the hotkey key, filled with "Ctrl+F9"; expected wherever the
// translation cannot take the arguments.
const std::string kHotkeyEnglish = "The hotkey Ctrl+F9 has been used by other applications, please reset.";

// %s or %S takes a string and %d an integer. A translation whose placeholders differ from the
// arguments in count or kind gives the English text filled in, as does an empty one. Other %
// sequences stay as text, %% becomes one %, and an argument is inserted unexpanded. When even the
// English cannot take the arguments, as with a string for %d, the English comes back unfilled.
INSTANTIATE_TEST_SUITE_P(Cases, HostileTranslations,
                         testing::Values(FormatCase{"Fits",
                                                    LangKey::IDS_MAIN_HOTKEY_ERROR_HHINT,
                                                    "Taste %s belegt",
                                                    {TextArg("Ctrl+F9")},
                                                    "Taste Ctrl+F9 belegt"},
                                         FormatCase{"UpperCasePlaceholder",
                                                    LangKey::IDS_MAIN_HOTKEY_ERROR_HHINT,
                                                    "Taste %S belegt",
                                                    {TextArg("Ctrl+F9")},
                                                    "Taste Ctrl+F9 belegt"},
                                         FormatCase{"TooManyPlaceholders",
                                                    LangKey::IDS_MAIN_HOTKEY_ERROR_HHINT,
                                                    "%s%s%s%s%n",
                                                    {TextArg("Ctrl+F9")},
                                                    kHotkeyEnglish},
                                         FormatCase{"WrongKind",
                                                    LangKey::IDS_MAIN_HOTKEY_ERROR_HHINT,
                                                    "Taste %d belegt",
                                                    {TextArg("Ctrl+F9")},
                                                    kHotkeyEnglish},
                                         FormatCase{"PlaceholderDropped",
                                                    LangKey::IDS_MAIN_HOTKEY_ERROR_HHINT,
                                                    "Taste belegt",
                                                    {TextArg("Ctrl+F9")},
                                                    kHotkeyEnglish},
                                         FormatCase{"PrintfDirectivesAreText",
                                                    LangKey::IDS_MAIN_HOTKEY_ERROR_HHINT,
                                                    "%n%x%p%08.3f %s %",
                                                    {TextArg("Ctrl+F9")},
                                                    "%n%x%p%08.3f Ctrl+F9 %"},
                                         FormatCase{"DoublePercent",
                                                    LangKey::IDS_MAIN_HOTKEY_ERROR_HHINT,
                                                    "100%% %s",
                                                    {TextArg("Ctrl+F9")},
                                                    "100% Ctrl+F9"},
                                         FormatCase{"ArgumentIsNotReexpanded",
                                                    LangKey::IDS_MAIN_HOTKEY_ERROR_HHINT,
                                                    "Taste %s",
                                                    {TextArg("%s%n%d")},
                                                    "Taste %s%n%d"},
                                         FormatCase{"Integers",
                                                    LangKey::IDS_DEVICESETTING_TVTUNER_LABEL_CHANNELINFO,
                                                    "Kanal %d - %d",
                                                    {TextArg(-1), TextArg(2147483647)},
                                                    "Kanal -1 - 2147483647"},
                                         FormatCase{"IntegersSwappedForStrings",
                                                    LangKey::IDS_DEVICESETTING_TVTUNER_LABEL_CHANNELINFO,
                                                    "Kanal %s - %s",
                                                    {TextArg(2), TextArg(69)},
                                                    "Channel: 2 To 69"},
                                         FormatCase{"LargeValue",
                                                    LangKey::IDS_MOTIONDETECTION_FreeSpace,
                                                    ":Frei %d MB",
                                                    {TextArg(std::int64_t{9'000'000'000})},
                                                    ":Frei 9000000000 MB"},
                                         FormatCase{"PercentBlankIsText",
                                                    LangKey::MSG_MAIN_COMPELETEDPERCENT,
                                                    "%  fertig...",
                                                    {},
                                                    "%  fertig..."},
                                         FormatCase{"EmptyTranslation",
                                                    LangKey::IDS_MOTIONDETECTION_FreeSpace,
                                                    "",
                                                    {TextArg(12)},
                                                    ":Free Space  12 MB"},
                                         FormatCase{"CallersMistakeGivesTheTextUnfilled",
                                                    LangKey::IDS_MOTIONDETECTION_FreeSpace,
                                                    ":Frei %d MB",
                                                    {TextArg("zwölf")},
                                                    ":Frei %d MB"}),
                         [](const testing::TestParamInfo<FormatCase>& paramInfo) {
                             // Each row's name becomes the test's suffix.
                             return std::string(paramInfo.param.name);
                         });

// A thousand placeholders against one argument fall back to the English text, whose "\r" is kept
// as is.
TEST(HostileTranslationsLong, AThousandPlaceholdersFallBack)
{
    LanguageTable table;
    std::string many;
    for (int i = 0; i < 1000; ++i)
        many += "%s";
    table.setText(LangKey::MSG_APPLICATION_BADFILE, many);
    EXPECT_EQ(
        FormatText(table, LangKey::MSG_APPLICATION_BADFILE, {"a.avi"}),
        "Can not open the file a.avi.\rplease ensure the integriry of the file , or reinstall it again.");
}

} // namespace
