/*
 * Checks IniFile's reading, writing and file handling against literal texts and against files in a
 * temporary folder. A parameterised table parses each text and asks both value and readString, so
 * an absent key and an empty value are told apart. Further tests change parsed content through
 * writeString, writeInteger and the other write calls, then compare serialize output byte for
 * byte, so untouched lines, line ends and the byte order mark must survive. The on-disk tests use
 * load and the static writeValue and check error codes, file modes and symlink targets, and that
 * refused or failing writes leave the file alone.
 */
#include "platform/ini/IniFile.h"
#include "tests/support/OrdinaryUser.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using quorvid::platform::IniError;
using quorvid::platform::IniFile;
using quorvid::test::readFile;
using quorvid::test::TempDir;

namespace {

// One row of the read table: the whole file text, the section and key to look up, and the expected
// value. name also becomes the gtest case name, so it may hold only letters, digits and
// underscores, as every row's name does.
struct ReadCase {
    const char* name;
    std::string file;
    const char* section;
    const char* key;
    std::optional<std::string> expected; // nullopt: key absent, the default is returned
};

// Names each instantiated case after its row, so a failure reports
// Cases/IniReadTable.ReadsLikeAProfileFile/Trimming rather than a bare index.
std::string printCase(const testing::TestParamInfo<ReadCase>& paramInfo)
{
    return paramInfo.param.name;
}

class IniReadTable : public testing::TestWithParam<ReadCase> {};

// Both lookup paths are checked on each row. value must give nullopt exactly when expected is
// nullopt, and readString must then fall back to its default. The sentinel "<default>" matches no
// expected value, so a wrongly returned empty string fails.
TEST_P(IniReadTable, ReadsLikeAProfileFile)
{
    const ReadCase& c = GetParam();
    IniFile ini = IniFile::parse(c.file);
    EXPECT_EQ(ini.value(c.section, c.key), c.expected);
    EXPECT_EQ(ini.readString(c.section, c.key, "<default>"), c.expected.value_or("<default>"));
}

// Names compare without case but values keep theirs; blanks at the edges are trimmed, inner ones
// kept; backslashes, quotes, percent signs and semicolons carry no meaning; CR, LF and CR LF each
// end a line; a leading UTF-8 BOM is skipped. Within a section the first line of a key wins, and
// sections of one name are searched in file order, so in DuplicateSectionsSearchedInOrder k comes
// from the later [A]. "[b" without a closing bracket is no header, so j=2 stays in [a]. A header
// name runs to its last ], giving "a]b".
INSTANTIATE_TEST_SUITE_P(
    Cases, IniReadTable,
    testing::Values(
        ReadCase{"SectionAndKeyIgnoreCase", "[General]\nLanguage=german.ini\n", "GENERAL", "language",
                 "german.ini"},
        ReadCase{"ValueCaseKept", "[a]\nk=MiXeD\n", "A", "K", "MiXeD"},
        ReadCase{"Trimming", "  [ General ]  \n \t Language \t=  german.ini \t \n", "General", "Language",
                 "german.ini"},
        ReadCase{"InnerBlanksKept", "[a]\nk = two  words \n", "a", "k", "two  words"},
        ReadCase{"FirstDuplicateKeyWins", "[a]\nk=first\nK=second\n", "a", "k", "first"},
        ReadCase{"DuplicateSectionsSearchedInOrder", "[a]\nx=1\n[b]\nk=b\n[A]\nk=second-a\n", "a", "k",
                 "second-a"},
        ReadCase{"FirstSectionWinsOverRepeat", "[a]\nk=1\n[A]\nk=2\n", "a", "k", "1"},
        ReadCase{"Commas", "[a]\nk=one, two,three\n", "a", "k", "one, two,three"},
        ReadCase{"Backslashes", "[a]\nk=C:\\Program Files\\x\\\n", "a", "k", "C:\\Program Files\\x\\"},
        ReadCase{"BackslashIsNoEscape", "[a]\nk=\\n\\t\\\\\n", "a", "k", "\\n\\t\\\\"},
        ReadCase{"QuotesKept", "[a]\nk=\"quoted value\"\n", "a", "k", "\"quoted value\""},
        ReadCase{"SingleQuotesKept", "[a]\nk='x'\n", "a", "k", "'x'"},
        ReadCase{"PercentKept", "[a]\nk=%s%d%n 100%\n", "a", "k", "%s%d%n 100%"},
        ReadCase{"EqualsInValue", "[a]\nk=a=b\n", "a", "k", "a=b"},
        ReadCase{"SemicolonIsNoComment", "[a]\nk=x ; y\n", "a", "k", "x ; y"},
        ReadCase{"EmptyValue", "[a]\nk=\n", "a", "k", ""},
        ReadCase{"CrLf", "[a]\r\nk=v\r\nj=w\r\n", "a", "j", "w"},
        ReadCase{"CrLfValueHasNoCr", "[a]\r\nk=v\r\n", "a", "k", "v"},
        ReadCase{"LoneCr", "[a]\rk=v\rj=w", "a", "j", "w"},
        ReadCase{"NoFinalLineEnd", "[a]\nk=v", "a", "k", "v"},
        ReadCase{"Bom", "\xEF\xBB\xBF[LANGRES]\nKEY=Wert \xC3\xBC\n", "langres", "key", "Wert \xC3\xBC"},
        ReadCase{"UnterminatedSectionIsNoHeader", "[a]\nk=1\n[b\nj=2\n", "a", "j", "2"},
        ReadCase{"UnterminatedSectionNotFound", "[a]\nk=1\n[b\nj=2\n", "b", "j", std::nullopt},
        ReadCase{"LastBracketClosesName", "[a]b]\nk=1\n", "a]b", "k", "1"},
        ReadCase{"EmptyFile", "", "a", "k", std::nullopt},
        ReadCase{"OnlyBom", "\xEF\xBB\xBF", "a", "k", std::nullopt},
        ReadCase{"KeyInOtherSection", "[a]\nk=1\n[b]\n", "b", "k", std::nullopt},
        ReadCase{"LineWithoutEquals", "[a]\nk\n", "a", "k", std::nullopt},
        ReadCase{"KeyBeforeAnySection", "k=1\n[a]\n", "a", "k", std::nullopt}),
    printCase);

// Typed reads start from the text the plain lookup finds and fall back to the default when it is
// missing, empty or does not parse as the requested type.
TEST(IniTypedRead, IntegersBoolsFloats)
{
    IniFile ini = IniFile::parse("[n]\n"
                                 "dec=-42\nhex=0x1F\ndollar=$ff\nbig=4294967296\nword=twelve\nblank=\n"
                                 "t1=1\nt5=5\nf0=0\ntrue=True\noff=off\nmaybe=maybe\n"
                                 "pi=3.25\ncomma=1,5\nexp=1e3\nnan=nan\ntwoCommas=1,2,3\n");
    EXPECT_EQ(ini.readInteger("n", "dec", 7), -42);
    // Both the 0x and the $ prefix mark hexadecimal: 0x1F gives 31 and $ff gives 255.
    EXPECT_EQ(ini.readInteger("n", "hex", 7), 31);
    EXPECT_EQ(ini.readInteger("n", "dollar", 7), 255);
    EXPECT_EQ(ini.readInteger("n", "big", 7), 7); // out of 32-bit range
    EXPECT_EQ(ini.readInt64("n", "big", 7), 4294967296LL);
    EXPECT_EQ(ini.readInteger("n", "word", 7), 7);
    EXPECT_EQ(ini.readInteger("n", "blank", 7), 7);
    EXPECT_EQ(ini.readInteger("n", "missing", 7), 7);

    EXPECT_TRUE(ini.readBool("n", "t1", false));
    // Any nonzero integer counts as true, so 5 reads like 1.
    EXPECT_TRUE(ini.readBool("n", "t5", false));
    EXPECT_FALSE(ini.readBool("n", "f0", true));
    EXPECT_TRUE(ini.readBool("n", "true", false));
    EXPECT_FALSE(ini.readBool("n", "off", true));
    // A word that is neither a number nor a recognised true or false word leaves the default in
    // place, which the two calls with opposite defaults show.
    EXPECT_TRUE(ini.readBool("n", "maybe", true));
    EXPECT_FALSE(ini.readBool("n", "maybe", false));

    EXPECT_DOUBLE_EQ(ini.readFloat("n", "pi", 0), 3.25);
    // A single comma is taken as the decimal point, so 1,5 reads as 1.5. With two commas the text
    // is refused and the default comes back.
    EXPECT_DOUBLE_EQ(ini.readFloat("n", "comma", 0), 1.5);
    EXPECT_DOUBLE_EQ(ini.readFloat("n", "exp", 0), 1000.0);
    // A NaN text is refused too, so the default 2.5 comes back.
    EXPECT_DOUBLE_EQ(ini.readFloat("n", "nan", 2.5), 2.5);
    EXPECT_DOUBLE_EQ(ini.readFloat("n", "twoCommas", 2.5), 2.5);
    EXPECT_DOUBLE_EQ(ini.readFloat("n", "dec", 0), -42.0);
}

// Each typed write must come back through serialize and parse. The cases are the smallest 32-bit
// integer, 2^40, which only readInt64 can hold, a bool stored as the text 1, and 0.1. 0.1 is
// compared exactly, so the float must be written with enough digits to give back the same double.
TEST(IniTypedWrite, RoundTrips)
{
    IniFile ini;
    ASSERT_TRUE(ini.writeInteger("s", "i", -2147483648LL));
    ASSERT_TRUE(ini.writeInteger("s", "big", 1LL << 40));
    ASSERT_TRUE(ini.writeBool("s", "b", true));
    ASSERT_TRUE(ini.writeFloat("s", "f", 0.1));
    IniFile back = IniFile::parse(ini.serialize());
    // -2147483647 - 1 spells the smallest int without a positive literal too large for int.
    EXPECT_EQ(back.readInteger("s", "i", 0), -2147483647 - 1);
    EXPECT_EQ(back.readInt64("s", "big", 0), 1LL << 40);
    EXPECT_EQ(back.readString("s", "b", ""), "1");
    EXPECT_EQ(back.readFloat("s", "f", 0), 0.1);
    // An infinite value cannot be stored, and the write reports failure.
    EXPECT_FALSE(ini.writeFloat("s", "f", std::numeric_limits<double>::infinity()));
}

TEST(IniWrite, ReplacingAValueKeepsEveryOtherLineByteForByte)
{
    const std::string original = "\xEF\xBB\xBF; my settings\r\n"
                                 "[General]\r\n"
                                 "  Language = english.ini  \r\n"
                                 "Other=\"keep\" me\\\r\n"
                                 "\r\n"
                                 "[Mail]\r\n"
                                 "Host=smtp.example.org\r\n"
                                 "garbage line without equals\r\n"
                                 "[unterminated\r\n"
                                 "Port=25";
    IniFile ini = IniFile::parse(original);
    // Only the matched key's line is rewritten, and in the plain key=value form, so its old blanks
    // are gone. The key is found without regard to case, and every other line keeps its bytes,
    // including the last line, which has no line end.
    ASSERT_TRUE(ini.writeString("general", "LANGUAGE", "german.ini"));
    EXPECT_EQ(ini.serialize(), "\xEF\xBB\xBF; my settings\r\n"
                               "[General]\r\n"
                               "Language=german.ini\r\n"
                               "Other=\"keep\" me\\\r\n"
                               "\r\n"
                               "[Mail]\r\n"
                               "Host=smtp.example.org\r\n"
                               "garbage line without equals\r\n"
                               "[unterminated\r\n"
                               "Port=25");

    // A new key goes to the end of its section, before the blank separator line.
    ASSERT_TRUE(ini.writeString("General", "Skin", "blue"));
    // A key in the last section, whose last line had no line end.
    ASSERT_TRUE(ini.writeString("MAIL", "User", "me"));
    // A new section is appended with the file's own line end.
    ASSERT_TRUE(ini.writeString("FTP", "Host", "ftp.example.org"));
    // Each inserted line reuses the file's CR LF. Because "[unterminated" is no header, Port=25
    // still belongs to [Mail], so it gains a line end and User=me follows it.
    EXPECT_EQ(ini.serialize(), "\xEF\xBB\xBF; my settings\r\n"
                               "[General]\r\n"
                               "Language=german.ini\r\n"
                               "Other=\"keep\" me\\\r\n"
                               "Skin=blue\r\n"
                               "\r\n"
                               "[Mail]\r\n"
                               "Host=smtp.example.org\r\n"
                               "garbage line without equals\r\n"
                               "[unterminated\r\n"
                               "Port=25\r\n"
                               "User=me\r\n"
                               "[FTP]\r\n"
                               "Host=ftp.example.org\r\n");
}

// Values are stored as they are: no quoting or escaping is added on writing
// and none is undone on reading, so every such value comes back unchanged
// through a file on disk (only blanks at its edges are lost to the trim).
TEST(IniWrite, WrittenValuesReadBackFromTheFile)
{
    struct Case {
        const char* written;
        const char* read;
    };
    const Case cases[] = {
        {"\"quoted\"", "\"quoted\""},
        {"'single'", "'single'"},
        {"C:\\Videos\\", "C:\\Videos\\"},
        {"\\n\\t", "\\n\\t"},
        {"a,b, c", "a,b, c"},
        {"%s%d%n 100%", "%s%d%n 100%"},
        {"x=y=z", "x=y=z"},
        {"; not a comment", "; not a comment"},
        {"[not a section]", "[not a section]"},
        {"  padded  ", "padded"},
        {"Größe", "Größe"},
        {"", ""},
    };
    // Each value is written by its own writeValue call on the file, so every call must keep the
    // keys that earlier calls added. The final key count shows that none was lost or doubled.
    TempDir dir;
    const auto file = dir / "values.ini";
    for (std::size_t i = 0; i < std::size(cases); ++i)
        ASSERT_TRUE(IniFile::writeValue(file, "Values", "k" + std::to_string(i), cases[i].written)) << i;
    IniFile back;
    ASSERT_TRUE(back.load(file));
    // The lookup spells both the section and the key in a different case from the writes.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(back.value("values", "K" + std::to_string(i)), std::string(cases[i].read))
            << cases[i].written;
    EXPECT_EQ(back.keys("Values").size(), std::size(cases));
}

TEST(IniWrite, DeleteAndEraseAndNamesThatCannotBeStored)
{
    // deleteKey removes only the first k line of the a sections, so k=2 becomes the line that
    // reads find. eraseSection then drops every section named a in any case, [A] included, which
    // leaves only [b].
    IniFile ini = IniFile::parse("[a]\nk=1\nk=2\n[b]\nx=1\n[A]\ny=2\n");
    EXPECT_TRUE(ini.deleteKey("A", "K"));
    EXPECT_EQ(ini.value("a", "k"), "2");
    EXPECT_FALSE(ini.deleteKey("a", "nothing"));
    EXPECT_TRUE(ini.eraseSection("a"));
    EXPECT_EQ(ini.serialize(), "[b]\nx=1\n");

    // A value holding CR or LF would split its line, so it is refused. Names are refused when they
    // are empty or blank, when a section name holds ], or when a key holds = or starts with [.
    // Each of these would read back as other structure.
    EXPECT_EQ(ini.writeString("a", "k", "two\nlines").error, IniError::InvalidValue);
    EXPECT_EQ(ini.writeString("a", "k", "cr\rhere").error, IniError::InvalidValue);
    EXPECT_EQ(ini.writeString("a]", "k", "v").error, IniError::InvalidName);
    EXPECT_EQ(ini.writeString("", "k", "v").error, IniError::InvalidName);
    EXPECT_EQ(ini.writeString("a", "k=x", "v").error, IniError::InvalidName);
    EXPECT_EQ(ini.writeString("a", "[k", "v").error, IniError::InvalidName);
    EXPECT_EQ(ini.writeString("a", " ", "v").error, IniError::InvalidName);
    EXPECT_EQ(ini.serialize(), "[b]\nx=1\n"); // refused writes changed nothing
}

TEST(IniFileOnDisk, RewriteKeepsOtherLinesAndTheFileMode)
{
    TempDir dir;
    auto file = dir.write("Capture.ini", "[General]\nLanguage=english.ini\n[Keep]\nA=1\n");
    // The old file's permission bits must carry over to the rewritten file, even though the file
    // is replaced rather than edited in place.
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    ASSERT_TRUE(IniFile::writeValue(file, "General", "Language", "german.ini"));
    EXPECT_EQ(readFile(file), "[General]\nLanguage=german.ini\n[Keep]\nA=1\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Masking with 07777 drops the file-type bits of st_mode, so only the permission and special
    // bits are compared.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // No temporary file is left beside it.
    int entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(IniFileOnDisk, NewFileGetsTheRequestedMode)
{
    TempDir dir;
    auto file = dir / "new.ini";
    // For a file that does not exist yet, the mode argument sets its permission bits, and the
    // content is just the new section and key.
    ASSERT_TRUE(IniFile::writeValue(file, "General", "Language", "english.ini", 0600));
    EXPECT_EQ(readFile(file), "[General]\nLanguage=english.ini\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(IniFileOnDisk, WritingThroughASymlinkReplacesItsTarget)
{
    TempDir dir;
    auto real = dir.write("real.ini", "[a]\nk=1\n");
    auto link = dir / "link.ini";
    std::filesystem::create_symlink(real, link);
    // writeValue follows the link: afterwards the link is still a link, and the file it points to
    // holds the new text.
    ASSERT_TRUE(IniFile::writeValue(link, "a", "k", "2"));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(readFile(real), "[a]\nk=2\n");
}

TEST(IniFileOnDisk, MissingFolderAndOddFilesGiveClearErrors)
{
    TempDir dir;
    IniFile ini;
    auto r = ini.load(dir / "absent.ini");
    EXPECT_EQ(r.error, IniError::NotFound);
    EXPECT_FALSE(r.message.empty());

    // A folder with an ini name is refused both on load, with a message naming it, and on write,
    // and the write leaves the folder in place.
    std::filesystem::create_directory(dir / "folder.ini");
    r = ini.load(dir / "folder.ini");
    EXPECT_EQ(r.error, IniError::IsDirectory);
    EXPECT_NE(r.message.find("folder.ini"), std::string::npos);
    EXPECT_EQ(IniFile::writeValue(dir / "folder.ini", "a", "k", "v").error, IniError::IsDirectory);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.ini"));

    auto fifo = dir / "pipe.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(ini.load(fifo).error, IniError::NotRegularFile); // and does not hang

    // A parent folder that does not exist makes the write fail with WriteFailed.
    EXPECT_EQ(IniFile::writeValue(dir / "no-such-folder" / "x.ini", "a", "k", "v").error,
              IniError::WriteFailed);
}

TEST(IniFileOnDisk, UnreadableFileIsReportedAndLeftAlone)
{
    TempDir dir;
    auto file = dir.write("locked.ini", "[a]\nk=secret\n");
    const auto asOrdinaryUser = quorvid::test::runAsOrdinaryUser(dir.path(), [&] {
        // Mode 0200 leaves the owner able to write but not to read. The checks run inside
        // runAsOrdinaryUser, whose result must be true for the test to pass.
        ASSERT_EQ(::chmod(file.c_str(), 0200), 0);
        IniFile ini;
        const auto loaded = ini.load(file);
        EXPECT_EQ(loaded.error, IniError::Unreadable) << loaded.message;
        EXPECT_FALSE(ini.valueExists("a", "k"));
        // A write needs the old text to keep the other lines, so an unreadable file is refused
        // with Unreadable. After read permission is restored, the original content must still be
        // there.
        EXPECT_EQ(IniFile::writeValue(file, "a", "j", "v").error, IniError::Unreadable);
        ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
        EXPECT_EQ(readFile(file), "[a]\nk=secret\n");
    });
    EXPECT_TRUE(asOrdinaryUser);
}

TEST(IniFileOnDisk, OversizedFileIsRefusedAndLeftAlone)
{
    TempDir dir;
    auto file = dir / "huge.ini";
    {
        std::ofstream out(file, std::ios::binary);
        out << "[a]\nk=1\n";
    }
    // The file becomes exactly one byte over kMaxIniFileBytes. Both load and writeValue refuse it,
    // and its size afterwards shows that the write truncated nothing.
    std::filesystem::resize_file(file, quorvid::platform::kMaxIniFileBytes + 1); // sparse
    IniFile ini;
    EXPECT_EQ(ini.load(file).error, IniError::TooLarge);
    EXPECT_EQ(IniFile::writeValue(file, "a", "k", "2").error, IniError::TooLarge);
    EXPECT_EQ(std::filesystem::file_size(file), quorvid::platform::kMaxIniFileBytes + 1);
}

TEST(IniFileOnDisk, PathThroughAFileCountsAsAbsent)
{
    // A path through a regular file ("file/child") cannot be opened; it counts as absent,
    // and writing there fails without touching the file.
    TempDir dir;
    auto file = dir.write("plain", "x");
    IniFile ini;
    EXPECT_EQ(ini.load(file / "child.ini").error, IniError::NotFound);
    EXPECT_EQ(IniFile::writeValue(file / "child.ini", "a", "k", "v").error, IniError::WriteFailed);
    EXPECT_EQ(readFile(file), "x");
}

TEST(IniFileOnDisk, EnumeratesSectionsAndKeysInFileOrder)
{
    // The spellings General and general name one section, and the keys B and b name one key.
    IniFile ini = IniFile::parse("[General]\nB=1\na=2\nb=3\n[Mail]\nx=1\n[general]\nc=4\n");
    EXPECT_EQ(ini.sections(), (std::vector<std::string>{"General", "Mail"}));
    // Each name is listed once, spelled as it first appears: General and general merge into one
    // entry, and b=3 is hidden by B=1, so the keys are B, a and c.
    EXPECT_EQ(ini.keys("GENERAL"), (std::vector<std::string>{"B", "a", "c"}));
    EXPECT_TRUE(ini.sectionExists("mail"));
    EXPECT_FALSE(ini.sectionExists("ftp"));
    EXPECT_TRUE(ini.valueExists("Mail", "X"));
    // The values reads find: the first line of each key, across sections of one name.
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(ini.values("general"), (Pairs{{"B", "1"}, {"a", "2"}, {"c", "4"}}));
    // The empty section name reaches the lines before the first header, with the value trimmed of
    // its blanks.
    EXPECT_EQ(IniFile::parse("top = 0 \n[s]\nk=1\n").values(""), (Pairs{{"top", "0"}}));
    EXPECT_TRUE(ini.values("ftp").empty());
}

} // namespace
