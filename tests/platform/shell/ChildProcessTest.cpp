/*
 * Checks runProgram and findExecutable on Linux. runProgram must pass arguments without a shell,
 * and carry binary input larger than a pipe buffer. It must report exit codes, error output,
 * failures to start and timeouts, and not wait on grandchildren that keep the output open.
 * findExecutable is checked against PATH layouts built in a temporary folder.
 */
#include "platform/shell/ChildProcess.h"

#include "tests/platform/shell/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <sys/stat.h>

using namespace quorvid::platform;
using quorvid::test::ScopedEnv;
using quorvid::test::TempDir;

namespace {

// The file is made executable (0755) so the tests can run it directly; the result of chmod is not
// checked.
std::filesystem::path writeScript(const TempDir& dir, const std::string& relative, const std::string& text)
{
    const auto file = dir.write(relative, text);
    ::chmod(file.c_str(), 0755);
    return file;
}

TEST(RunProgram, ArgumentsReachTheProgramVerbatim)
{
    TempDir dir;
    const std::string marker = (dir / "pwned").string();
    // The arguments hold shell syntax, an empty string and a glob. If any shell saw them, the
    // $(touch …) would create the marker file that the final check looks for.
    const std::vector<std::string> args = {"a b", "$(touch " + marker + ")", "semi;colon", "`id`", "'q\"", "",
                                           "*"};
    // printf repeats its format for each extra argument, so "a b" comes out as the line "[a b]"
    // and "" as "[]".
    std::vector<std::string> argv = {"/usr/bin/printf", "[%s]\\n"};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult run = runProgram(argv);
    ASSERT_TRUE(run.succeeded()) << run.failure;
    std::string expected;
    for (const auto& a : args)
        expected += "[" + a + "]\n";
    EXPECT_EQ(run.output, expected);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(RunProgram, InputOutputAndErrors)
{
    // Binary input, larger than any pipe buffer, comes back unchanged.
    std::string input;
    // This makes 3 MiB of bytes (i*7) & 0xFF. Since 7 is odd, every value from 0 to 255, NUL
    // included, appears in turn.
    for (int i = 0; i < 3 * 1024 * 1024; ++i)
        input += static_cast<char>((i * 7) & 0xFF);
    RunOptions options;
    options.input = input;
    // The capture limit is set to the input size so the whole copy from cat can be compared.
    options.maxCapture = input.size();
    const RunResult cat = runProgram({"/bin/cat"}, options);
    ASSERT_TRUE(cat.succeeded()) << cat.failure;
    EXPECT_TRUE(cat.output == input);

    TempDir dir;
    // The script writes only to stderr and exits with 75. The test expects that text in errors,
    // not output, and "75" in the failure message.
    const auto script = writeScript(dir, "complain", "#!/bin/sh\necho 'disk on fire' >&2\nexit 75\n");
    const RunResult failed = runProgram({script.string()});
    EXPECT_TRUE(failed.started);
    EXPECT_FALSE(failed.succeeded());
    EXPECT_EQ(failed.exitCode, 75);
    EXPECT_EQ(failed.errors, "disk on fire\n");
    EXPECT_NE(failed.failure.find("75"), std::string::npos);
}

TEST(RunProgram, FailuresToStartOrFinish)
{
    // A missing program and an empty argument list both count as never started, which differs from
    // a program that ran and failed.
    const RunResult missing = runProgram({"/nonexistent/program"});
    EXPECT_FALSE(missing.started);
    EXPECT_FALSE(missing.failure.empty());
    EXPECT_FALSE(runProgram({}).started);

    RunOptions quick;
    // 200 ms against a 30 s sleep, so only the timeout can end the run.
    quick.timeoutMs = 200;
    const RunResult hung = runProgram({"/bin/sleep", "30"}, quick);
    EXPECT_TRUE(hung.started);
    EXPECT_TRUE(hung.timedOut);
    EXPECT_FALSE(hung.succeeded());

    // A program that ends while a child of its own keeps the output open is
    // not waited for until that child ends.
    TempDir dir;
    // The background sleep inherits stdout and keeps it open for 30 s. If runProgram waited for
    // end of output, the 20 s timeout would fire first and timedOut would be set.
    const auto script = writeScript(dir, "detach", "#!/bin/sh\n/bin/sleep 30 &\necho done\nexit 0\n");
    RunOptions generous;
    generous.timeoutMs = 20000;
    const RunResult detached = runProgram({script.string()}, generous);
    EXPECT_TRUE(detached.succeeded()) << detached.failure;
    EXPECT_FALSE(detached.timedOut);
    EXPECT_EQ(detached.output, "done\n");
}

TEST(FindExecutable, SearchesAbsolutePathFoldersThenExtras)
{
    TempDir dir;
    writeScript(dir, "first/tool", "#!/bin/sh\n");
    writeScript(dir, "second/tool", "#!/bin/sh\n");
    writeScript(dir, "extra/other", "#!/bin/sh\n");
    dir.write("plain/tool", "not executable");
    writeScript(dir, "tool", "#!/bin/sh\n"); // in the current folder
    const auto cwd = std::filesystem::current_path();
    // The current folder changes for the whole process. Only EXPECTs follow, so the restore at the
    // end is always reached.
    std::filesystem::current_path(dir.path());

    struct Case {
        std::string path;
        std::string name;
        std::filesystem::path expected; // empty: not found
    };
    // The cases check that the first PATH entry wins, and that a non-executable file is skipped.
    // Relative and empty entries are ignored even though ./tool exists. The extra folders are
    // tried after PATH, and a name containing a slash is never looked up.
    const Case cases[] = {
        {(dir / "first").string() + ":" + (dir / "second").string(), "tool", dir / "first/tool"},
        {(dir / "plain").string() + ":" + (dir / "second").string(), "tool", dir / "second/tool"},
        {".::first:" + (dir / "second").string(), "tool", dir / "second/tool"}, // relative entries skipped
        {".:", "tool", {}},
        {(dir / "first").string(), "other", dir / "extra/other"},
        {(dir / "first").string(), "first/tool", {}}, // names only, never paths
    };
    for (const Case& c : cases) {
        // PATH is set for this case only and restored when the loop body ends.
        ScopedEnv path("PATH", c.path);
        const auto found = findExecutable(c.name, {dir / "extra"});
        if (c.expected.empty())
            EXPECT_FALSE(found) << c.path << " " << c.name;
        else
            EXPECT_EQ(found.value_or(""), c.expected) << c.path << " " << c.name;
    }
    std::filesystem::current_path(cwd);
}

} // namespace
