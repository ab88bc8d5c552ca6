/*
 * Tests starting outside programs: planProgramLaunch turns a file name and a parameter string into
 * an argv, and ProgramRunner starts it. Most tests write a small shell script into a temporary
 * folder, start it, poll with waitFor until busy() clears, and then read what the script wrote.
 * LogCapture swaps in its own log sink for its lifetime, so the runner's log lines can be counted.
 * Reports from the runner's callback and captured log lines are both stored under a mutex, because
 * the test reads them while the runner may still be working.
 */
#include "platform/shell/ProgramRunner.h"

#include "platform/log/Log.h"
#include "tests/platform/shell/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace quorvid::platform;
using namespace quorvid::test;

namespace {

// Collects what reaches the log while it lives.
class LogCapture {
public:
    LogCapture()
    {
        // setLogSink hands back the sink it replaced; keeping it lets the destructor put it back.
        // Each line is stored as "category:level:message", so a search for a message fragment
        // matches no matter which category or level it came with.
        previous_ = setLogSink([this](const char* category, LogLevel level, std::string_view message) {
            std::lock_guard lock(mutex_);
            lines_.push_back(std::string(category) + ":" + logLevelName(level) + ":" + std::string(message));
        });
        // Lets the program category's info messages through, which is where the runner's exit and
        // hang messages are expected.
        setLogThresholds("program=info");
    }
    ~LogCapture()
    {
        setLogSink(previous_);
        // An empty threshold string drops the setting made in the constructor, so later tests
        // start without it.
        setLogThresholds("");
    }
    std::vector<std::string> lines() const
    {
        // Returns a copy taken under the lock, so count() can walk it without holding the mutex
        // while the sink keeps appending.
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Counts lines that contain part, not occurrences: a line holding part twice adds one.
    int count(const std::string& part) const
    {
        int n = 0;
        for (const std::string& line : lines())
            n += line.find(part) != std::string::npos;
        return n;
    }

private:
    LogSink previous_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Checks the condition every 5 ms until it holds or ms milliseconds (default 5000) pass. It
// returns false on timeout, so an ASSERT fails instead of hanging. The condition is checked at
// least once even when ms is 0.
template <typename Condition> bool waitFor(Condition condition, int ms = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::filesystem::path script(const TempDir& dir, const std::string& name, const std::string& body,
                             mode_t mode = 0755)
{
    // The chmod result is not checked; the default 0755 makes the script executable by its owner.
    const auto file = dir.write(name, "#!/bin/sh\n" + body);
    ::chmod(file.c_str(), mode);
    return file;
}

bool alive(int pid)
{
    // Signal 0 only checks whether the process exists. A child that has ended but not been reaped
    // still answers.
    return ::kill(pid, 0) == 0;
}

void endProcess(int pid)
{
    ::kill(pid, SIGKILL);
}

// Records every argument on a line of its own in <dir>/args.
std::string recordingBody(const TempDir& dir)
{
    // The loop writes every argument to args.part and then renames it to args. The rename lets a
    // reader see either no file or the whole list, never half of one. Paths are put in single
    // quotes, which holds only while the temporary path contains no single quote.
    return "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + (dir / "args").string() + ".part'\nmv '" +
           (dir / "args").string() + ".part' '" + (dir / "args").string() + "'\n";
}

} // namespace

TEST(ProgramRunner, ParametersReachTheProgramLiterally)
{
    TempDir dir;
    LogCapture log;
    const auto program = script(dir, "record.sh", recordingBody(dir));
    const std::string parameters =
        "\"two words\" '$HOME' $HOME ';' ; `touch " + (dir / "pwned").string() + "` * 'it''s' \"a\\\"b\"";
    const ProgramLaunchPlan plan = planProgramLaunch(program.string(), parameters);
    ASSERT_TRUE(plan.ok) << plan.error;
    EXPECT_FALSE(plan.viaOpener);

    ProgramRunner runner;
    ASSERT_TRUE(runner.start(plan.argv));
    ASSERT_TRUE(waitFor([&] { return !runner.busy(); }));
    EXPECT_EQ(splitLines(readFile(dir / "args")),
              (std::vector<std::string>{"two words", "$HOME", "$HOME", ";", ";", "`touch",
                                        (dir / "pwned").string() + "`", "*", "its", "a\"b"}));
    // No pwned file shows the backtick command was never run.
    EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
    // Exactly one exit line means the ending is logged once, with the script's file name.
    EXPECT_EQ(log.count("record.sh ended with exit status 0"), 1);
}

TEST(ProgramRunner, NoSecondInstanceWhileOneRunsAndExitIsLogged)
{
    TempDir dir;
    LogCapture log;
    const auto program =
        script(dir, "wait.sh", "echo started >> '" + (dir / "starts").string() + "'\nexec sleep 30\n");
    std::vector<ProgramReport> reports;
    std::mutex reportsMutex;
    ProgramRunner runner([&](const ProgramReport& r) {
        std::lock_guard lock(reportsMutex);
        reports.push_back(r);
    });
    ASSERT_TRUE(runner.start({program.string()}));
    // Refused right away, before the process id is even known.
    EXPECT_FALSE(runner.start({program.string()})) << "a second one while the first runs";
    ASSERT_TRUE(waitFor([&] { return runner.runningPid().has_value(); }));
    const int pid = *runner.runningPid();
    // Waiting for the line in starts makes sure the script has got past echo before it is killed.
    ASSERT_TRUE(waitFor([&] { return readFile(dir / "starts") == "started\n"; }));
    EXPECT_FALSE(runner.start({program.string()}));
    EXPECT_TRUE(runner.busy());

    endProcess(pid);
    ASSERT_TRUE(waitFor([&] { return !runner.busy(); }));
    {
        std::lock_guard lock(reportsMutex);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].kind, ProgramReport::Kind::Exited);
        // The callback fires once, as Exited with the signal filled in; signal 9 in the log is
        // SIGKILL.
        EXPECT_EQ(reports[0].signal, SIGKILL);
    }
    EXPECT_EQ(log.count("wait.sh was ended by signal 9"), 1);

