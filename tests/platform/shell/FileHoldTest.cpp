// Holds of the files a recording needs and the in-use test: a hold is seen
// from anywhere (this process included) until it is released or its process
// dies, a program a holder starts keeps no hold alive, and a file another
// process merely has open is in use too.

#include "platform/shell/FileHold.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace quorvid::platform;
using quorvid::test::TempDir;

namespace {

// A child that does `work` and then waits to be killed; returns once the
// child has done it (it writes a byte then) or has exec'd (the close-on-exec
// pipe closes then).
pid_t childThat(const std::function<void()>& work)
{
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        work();
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(ready[1], &byte, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    return pid;
}

void killChild(pid_t pid)
{
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

TEST(FileHold, IsSeenFromEveryDescriptorUntilReleased)
{
    TempDir dir;
    const std::string file = dir.write("Orvex.rec", "RIFF").string();
    EXPECT_FALSE(fileInUse(file));
    FileHold hold;
    ASSERT_TRUE(hold.acquire(file));
    EXPECT_TRUE(fileInUse(file));
    std::string why;
    FileHold second;
    EXPECT_FALSE(second.acquire(file, &why));
    EXPECT_NE(why.find("in use"), std::string::npos) << why;

    FileHold moved = std::move(hold);
    EXPECT_FALSE(hold.held());
    EXPECT_TRUE(fileInUse(file));
    moved.release();
    EXPECT_FALSE(fileInUse(file));
    EXPECT_TRUE(second.acquire(file));

    EXPECT_FALSE(second.acquire((dir / "missing.avi").string(), &why));
    EXPECT_FALSE(second.held()) << "a failed acquire leaves nothing held";
    EXPECT_FALSE(fileInUse((dir / "missing.avi").string()));
}

TEST(FileHold, OtherProcessesHoldingOrUsingTheFile)
{
    TempDir dir;
    const std::string file = dir.write("SRFile-temp-abc123.avi", "RIFF").string();
    struct Case {
        const char* name;
        std::function<void()> work;
        bool inUseWhileItRuns;
    };
    const Case cases[] = {
        {"holds it",
         [&] {
             static FileHold hold;
             hold.acquire(file);
         },
         true},
        {"has it open", [&] { ::open(file.c_str(), O_RDONLY); }, true},
        // The hold's descriptor is closed when the program is started.
        {"held it, then started a program",
         [&] {
             static FileHold hold;
             hold.acquire(file);
             ::execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t pid = childThat(c.work);
        ASSERT_GT(pid, 0);
        if (c.inUseWhileItRuns) {
            EXPECT_TRUE(fileInUse(file));
        } else {
            // The pipe that says the program started closes in the same
            // exec as the hold's descriptor, not necessarily after it: the
            // hold must be gone while the program still runs.
            bool freed = false;
            for (int i = 0; i < 2000 && !(freed = !fileInUse(file)); ++i)
                ::usleep(5000);
            EXPECT_TRUE(freed);
            EXPECT_EQ(::kill(pid, 0), 0) << "the program still runs";
        }
        // A process that dies, however it dies, leaves the file free.
        killChild(pid);
        EXPECT_FALSE(fileInUse(file));
    }
}

} // namespace
