/*
 * Checks the fixed name tables. These cover DV command indexes to mode codes and mode names,
 * analog TV standard names to bit flags and back, filter location names, and the alternate tuning
 * space number. An unknown standard name falls back to NTSC M and writes one error line, which is
 * read back from a captured process log.
 */
#include <gtest/gtest.h>

#include "orvex/devices/NameTables.h"
#include "orvex/devices/TextLists.h"
#include "tests/orvex/log/RtfReadBack.h"

using namespace quorvid::orvex;

// Only indexes 0 to 15 have a mode, and anything outside that range gives 0.
TEST(NameTables, DvModesStandardsAndLocations)
{
    EXPECT_EQ(DVCommandToMode(0), 4296);
    EXPECT_EQ(DVCommandToMode(7), 4904);
    EXPECT_EQ(DVCommandToMode(15), 5032);
    EXPECT_EQ(DVCommandToMode(16), 0);
    EXPECT_EQ(DVCommandToMode(-1), 0);
    EXPECT_EQ(DVModeName(0), "not in VCR mode");
    EXPECT_EQ(DVModeName(4904), "record freeze");
    // A code with no entry gets the "not supported" name.
    EXPECT_EQ(DVModeName(4306), "not supported");

    EXPECT_EQ(AnalogStandardFromName("PAL B"), 0x10u);
    EXPECT_EQ(AnalogStandardFromName("PAL G"), 0x40u);
    EXPECT_EQ(AnalogStandardFromName("SECAM L1"), 0x80000u);
    // The process log is captured before the bad lookup, so the error it writes can be read back.
    quorvid::orvex::test::StartProcessLogForTest();
    EXPECT_EQ(AnalogStandardFromName("pal b"), 0x1u) << "case-sensitive; unknown gives NTSC M";
    const std::string log = quorvid::orvex::test::ProcessLogText();
    EXPECT_TRUE(quorvid::orvex::test::HasTimedLine(log, "\\cf4 ", "ERROR: invalid tv format")) << log;
    EXPECT_EQ(log.find("invalid tv format"), log.rfind("invalid tv format")) << "one line";
    // A PAL B/G card lists both; PAL G sits at the end of the table.
    EXPECT_EQ(AnalogStandardNames(0x10 + 0x40), "PAL B\r\nPAL G\r\n");
    // Names come out in table order, not by bit value, so 0x100000 comes before 0x40. Each name
    // ends with CRLF.
    EXPECT_EQ(AnalogStandardNames(0x1 | 0x100000 | 0x40), "NTSC M\r\nPAL N COMBO\r\nPAL G\r\n");
    EXPECT_EQ(AnalogStandardNames(0x8), "");
    // With every bit set, all 20 table entries are listed, and bits without an entry, such as 0x8,
    // add nothing.
    EXPECT_EQ(LineCount(AnalogStandardNames(0xFFFFFFFF)), 20);
    // One standard's name, as a list item shows it: no line break after it.
    EXPECT_EQ(AnalogStandardName(0x40), "PAL G");
    EXPECT_EQ(AnalogStandardName(0x8), "");

    EXPECT_EQ(FilterLocationName(tpf_VideoSource), "video source");
    EXPECT_EQ(FilterLocationName(tpf_AudioRecording), "audio capture");
    EXPECT_EQ(FilterLocationName(6), "");
    // The number 49 maps to 99990049.
    EXPECT_EQ(AlternateTuningSpace(49), 99990049);
}