    // Ended: the next alarm may start it again.
    ASSERT_TRUE(runner.start({program.string()}));
    ASSERT_TRUE(waitFor([&] { return readFile(dir / "starts") == "started\nstarted\n"; }));
    ASSERT_TRUE(waitFor([&] { return runner.runningPid().has_value(); }));
    // Ends the second instance so the test does not leave a 30-second sleep running.
    endProcess(*runner.runningPid());
}

TEST(ProgramRunner, AHangingProgramIsLoggedAtTheTimeOutAndLeftRunning)
{
    TempDir dir;
    LogCapture log;
    const auto program = script(dir, "hang.sh", "exec sleep 30\n");
    ProgramRunner::Options options;
    // After 100 ms still running, the runner logs one "still runs after" line; it checks every 5
    // ms.
    options.reportAfterMs = 100;
    options.pollMs = 5;
    int pid = -1;
    {
        ProgramRunner runner(options);
        ASSERT_TRUE(runner.start({program.string()}));
        ASSERT_TRUE(waitFor([&] { return log.count("hang.sh still runs after") == 1; }));
        ASSERT_TRUE(runner.runningPid().has_value());
        pid = *runner.runningPid();
        EXPECT_TRUE(alive(pid));
        EXPECT_FALSE(runner.start({program.string()}));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // 50 ms more, about ten more checks, still gives one line: the message is not repeated.
        EXPECT_EQ(log.count("still runs after"), 1) << "said once";
        // Shutting down returns at once and leaves the program alone.
        const auto before = std::chrono::steady_clock::now();
        // shutdown neither waits for the 30-second sleep nor kills it; it must return well within
        // 2 s.
        runner.shutdown();
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    }
    EXPECT_TRUE(alive(pid));
    // It is a session of its own: the user's terminal signals do not reach it.
    EXPECT_EQ(::getsid(pid), pid);
    // The runner has let go of the child, so the test kills it and reaps it itself with waitpid.
    endProcess(pid);
    ::waitpid(pid, nullptr, 0);
}

TEST(ProgramRunner, PlansDocumentsMissingFilesAndBadParameters)
{
    TempDir dir;
    const auto fakeBin = dir / "bin";
    // A fake xdg-open that records its arguments, found first because its folder leads PATH.
    script(dir, "bin/xdg-open", recordingBody(dir));
    ScopedEnv path("PATH", fakeBin.string() + ":/usr/bin:/bin");
    const auto document = dir.write("report.txt", "not a program\n");
    const auto program = script(dir, "ok.sh", "exit 0\n");

    {
        // A non-executable file is opened through the opener, and the parameters are dropped: argv
        // is just the opener's full path and the document.
        const ProgramLaunchPlan plan = planProgramLaunch(document.string(), "--ignored");
        ASSERT_TRUE(plan.ok) << plan.error;
        EXPECT_TRUE(plan.viaOpener);
        EXPECT_EQ(plan.argv, (std::vector<std::string>{(fakeBin / "xdg-open").string(), document.string()}));
        ProgramRunner runner;
        ASSERT_TRUE(runner.start(plan.argv));
        ASSERT_TRUE(waitFor([&] { return !runner.busy(); }));
        EXPECT_EQ(splitLines(readFile(dir / "args")), std::vector<std::string>{document.string()});
    }
    struct Case {
        std::string file;
        std::string parameters;
        const char* errorPart;
    };
    // Each failure leaves argv empty: an empty name gives "no program", a missing path or a name
    // not on PATH gives "does not exist", and an unclosed quote gives "cannot be read".
    const Case failures[] = {
        {"", "", "no program"},
        {(dir / "missing.sh").string(), "", "does not exist"},
        {"no-such-program-anywhere", "", "does not exist"},
        {program.string(), "'unclosed", "cannot be read"},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.file + " " + c.parameters);
        const ProgramLaunchPlan plan = planProgramLaunch(c.file, c.parameters);
        EXPECT_FALSE(plan.ok);
        EXPECT_NE(plan.error.find(c.errorPart), std::string::npos) << plan.error;
        EXPECT_TRUE(plan.argv.empty());
    }
    // A bare name is looked up in PATH.
    const ProgramLaunchPlan bare = planProgramLaunch("xdg-open", "a b");
    ASSERT_TRUE(bare.ok);
    // The bare name comes back as its full PATH location, followed by the split parameters.
    EXPECT_EQ(bare.argv, (std::vector<std::string>{(fakeBin / "xdg-open").string(), "a", "b"}));
}

TEST(ProgramRunner, AFileThatCannotBeExecutedIsReportedOnce)
{
    TempDir dir;
    LogCapture log;
    // Splitting the literal keeps the hex escape from taking the following E as another hex digit.
    // The explicit length is 12, one byte plus eleven characters. The file is executable, but its
    // contents cannot be run.
    const auto broken = dir.write("broken", std::string("\x7f"
                                                        "ELF garbage",
                                                        12));
    ::chmod(broken.c_str(), 0755);
    std::vector<ProgramReport> reports;
    std::mutex reportsMutex;
    ProgramRunner runner([&](const ProgramReport& r) {
        std::lock_guard lock(reportsMutex);
        reports.push_back(r);
    });
    // start still succeeds: the failed exec shows up later as a single StartFailed report with an
    // error text, plus one "cannot start" log line.
    ASSERT_TRUE(runner.start({broken.string()}));
    ASSERT_TRUE(waitFor([&] { return !runner.busy(); }));
    std::lock_guard lock(reportsMutex);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kind, ProgramReport::Kind::StartFailed);
    EXPECT_FALSE(reports[0].error.empty());
    EXPECT_EQ(log.count("cannot start " + broken.string()), 1);
}
