/*
 * Checks RegistryStore and the Registry cursor against real files in temporary folders. It covers
 * round trips of every value kind, case-insensitive key and value names that keep their first
 * spelling, and enumeration and deletion. It also covers sharing one file between store objects
 * and between processes, all-or-nothing transactions, and damaged, unsupported or blocked files.
 * The payload helpers build raw store files by hand, with a correct header and checksum, so the
 * tree reader can be tested against malformed records.
 */
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryFormat.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quorvid::platform;
using quorvid::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Lists the set-aside copies, recognised by their "registry.dat.damaged-" name prefix, in
// directory order.
std::vector<fs::path> damagedCopies(const TempDir& dir)
{
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().filename().string().find("registry.dat.damaged-") == 0)
            out.push_back(e.path());
    return out;
}

// A labelled value, so a failing case names itself in the assertion message.
struct KindCase {
    const char* label;
    RegistryValue value;
};

} // namespace

TEST(RegistryStore, EveryKindRoundTripsThroughTheFile)
{
    // Holds embedded NULs and high bytes, so binary data must be stored by length and not as a C
    // string.
    const std::uint8_t blob[] = {0, 1, 2, 0xFF, 0, 0x80};
    // The cases cover the edges of each kind: empty text and binary, the largest dword, a
    // non-ASCII string, an expandable string and a None value that still carries data.
    const std::vector<KindCase> cases = {
        {"text", RegistryValue::string("C:\\Videos\\Quorvid")},
        {"empty text", RegistryValue::string("")},
        {"unicode text", RegistryValue::string("Vidéo – 录像")},
        {"expandable", RegistryValue::string("$HOME/x", true)},
        {"dword zero", RegistryValue::dword(0)},
        {"dword max", RegistryValue::dword(0xFFFFFFFFu)},
        {"dword 2147483647", RegistryValue::dword(2147483647u)},
        {"qword", RegistryValue::qword(0x0123456789ABCDEFull)},
        {"binary with NULs", RegistryValue::binary(blob, sizeof blob)},
        {"empty binary", RegistryValue::binary(nullptr, 0)},
        {"unclassified", RegistryValue{RegistryValueKind::None, {7, 0, 9}}},
    };
    TempDir dir;
    {
        // The writing store goes out of scope before the reopen, so the values must come back from
        // the file and not from memory.
        RegistryStore store(dir / "registry.dat");
        for (const auto& c : cases)
            ASSERT_TRUE(store.setValue("\\Software\\TOrvex\\Kinds", c.label, c.value)) << c.label;
    }
    RegistryStore reopened(dir / "registry.dat");
    ASSERT_TRUE(reopened.open());
    for (const auto& c : cases) {
        RegistryValue got;
        ASSERT_TRUE(reopened.getValue("\\Software\\TOrvex\\Kinds", c.label, got)) << c.label;
        EXPECT_EQ(got, c.value) << c.label;
    }
    // A clean reopen leaves no damage report behind.
    EXPECT_FALSE(reopened.takeDamageReport());
    struct stat st {};
    ASSERT_EQ(::stat((dir / "registry.dat").c_str(), &st), 0);
    // The store file is created readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(RegistryStore, NamesMatchWithoutCaseButKeepTheirSpelling)
{
    TempDir dir;
    RegistryStore store(dir / "registry.dat");
    // Two values that differ only by a trailing blank are distinct values.
    ASSERT_TRUE(store.setValue("\\Software\\TOrvex\\Devices\\Cam 1", "CameraControlValues ",
                               RegistryValue::dword(1)));
    ASSERT_TRUE(
        store.setValue("\\Software\\TOrvex\\Devices\\Cam 1", "CameraControlValues", RegistryValue::dword(2)));
    ASSERT_TRUE(store.setValue("\\Software\\TOrvex\\Devices\\Cam 1", "Größe", RegistryValue::dword(3)));
    ASSERT_TRUE(store.setValue("\\Software\\TOrvex\\Devices\\Cam 1", "", RegistryValue::string("default")));

    struct Lookup {
        const char* key;
        const char* name;
        std::optional<std::uint32_t> expected;
    };
    // Leading, trailing and doubled separators are accepted, and key and value names fold case.
    // Trailing blanks count, and a key name is never matched by its prefix.
    const Lookup lookups[] = {
        {"\\software\\torvex\\DEVICES\\cam 1", "cameracontrolvalues ", 1},
        {"Software\\TOrvex\\Devices\\Cam 1\\", "CAMERACONTROLVALUES", 2},
        {"\\\\Software\\\\TOrvex\\Devices\\Cam 1", "GRÖSSE",
         std::nullopt}, // ß folds to ss only in full folding
        {"\\Software\\TOrvex\\Devices\\Cam 1", "GRÖßE", 3},
        {"\\Software\\TOrvex\\Devices\\Cam 1", "größe", 3},
        {"\\Software\\TOrvex\\Devices\\Cam 1", "CameraControlValues  ", std::nullopt},
        {"\\Software\\TOrvex\\Devices\\Cam", "CameraControlValues", std::nullopt},
    };
    for (const auto& l : lookups) {
        RegistryValue v;
        const bool found = store.getValue(l.key, l.name, v).ok();
        EXPECT_EQ(found, l.expected.has_value()) << l.key << " / " << l.name;
        if (found && l.expected) {
            EXPECT_EQ(v.asDWord(), *l.expected) << l.key << " / " << l.name;
        }
    }

    // Writing through another spelling replaces the value and keeps the first spelling.
    ASSERT_TRUE(store.setValue("\\SOFTWARE\\torvex\\devices\\CAM 1", "größe", RegistryValue::dword(4)));
    std::vector<std::string> names;
    ASSERT_TRUE(store.valueNames("\\Software\\TOrvex\\Devices\\Cam 1", names));
    // Enumeration keeps insertion order and the first spelling of each name, including the empty
    // default value name.
    EXPECT_EQ(names, (std::vector<std::string>{"CameraControlValues ", "CameraControlValues", "Größe", ""}));
    std::vector<std::string> keys;
    ASSERT_TRUE(store.subKeyNames("\\software\\torvex\\devices", keys));
    EXPECT_EQ(keys, (std::vector<std::string>{"Cam 1"}));
}

TEST(RegistryStore, CreateEnumerateAndDeleteKeysAndValues)
{
    TempDir dir;
    RegistryStore store(dir / "registry.dat");
    ASSERT_TRUE(store.createKey("\\Software\\TOrvex\\Devices\\B\\Deep\\Deeper"));
    ASSERT_TRUE(store.createKey("\\Software\\TOrvex\\Devices\\A"));
    ASSERT_TRUE(store.setValue("\\Software\\TOrvex\\Devices\\B\\Deep", "x", RegistryValue::dword(1)));
    ASSERT_TRUE(
        store.setValue("\\Software\\TOrvex\\Global", "_LastClipPlayed", RegistryValue::string("a.avi")));

    std::vector<std::string> keys;
    ASSERT_TRUE(store.subKeyNames("\\Software\\TOrvex", keys));
    EXPECT_EQ(keys, (std::vector<std::string>{"Devices", "Global"}));
    ASSERT_TRUE(store.subKeyNames("\\Software\\TOrvex\\Devices", keys));
    // Subkeys are listed in creation order, B before A, not alphabetically.
    EXPECT_EQ(keys, (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(store.subKeyNames("\\Software\\Nope", keys).error, RegistryError::NotFound);

    // Recursive delete takes everything below the key and nothing beside it.
    ASSERT_TRUE(store.deleteKey("\\software\\torvex\\devices\\b"));
    EXPECT_FALSE(store.keyExists("\\Software\\TOrvex\\Devices\\B\\Deep"));
    EXPECT_TRUE(store.keyExists("\\Software\\TOrvex\\Devices\\A"));
    EXPECT_TRUE(store.valueExists("\\Software\\TOrvex\\Global", "_LastClipPlayed"));

    EXPECT_EQ(store.deleteKey("\\Software\\TOrvex\\Devices\\B").error, RegistryError::NotFound);
    // The root key cannot be deleted and reports BadName; the next line shows it is still there.
    EXPECT_EQ(store.deleteKey("\\").error, RegistryError::BadName);
    EXPECT_TRUE(store.keyExists("\\Software"));

    ASSERT_TRUE(store.deleteValue("\\Software\\TOrvex\\Global", "_LASTCLIPPLAYED"));
    EXPECT_FALSE(store.valueExists("\\Software\\TOrvex\\Global", "_LastClipPlayed"));
    EXPECT_EQ(store.deleteValue("\\Software\\TOrvex\\Global", "_LastClipPlayed").error,
              RegistryError::NotFound);

    // The deletions reached the file.
    RegistryStore other(dir / "registry.dat");
    EXPECT_FALSE(other.keyExists("\\Software\\TOrvex\\Devices\\B"));
    EXPECT_TRUE(other.keyExists("\\Software\\TOrvex\\Devices\\A"));
    EXPECT_TRUE(other.keyExists("\\Software\\TOrvex\\Global"));
}

TEST(RegistryStore, SeesChangesMadeThroughAnotherStoreObject)
{
    TempDir dir;
    RegistryStore a(dir / "registry.dat");
    RegistryStore b(dir / "registry.dat");
    ASSERT_TRUE(a.setValue("\\K", "v", RegistryValue::dword(1)));
    RegistryValue v;
    ASSERT_TRUE(b.getValue("\\K", "v", v));
    EXPECT_EQ(v.asDWord(), 1u);
    ASSERT_TRUE(b.setValue("\\K", "w", RegistryValue::dword(2)));
    // a last saw the file before b wrote "w", so each write must start from the current file for
    // "w" to survive.
    ASSERT_TRUE(a.setValue("\\K", "v", RegistryValue::dword(3))); // must not drop b's "w"
    RegistryStore c(dir / "registry.dat");
    ASSERT_TRUE(c.getValue("\\K", "w", v));
    EXPECT_EQ(v.asDWord(), 2u);
    ASSERT_TRUE(c.getValue("\\K", "v", v));
    EXPECT_EQ(v.asDWord(), 3u);
}

TEST(RegistryStore, TransactionAppliesAllOrNothing)
{
    TempDir dir;
    RegistryStore store(dir / "registry.dat");
    ASSERT_TRUE(store.setValue("\\K", "keep", RegistryValue::dword(1)));
    // Returning false abandons every change made in the transaction, yet update itself still
    // succeeds.
    ASSERT_TRUE(store.update([](RegistryStore::Transaction& t) {
        t.setValue("\\K", "a", RegistryValue::dword(2));
        t.deleteValue("\\K", "keep");
        return false; // give up
    }));
    EXPECT_TRUE(store.valueExists("\\K", "keep"));
    EXPECT_FALSE(store.valueExists("\\K", "a"));
    // A returned true applies the key deletion and the new key together.
    ASSERT_TRUE(store.update([](RegistryStore::Transaction& t) {
        t.deleteKey("\\K");
        t.setValue("\\Software\\TOrvex\\3.0", "", RegistryValue::string(""));
        return true;
    }));
    RegistryStore other(dir / "registry.dat");
    EXPECT_FALSE(other.keyExists("\\K"));
    EXPECT_TRUE(other.keyExists("\\Software\\TOrvex\\3.0"));
}

TEST(RegistryStore, DamagedFileIsReportedAndSetAsideNeverWiped)
{
    // A valid store to damage in various ways.
    TempDir source;
    {
        RegistryStore s(source / "registry.dat");
        ASSERT_TRUE(
            s.setValue("\\Software\\TOrvex\\Global", "_LastClipPlayed", RegistryValue::string("clip.avi")));
    }
    // This valid file is the starting point for each damaged variant below.
    const std::string good = quorvid::test::readFile(source / "registry.dat");
    ASSERT_GT(good.size(), 40u);

    struct DamageCase {
        const char* label;
        std::string bytes;
    };
    std::string flipped = good;
    // Flips one bit in a byte near the end of the file, inside the payload, so the content no
    // longer matches its checksum.
    flipped[flipped.size() - 3] ^= 0x40;
    // According to the layout built by payload::file(), bytes 24 to 31 hold the payload length and
    // the word after it. Filling them with 0x7f leaves a length that does not fit the file.
    std::string badLength = good.substr(0, 24) + std::string(8, '\x7f') + good.substr(32);
    const std::vector<DamageCase> cases = {
        {"empty file", ""},
        {"text garbage", "[General]\nLanguage=english.ini\n"},
        {"truncated", good.substr(0, good.size() - 5)},
        {"flipped payload byte", flipped},
        {"bad length", badLength},
        {"header only", good.substr(0, 36)},
    };
    // Each case gets its own folder, so exactly one damaged copy is expected per case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        dir.write("registry.dat", c.bytes);
        RegistryStore store(dir / "registry.dat");
        std::vector<std::string> reports;
        // The handler must be called exactly once per damaged open.
        store.setDamageHandler([&](const std::string& m) { reports.push_back(m); });
        const RegistryStatus s = store.open();
        EXPECT_EQ(s.error, RegistryError::Damaged);
        EXPECT_NE(s.message.find("damaged"), std::string::npos) << s.message;
        ASSERT_EQ(reports.size(), 1u);
        const auto copies = damagedCopies(dir);
        ASSERT_EQ(copies.size(), 1u);
        // The status message names the copy's path, so a user can find the set-aside file.
        EXPECT_NE(s.message.find(copies[0].string()), std::string::npos) << s.message;
        EXPECT_EQ(quorvid::test::readFile(copies[0]), c.bytes); // kept byte for byte
        // The damage report is taken once: the second call returns false.
        EXPECT_TRUE(store.takeDamageReport());
        EXPECT_FALSE(store.takeDamageReport());

        // The store works again, empty, and writing does not touch the copy.
        EXPECT_FALSE(store.keyExists("\\Software"));
        ASSERT_TRUE(store.setValue("\\K", "v", RegistryValue::dword(7)));
        EXPECT_EQ(quorvid::test::readFile(copies[0]), c.bytes);
        RegistryStore again(dir / "registry.dat");
        EXPECT_TRUE(again.open());
        EXPECT_TRUE(again.valueExists("\\K", "v"));
    }
}

// Store files whose header and checksum are right but whose tree is not: the
// reader must find the damage itself, never read past the payload or build
// something it would write back differently.
namespace payload {

// Encodes little-endian, lowest byte first. For example, 0x01020304 becomes the bytes 04 03 02 01.
std::string u32(std::uint32_t v)
{
    std::string out;
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(v >> (8 * i)));
    return out;
}

// A length-prefixed byte string: a u32 count followed by the bytes themselves.
std::string bytes(std::string_view b)
{
    return u32(static_cast<std::uint32_t>(b.size())) + std::string(b);
}

// A value record: the length-prefixed name, the kind as a u32, then the length-prefixed data.
std::string value(std::string_view name, std::uint32_t kind, std::string_view data)
{
    return bytes(name) + u32(kind) + bytes(data);
}

// A key record: name, values (already encoded), subkeys (already encoded).
std::string key(std::string_view name, const std::vector<std::string>& values = {},
                const std::vector<std::string>& children = {})
{
    // The value and subkey counts come before their records, so a count can be made to disagree
    // with the records that follow.
    std::string out = bytes(name) + u32(static_cast<std::uint32_t>(values.size()));
    for (const auto& v : values)
        out += v;
    out += u32(static_cast<std::uint32_t>(children.size()));
    for (const auto& c : children)
        out += c;
    return out;
}

// Builds a chain of depth keys: nested(1) is a single leaf, and nested(3) is k holding k holding
// leaf.
std::string nested(int depth)
{
    std::string k = key("leaf");
    for (int i = 1; i < depth; ++i)
        k = key("k", {}, {k});
    return k;
}

// The whole file: a header with the right length and checksum.
std::string file(const std::string& body)
{
    using namespace quorvid::platform::registry_detail;
    std::string out(kMagic, sizeof kMagic);
    out += u32(kVersion) + u32(0) + u32(1) + u32(0);
    out += u32(static_cast<std::uint32_t>(body.size())) + u32(0);
    // The checksum covers only the body, so every tree below passes the checksum and must be
    // rejected by the tree reader itself.
    out += u32(crc32(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
    return out + body;
}

} // namespace payload

TEST(RegistryStore, DamagedTreeBehindAValidChecksumIsSetAside)
{
    using namespace payload;
    struct TreeCase {
        const char* label;
        std::string body;
    };
    // A kind-4 value with four zero data bytes. It is reused as a well-formed record in several
    // cases.
    const std::string dword = value("v", 4, std::string(4, '\0'));
    // Each body is wrong in one way: lengths or counts that run past the payload, unknown kinds,
    // names that repeat in another case, empty names or names with a separator, nesting deeper
    // than the reader allows, or bytes left over after the tree.
    const std::vector<TreeCase> cases = {
        {"empty payload", ""},
        {"root name past the end", u32(1000) + "abc"},
        {"root name length near 4 GiB", u32(0xFFFFFFFFu) + std::string(16, 'x')},
        {"value count too large", bytes("") + u32(0xFFFFFFFFu) + u32(0)},
        {"value count one too many", bytes("") + u32(2) + dword + u32(0)},
        {"truncated value name", bytes("") + u32(1) + u32(8) + "na"},
        {"value data past the end", bytes("") + u32(1) + bytes("v") + u32(3) + u32(64) + "abc" + u32(0)},
        {"unknown value kind", key("", {value("v", 99, "")})},
        {"same value name twice, other case", key("", {value("Name", 1, "a"), value("nAME", 1, "b")})},
        {"subkey count too large", bytes("") + u32(0) + u32(0x7FFFFFFFu) + key("only")},
        {"no subkey count", bytes("") + u32(0)},
        {"truncated subkey name", key("", {}, {}).substr(0, 8) + u32(1) + u32(20) + "Soft"},
        {"empty subkey name", key("", {}, {key("")})},
        {"subkey name with a separator", key("", {}, {key("A\\B")})},
        {"same subkey twice, other case", key("", {}, {key("Software"), key("SOFTWARE")})},
        {"keys nested too deeply", key("", {}, {nested(300)})},
        {"bytes after the tree", key("") + "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        // The exact bytes written are kept so the set-aside copy can be compared byte for byte.
        const std::string bytesOnDisk = file(c.body);
        dir.write("registry.dat", bytesOnDisk);
        RegistryStore store(dir / "registry.dat");
        const RegistryStatus s = store.open();
        EXPECT_EQ(s.error, RegistryError::Damaged) << s.message;
        const auto copies = damagedCopies(dir);
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(quorvid::test::readFile(copies[0]), bytesOnDisk);
        // After the copy is set aside, the store reads as empty and accepts writes again.
        EXPECT_FALSE(store.keyExists("\\Software"));
        ASSERT_TRUE(store.setValue("\\K", "v", RegistryValue::dword(7)));
    }

    // The same kinds of record, well formed, read as they were written.
    TempDir dir;
    // The same record shapes made valid: distinct value names, 201 nested keys below Software, and
    // a sibling key. All must be read back without damage.
    dir.write("registry.dat", file(key("", {value("Name", 1, "a"), dword},
                                       {key("Software", {}, {nested(200)}), key("Other")})));
    RegistryStore store(dir / "registry.dat");
    EXPECT_EQ(store.open().error, RegistryError::None);
    // Key lookups fold case inside a tree that was read from the hand-built file.
    EXPECT_TRUE(store.keyExists("\\software\\k\\k"));
    EXPECT_TRUE(store.valueExists("\\", "NAME"));
    EXPECT_TRUE(damagedCopies(dir).empty());
}

// The reader refuses trees deeper than it can read back; so does the writer,
// or one deep key would make the whole store count as damaged next time.
TEST(RegistryStore, KeysTooDeepToReadBackAreRefused)
{
    TempDir dir;
    std::string deep;
    // 300 levels is past the reader's limit and 200 is within it; the lines below depend on that.
    for (int i = 0; i < 300; ++i)
        deep += "\\k";
    std::string fine;
    for (int i = 0; i < 200; ++i)
        fine += "\\k";
    {
        RegistryStore store(dir / "registry.dat");
        ASSERT_TRUE(store.setValue("\\Software", "kept", RegistryValue::dword(1)));
        EXPECT_EQ(store.setValue(deep, "v", RegistryValue::dword(2)).error, RegistryError::BadName);
        EXPECT_EQ(store.createKey(deep).error, RegistryError::BadName);
        RegistryStatus inTransaction;
        // update still succeeds when an operation inside it fails; the operation's own status is
        // captured here instead.
        EXPECT_TRUE(store.update([&](RegistryStore::Transaction& t) {
            inTransaction = t.createKey(deep);
            return true;
        }));
        EXPECT_EQ(inTransaction.error, RegistryError::BadName);
        EXPECT_FALSE(store.keyExists(deep));
        EXPECT_TRUE(store.setValue(fine, "v", RegistryValue::dword(3)));
    }
    RegistryStore reopened(dir / "registry.dat");
    // Because the writer refused the deep key, the file reopens with no error and no damaged copy.
    EXPECT_EQ(reopened.open().error, RegistryError::None);
    EXPECT_TRUE(reopened.valueExists("\\Software", "kept"));
    EXPECT_TRUE(reopened.valueExists(fine, "v"));
    EXPECT_FALSE(reopened.keyExists(deep));
    EXPECT_TRUE(damagedCopies(dir).empty());
}

TEST(RegistryStore, DamageFoundByAWriteDoesNotLoseTheWrite)
{
    TempDir dir;
    dir.write("registry.dat", "not a registry");
    RegistryStore store(dir / "registry.dat");
    // The write succeeds on a damaged file: the store sets the file aside, starts empty and still
    // saves the new value.
    ASSERT_TRUE(store.setValue("\\K", "v", RegistryValue::dword(1)));
    EXPECT_TRUE(store.takeDamageReport());
    EXPECT_EQ(damagedCopies(dir).size(), 1u);
    RegistryStore other(dir / "registry.dat");
    EXPECT_TRUE(other.valueExists("\\K", "v"));
}

TEST(RegistryStore, UnreadableStoreIsLeftAloneAndReported)
{
    // A newer format: refuse to touch it rather than throw away its values.
    TempDir dir;
    {
        RegistryStore s(dir / "registry.dat");
        ASSERT_TRUE(s.setValue("\\K", "v", RegistryValue::dword(1)));
    }
    std::string bytes = quorvid::test::readFile(dir / "registry.dat");
    // Offset 8 is the version field; setting it to 9 makes the file look newer than the reader
    // supports.
    bytes[8] = 9; // version
    dir.write("registry.dat", bytes);
    RegistryStore store(dir / "registry.dat");
    EXPECT_EQ(store.open().error, RegistryError::Unsupported);
    // Writes are refused as well, and the file stays byte for byte unchanged with no damaged copy.
    EXPECT_EQ(store.setValue("\\K", "w", RegistryValue::dword(2)).error, RegistryError::Unsupported);
    EXPECT_EQ(quorvid::test::readFile(dir / "registry.dat"), bytes);
    EXPECT_TRUE(damagedCopies(dir).empty());

    // A folder where the file should be.
    TempDir dir2;
    // A folder standing where the file should be gives Io for both reading and writing, and the
    // folder is left in place.
    fs::create_directories(dir2 / "registry.dat");
    RegistryStore blocked(dir2 / "registry.dat");
    EXPECT_EQ(blocked.open().error, RegistryError::Io);
    EXPECT_EQ(blocked.setValue("\\K", "v", RegistryValue::dword(1)).error, RegistryError::Io);
    EXPECT_TRUE(fs::is_directory(dir2 / "registry.dat"));
}

TEST(RegistryStore, CreatesItsFolderPrivateAndMissingFileReadsEmpty)
{
    TempDir dir;
    RegistryStore store(dir / "state" / "Quorvid" / "registry.dat");
    EXPECT_TRUE(store.open());
    EXPECT_FALSE(store.keyExists("\\Software"));
    // A missing file reads as an empty store, and reading creates no folders.
    EXPECT_FALSE(fs::exists(dir / "state")); // reading creates nothing
    ASSERT_TRUE(store.createKey("\\Software"));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "state" / "Quorvid").c_str(), &st), 0);
    // The first write creates the missing folders, readable only by their owner.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(RegistryStore, DefaultFileFollowsTheEnvironment)
{
    const char* oldHome = std::getenv("QUORVID_HOME");
    const std::string saved = oldHome ? oldHome : "";
    ::setenv("QUORVID_HOME", "/tmp/qv-home", 1);
    // QUORVID_HOME names the folder directly; with it unset, XDG_CONFIG_HOME gets a Quorvid
    // subfolder.
    EXPECT_EQ(RegistryStore::defaultFile(), fs::path("/tmp/qv-home/registry.dat"));
    ::unsetenv("QUORVID_HOME");
    ::setenv("XDG_CONFIG_HOME", "/tmp/xdg", 1);
    EXPECT_EQ(RegistryStore::defaultFile(), fs::path("/tmp/xdg/Quorvid/registry.dat"));
    ::unsetenv("XDG_CONFIG_HOME");
    // QUORVID_HOME is restored only if it was set before the test.
    if (oldHome)
        ::setenv("QUORVID_HOME", saved.c_str(), 1);
}

TEST(Registry, CursorReadsAndWritesTypedValuesUnderTheCurrentKey)
{
    TempDir dir;
    auto store = std::make_shared<RegistryStore>(dir / "registry.dat");
    Registry reg(store);
    // With create set to false, a missing key is not created; the failure is kept in lastStatus().
    EXPECT_FALSE(reg.OpenKey("\\Software\\TOrvex\\Global", false));
    EXPECT_EQ(reg.lastStatus().error, RegistryError::NotFound);
    ASSERT_TRUE(reg.OpenKey("\\Software\\TOrvex", true));
    // A path without a leading separator is resolved below the key currently open.
    ASSERT_TRUE(reg.OpenKey("Global", true)); // relative to the current key
    EXPECT_EQ(reg.CurrentPath(), "\\Software\\TOrvex\\Global");

    const std::uint8_t block[] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(reg.WriteString("_LastRecordingFileName", "/v/a.avi"));
    ASSERT_TRUE(reg.WriteInteger("TVConnectInput", 2147483647));
    ASSERT_TRUE(reg.WriteInteger("Negative", -5));
    ASSERT_TRUE(reg.WriteBool("VideoQualityAuto", true));
    ASSERT_TRUE(reg.WriteBinary("VideoQualityValues", block, sizeof block));
    ASSERT_TRUE(reg.WriteQWord("Big", 1ull << 40));

    std::string s;
    std::int32_t i = 0;
    bool b = false;
    std::uint64_t q = 0;
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(reg.ReadString("_lastrecordingfilename", s));
    EXPECT_EQ(s, "/v/a.avi");
    EXPECT_TRUE(reg.ReadInteger("TVConnectInput", i));
    EXPECT_EQ(i, 2147483647);
    EXPECT_TRUE(reg.ReadInteger("Negative", i));
    EXPECT_EQ(i, -5);
    EXPECT_TRUE(reg.ReadBool("VideoQualityAuto", b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(reg.ReadQWord("Big", q));
    EXPECT_EQ(q, 1ull << 40);
    EXPECT_TRUE(reg.ReadBinary("VideoQualityValues", bytes));
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(block, block + sizeof block));
    RegistryValueKind kind{};
    std::size_t size = 0;
    EXPECT_TRUE(reg.GetDataInfo("VideoQualityValues", kind, size));
    EXPECT_EQ(kind, RegistryValueKind::Binary);
    EXPECT_EQ(size, sizeof block);

    // A read of the wrong kind fails and leaves the output as it was.
    i = 42;
    // A value of the wrong kind gives WrongKind and leaves the output untouched; a missing value
    // gives NotFound.
    EXPECT_FALSE(reg.ReadInteger("_LastRecordingFileName", i));
    EXPECT_EQ(reg.lastStatus().error, RegistryError::WrongKind);
    EXPECT_EQ(i, 42);
    s = "keep";
    EXPECT_FALSE(reg.ReadString("TVConnectInput", s));
    EXPECT_EQ(s, "keep");
    EXPECT_FALSE(reg.ReadString("missing", s));
    EXPECT_EQ(reg.lastStatus().error, RegistryError::NotFound);

    std::vector<std::string> names;
    ASSERT_TRUE(reg.GetValueNames(names));
    // The six values written above: string, two integers, bool, binary and qword.
    EXPECT_EQ(names.size(), 6u);
    ASSERT_TRUE(reg.DeleteValue("Big"));
    EXPECT_FALSE(reg.ValueExists("Big"));

    reg.CloseKey();
    EXPECT_EQ(reg.CurrentPath(), "");
    // After CloseKey the current path is empty, so relative paths resolve from the root.
    EXPECT_TRUE(reg.KeyExists("Software\\TOrvex\\Global"));
    ASSERT_TRUE(reg.OpenKey("\\Software", false));
    ASSERT_TRUE(reg.GetKeyNames(names));
    EXPECT_EQ(names, std::vector<std::string>{"TOrvex"});
    // Deletes the TOrvex key relative to the \Software key just opened.
    ASSERT_TRUE(reg.DeleteKey("TOrvex"));
    EXPECT_FALSE(reg.KeyExists("\\Software\\TOrvex"));
}

TEST(RegistryStore, TwoProcessesWritingAtOnceLoseNothing)
{
    TempDir dir;
    const fs::path file = dir / "registry.dat";
    constexpr int kPerProcess = 30;
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = ::fork();
        ASSERT_GE(children[c], 0);
        // Each child writes its own 30 names through its own store, while the other child writes
        // the same key at the same time.
        if (children[c] == 0) {
            RegistryStore store(file);
            bool ok = true;
            for (int i = 0; i < kPerProcess; ++i)
                ok = ok && store
                               .setValue("\\Shared", "p" + std::to_string(c) + "-" + std::to_string(i),
                                         RegistryValue::dword(static_cast<std::uint32_t>(c * 1000 + i)))
                               .ok();
            ::_exit(ok ? 0 : 1);
        }
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    RegistryStore store(file);
    ASSERT_TRUE(store.open());
    std::vector<std::string> names;
    ASSERT_TRUE(store.valueNames("\\Shared", names));
    // All 60 names must survive: two processes with 30 each, with no write lost to the other
    // process.
    EXPECT_EQ(names.size(), 2u * kPerProcess);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kPerProcess; ++i) {
            RegistryValue v;
            ASSERT_TRUE(store.getValue("\\Shared", "p" + std::to_string(c) + "-" + std::to_string(i), v));
            EXPECT_EQ(v.asDWord(), static_cast<std::uint32_t>(c * 1000 + i));
        }
    EXPECT_TRUE(damagedCopies(dir).empty());
}
