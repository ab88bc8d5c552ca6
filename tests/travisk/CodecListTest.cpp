/*
 * Tests the video codec list built from platform::installedCodecs and the lookups around it: the
 * names text, lookup of a FOURCC by index, the stored codec index, the choice of the default
 * codec, the CCodecConfig holder, and vcmConfigDlg without a GUI. replaceVideoCodecListForTests
 * puts a made-up list in place, and forgetVideoCodecListForTests drops the cached list so the next
 * videoCodecList call builds it again from the table. Each test resets the cached list, the holder
 * and m_uVideoCodeIndex first, because all three are shared state of the library.
 */
#include "travisk/CodecList.h"
#include "platform/codecs/Codecs.h"
#include "tests/support/TempDir.h"
#include "travisk/State.h"

#include <gtest/gtest.h>

using namespace quorvid::travisk;
using quorvid::test::splitLines;
namespace platform = quorvid::platform;

namespace {

constexpr uint32_t fcc(char a, char b, char c, char d)
{
    return platform::makeFourCC(a, b, c, d);
}

// Sets handler and header FOURCC to the same value; the other fields keep their defaults.
CodecInfo entry(const std::string& name, uint32_t handler)
{
    CodecInfo info;
    info.name = name;
    info.handler = handler;
    info.headerFourcc = handler;
    return info;
}

// Each test starts from the library's load-time values and the real list.
class CodecListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        forgetVideoCodecListForTests();
        codecConfigHolder().Close();
        // Five is the index the library holds at load time, so a test that leaves the index alone
        // sees that value.
        m_uVideoCodeIndex = 5;
    }
    // Drops any made-up list so it cannot leak into a later test.
    void TearDown() override { forgetVideoCodecListForTests(); }
};

} // namespace

TEST_F(CodecListTest, ListComesFromTheCodecTable)
{
    const auto& list = videoCodecList();
    const auto& table = platform::installedCodecs();
    ASSERT_EQ(list.size(), table.size());
    ASSERT_FALSE(list.empty());
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].name, table[i].name);
        EXPECT_EQ(list[i].handler, table[i].fourcc);
        // The AVI header FOURCC is the codec's own, never 0.
        EXPECT_EQ(list[i].headerFourcc, table[i].fourcc);
        EXPECT_NE(list[i].headerFourcc, 0u);
        EXPECT_EQ(list[i].defaultQuality, table[i].defaultQuality);
        EXPECT_EQ(list[i].defaultKeyRate, table[i].defaultKeyRate);
        EXPECT_EQ(list[i].supportsQuality, table[i].supportsQuality ? 1 : 0);
    }
    // The same address on a second call shows the list is cached, not rebuilt.
    EXPECT_EQ(&videoCodecList(), &list) << "built once";
    EXPECT_EQ(EnumVideoCodecs(), static_cast<int>(table.size()));
}

TEST_F(CodecListTest, NamesTextStartsWithABlankAndEndsEveryNameWithNewline)
{
    const std::string text = videoCodecNamesText();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text[0], ' ');
    EXPECT_EQ(text.back(), '\n');
    // substr(1) drops the leading blank; splitLines then yields one name per newline-terminated
    // line.
    const auto names = splitLines(text.substr(1));
    ASSERT_EQ(names.size(), videoCodecList().size());
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(names[i], videoCodecList()[i].name);
    EXPECT_EQ(videoCodecNamesText(), text) << "the same text every time";

    replaceVideoCodecListForTests({});
    // With an empty list only the leading blank remains.
    EXPECT_EQ(videoCodecNamesText(), " ");
}

