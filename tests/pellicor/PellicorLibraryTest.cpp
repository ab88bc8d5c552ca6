// libpellicor.so as a program links it, with no QApplication in the process:
// exactly its thirteen names are exported, and every call is safe.
#include "pellicor/Pellicor.h"
#include "platform/shell/ChildProcess.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

TEST(PellicorLibrary, ExportsExactlyItsThirteenNames)
{
    const auto nm = quorvid::platform::findExecutable("nm");
    ASSERT_TRUE(nm.has_value());
    const auto run = quorvid::platform::runProgram({nm->string(), "-D", "--defined-only", PELLICOR_LIBRARY});
    ASSERT_TRUE(run.succeeded()) << run.failure << run.errors;
    std::set<std::string> names;
    std::istringstream lines(run.output);
    std::string address, kind, name;
    while (lines >> address >> kind >> name)
        names.insert(name);
    std::set<std::string> expected = {"CatchSubArea", "GetSelectRect"};
    for (int i = 1; i <= 11; ++i)
        expected.insert("SetLanguage_" + std::to_string(i));
    EXPECT_EQ(names, expected);
}

TEST(PellicorLibrary, WithoutAnApplicationASelectionIsCancelledAndNothingIsWritten)
{
    int32_t left = 7, top = 7, right = 7, bottom = 7;
    EXPECT_EQ(GetSelectRect(&left, &top, &right, &bottom), 0); // before any selection
    CatchSubArea();                                            // no QApplication: returns at once
    EXPECT_EQ(GetSelectRect(&left, &top, &right, &bottom), 0);
    EXPECT_EQ(GetSelectRect(nullptr, &top, &right, &bottom), 0);
    EXPECT_EQ(GetSelectRect(&left, &top, &right, nullptr), 0);
    EXPECT_EQ(left + top + right + bottom, 28);
    SetLanguage_1(nullptr); // ignored
    SetLanguage_11("Cursor");
}
