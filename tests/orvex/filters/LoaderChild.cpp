// A separate process for the loader tests that need one: it creates two
// grabbers from the program's image, prints what it sees, and then either
// ends normally ("exit"), waits to be killed ("hold"), or first moves its
// temporary folder onto a noexec file system ("noexec <folder>"; exit code 77
// when this machine does not allow the mount).
//
// Output lines: loaded=0|1, file=<path>, writes=<n>, uses=<n>, mode=<octal>.
#include "orvex/filters/FilterLoader.h"
#include "orvex/runtime/RuntimeSyncManager.h"
#include "tests/orvex/runtime/RuntimeFakeEngine.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace quorvid::orvex;
using namespace quorvid::orvex::filters;

namespace {

constexpr int kSkipped = 77;

// A private mount namespace with a noexec tmpfs as TMPDIR. Must run while the
// process has one thread.
bool UseNoexecTemporaryFolder(const char* Folder)
{
    if (::unshare(CLONE_NEWNS) != 0)
        return false;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    ::mkdir(Folder, 0755);
    if (::mount("tmpfs", Folder, "tmpfs", MS_NOEXEC | MS_NOSUID | MS_NODEV, "mode=0755") != 0)
        return false;
    ::setenv("TMPDIR", Folder, 1);
    return true;
}

} // namespace

int main(int Argc, char** Argv)
{
    const std::string Mode = Argc > 1 ? Argv[1] : "exit";
    if (Mode == "noexec" && (Argc < 3 || !UseNoexecTemporaryFolder(Argv[2])))
        return kSkipped;

    quorvid::orvex::test::TestApp();
    int Result = 1;
    {
        quorvid::orvex::test::TFakeEngine Engine;
        Engine.StartRuntime();
        TFilterHandler Grabber;
        TFilterHandler Tap;
        const bool Loaded = CreateGrabber(&Engine, GRB_RGB, "TOrvex", Grabber, TorvexFilterImage) &&
                            CreateGrabber(&Engine, GRB_Sample, "TOrvexNM", Tap, TorvexFilterImage);
        const std::string File = FilterLibraryFile();
        struct stat Folder {};
        ::stat(std::filesystem::path(File).parent_path().c_str(), &Folder);
        std::printf("loaded=%d\nfile=%s\nwrites=%d\nuses=%d\nmode=%o\n", Loaded ? 1 : 0, File.c_str(),
                    FilterImageWriteCount(), FilterLibraryUseCount(),
                    static_cast<unsigned>(Folder.st_mode & 07777));
        std::fflush(stdout);
        if (Mode == "hold")
            for (;;)
                ::pause();
        Result = Loaded ? 0 : 1;
    }
    // The last component took the synchronisation manager, and with it the
    // private folder, when it went.
    return Result;
}