TEST_F(CodecListTest, LookupByIndex)
{
    replaceVideoCodecListForTests({entry("Alpha", fcc('A', 'A', 'A', 'A')), entry("No handler", 0),
                                   entry("Gamma", fcc('G', 'G', 'G', 'G'))});
    // An entry without a handler is still listed.
    EXPECT_EQ(videoCodecNamesText(), " Alpha\nNo handler\nGamma\n");
    struct Case {
        int32_t index;
        uint32_t handler;
    };
    // Any index outside 0 to size-1, including both int32 extremes, and any entry whose handler is
    // 0, answer 0.
    const Case cases[] = {
        {0, fcc('A', 'A', 'A', 'A')},
        {2, fcc('G', 'G', 'G', 'G')},
        {1, 0}, // an entry without a handler
        {3, 0}, // past the end
        {5, 0}, // the load-time index with a short list
        {-1, 0},
        {INT32_MAX, 0},
        {INT32_MIN, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetVideoCodecFcc(c.index), c.handler) << c.index;

    // Built positionally, with a single nonzero FOURCC field; the lookup at index 0 answers with
    // it.
    replaceVideoCodecListForTests({CodecInfo{"Bare", 0, fcc('B', 'B', 'B', 'B'), 0, 0, 0}});
    EXPECT_EQ(GetVideoCodecFcc(0), fcc('B', 'B', 'B', 'B'));

    replaceVideoCodecListForTests({});
    EXPECT_EQ(GetVideoCodecFcc(0), 0u);
}

TEST_F(CodecListTest, SetVideoCodeIndexStoresAnyIndexAndReturnsTheLookup)
{
    const auto& list = videoCodecList();
    // Each index in the list is stored and its handler returned.
    for (int32_t i = 0; i < static_cast<int32_t>(list.size()); ++i) {
        EXPECT_EQ(setVideoCodeIndex(i), list[static_cast<size_t>(i)].handler);
        EXPECT_EQ(m_uVideoCodeIndex, i);
    }
    // An index outside the list is stored as given, and its lookup answers 0.
    EXPECT_EQ(setVideoCodeIndex(99), 0u);
    EXPECT_EQ(m_uVideoCodeIndex, 99);
}

TEST_F(CodecListTest, DefaultCodecIsMicrosoftVideo1)
{
    EXPECT_EQ(setDefaultVideoCodec(), platform::kFourccMSVC);
    ASSERT_GE(m_uVideoCodeIndex, 0);
    EXPECT_EQ(videoCodecList()[static_cast<size_t>(m_uVideoCodeIndex)].handler, platform::kFourccMSVC);
    EXPECT_EQ(platform::fourCCText(platform::kFourccMSVC), "MSVC");
}

TEST_F(CodecListTest, DefaultCodecEdgeCases)
{
    // The last "MSVC" entry wins: the walk goes from the end.
    replaceVideoCodecListForTests(
        {entry("First", platform::kFourccMSVC), entry("Other", fcc('O', 'O', 'O', 'O')),
         entry("Second", platform::kFourccMSVC), entry("Tail", fcc('T', 'T', 'T', 'T'))});
    // Index 2 is the later of the two MSVC entries.
    EXPECT_EQ(setDefaultVideoCodec(), platform::kFourccMSVC);
    EXPECT_EQ(m_uVideoCodeIndex, 2);

    // A handler that differs only in letter case is not Microsoft Video 1.
    replaceVideoCodecListForTests({entry("a", fcc('m', 's', 'v', 'c')), entry("b", fcc('C', 'R', 'A', 'M'))});
    m_uVideoCodeIndex = 5;
    // With no match, 0 is returned and the index is left at whatever it held.
    EXPECT_EQ(setDefaultVideoCodec(), 0u);
    EXPECT_EQ(m_uVideoCodeIndex, 5) << "the index keeps its value";
    // The kept index lies outside the list: the recording takes the service path.
    EXPECT_EQ(GetVideoCodecFcc(m_uVideoCodeIndex), 0u);

    replaceVideoCodecListForTests({});
    EXPECT_EQ(setDefaultVideoCodec(), 0u);
    EXPECT_EQ(m_uVideoCodeIndex, 5);
}

TEST_F(CodecListTest, HolderKeepsOneCodec)
{
    // A fresh holder holds nothing, and Configure answers 0 for it.
    CCodecConfig holder;
    EXPECT_FALSE(holder.isOpen());
    EXPECT_EQ(holder.Configure(nullptr), 0) << "nothing held";
    EXPECT_FALSE(holder.Open(0, CCodecConfig::ModeQuery));
    EXPECT_FALSE(holder.Open(fcc('c', 'v', 'i', 'd'), CCodecConfig::ModeQuery));
    EXPECT_FALSE(holder.isOpen());

    ASSERT_TRUE(holder.Open(platform::kFourccMJPG, CCodecConfig::ModeQuery));
    EXPECT_EQ(holder.handler(), platform::kFourccMJPG);
    // An opened codec starts at its table entry's default quality.
    EXPECT_EQ(holder.quality(), platform::findCodec(platform::kFourccMJPG)->defaultQuality);
    // Opening the codec already held succeeds again.
    ASSERT_TRUE(holder.Open(platform::kFourccMJPG, CCodecConfig::ModeQuery));
    EXPECT_EQ(holder.handler(), platform::kFourccMJPG);
    ASSERT_TRUE(holder.Open(platform::kFourccH264, CCodecConfig::ModeCompress));
    EXPECT_EQ(holder.handler(), platform::kFourccH264);
    EXPECT_EQ(holder.mode(), CCodecConfig::ModeCompress);
    // A failed open leaves the holder empty, not holding the previous codec.
    EXPECT_FALSE(holder.Open(fcc('c', 'v', 'i', 'd'), CCodecConfig::ModeQuery));
    EXPECT_FALSE(holder.isOpen());
    ASSERT_TRUE(holder.Open(platform::kFourccMSVC, CCodecConfig::ModeQuery));
    holder.Close();
    EXPECT_FALSE(holder.isOpen());
    // Close clears the handler to 0 as well as the open state.
    EXPECT_EQ(holder.handler(), 0u);
}

TEST_F(CodecListTest, ConfigDialogWithoutAGuiShowsNothing)
{
    // This process has no QApplication: the export answers 0 instead of crashing.
    EXPECT_EQ(vcmConfigDlg(1, nullptr), 0);
    EXPECT_EQ(vcmConfigDlg(-1, nullptr), 0);
    EXPECT_EQ(vcmConfigDlg(1000, nullptr), 0);
}
