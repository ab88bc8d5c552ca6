/*
 * Lets a test that runs as root run one piece of its code as an unprivileged account, so that file
 * permission checks apply to it. runAsOrdinaryUser looks up the account, hands the given folder
 * tree over to it, flushes stdio, forks and waits. The child drops supplementary groups, gid and
 * uid in that order, refuses to go on if root can be regained, runs the body and reports through
 * its exit code. The parent turns exit codes 0, kChildFailed and kCouldNotDrop, a signal or any
 * other status into a gtest AssertionResult.
 */
#include "tests/support/OrdinaryUser.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvid::test {
namespace {

// Exit codes the child sends the parent: 0 means the body added no failed part, kChildFailed means
// it added at least one, and kCouldNotDrop means the body never ran.
constexpr int kChildFailed = 1;
constexpr int kCouldNotDrop = 3;

struct Account {
    // 65534 is kept for both ids when getpwnam finds no "nobody" entry.
    uid_t uid = 65534;
    gid_t gid = 65534;
};

Account unprivilegedAccount()
{
    Account account;
    if (const passwd* pw = ::getpwnam("nobody")) {
        account.uid = pw->pw_uid;
        account.gid = pw->pw_gid;
    }
    return account;
}

// Uses lchown, so a symbolic link itself changes owner and its target does not. Stops at the first
// entry that cannot be handed over. A failed directory walk also fills why, and either failure
// returns false.
bool handOver(const std::filesystem::path& folder, const Account& account, std::string& why)
{
    std::error_code ec;
    auto give = [&](const std::filesystem::path& p) {
        if (::lchown(p.c_str(), account.uid, account.gid) != 0) {
            why = "cannot hand " + p.string() + " over: " + std::strerror(errno);
            return false;
        }
        return true;
    };
    if (!give(folder))
        return false;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (!give(it->path()))
            return false;
    if (ec)
        why = "cannot walk " + folder.string() + ": " + ec.message();
    return !ec;
}

[[noreturn]] void childRun(const std::filesystem::path& ownFolder, const Account& account,
                           const std::function<void()>& body)
{
    auto refuse = [](const std::string& why) {
        std::fprintf(stderr, "runAsOrdinaryUser: %s\n", why.c_str());
        std::fflush(stderr);
        ::_exit(kCouldNotDrop);
    };
    // Groups and gid must be changed while the process is still root, because after setuid it may
    // no longer change them.
    if (::setgroups(0, nullptr) != 0 || ::setgid(account.gid) != 0 || ::setuid(account.uid) != 0)
        refuse(std::string("cannot drop to the unprivileged user: ") + std::strerror(errno));
    // If setuid(0) succeeds here, the drop could be undone, so the body is not run.
    if (::setuid(0) == 0 || ::geteuid() == 0)
        refuse("root privileges could be taken back");
    if (::access(ownFolder.c_str(), R_OK | W_OK | X_OK) != 0)
        refuse("cannot use " + ownFolder.string() + " as the unprivileged user: " + std::strerror(errno));

    // The child holds a fork-time copy of the test's results, so counting from partsBefore looks
    // only at the parts the body adds.
    const testing::TestResult* result = testing::UnitTest::GetInstance()->current_test_info()->result();
    const int partsBefore = result->total_part_count();
    body();
    bool failed = false;
    for (int i = partsBefore; i < result->total_part_count(); ++i)
        failed = failed || result->GetTestPartResult(i).failed();
    std::fflush(stdout);
    std::fflush(stderr);
    // _exit: the parent's objects (temporary folders, servers) are the
    // parent's to clean up, and the child's exit must not run them twice.
    ::_exit(failed ? kChildFailed : 0);
}

} // namespace

testing::AssertionResult runAsOrdinaryUser(const std::filesystem::path& ownFolder,
                                           const std::function<void()>& body)
{
    // Without root the permission checks already apply, so the body runs in this process and its
    // failures go to the current test directly.
    if (::geteuid() != 0) {
        body();
        return testing::AssertionSuccess();
    }
    const Account account = unprivilegedAccount();
    std::string why;
    if (!handOver(ownFolder, account, why))
        return testing::AssertionFailure() << why;
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return testing::AssertionFailure() << "fork: " << std::strerror(errno);
    if (pid == 0)
        childRun(ownFolder, account, body);
    int status = 0;
    // Retries the wait when a signal interrupts it, and fails on any other error.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return testing::AssertionFailure() << "waitpid: " << std::strerror(errno);
    if (WIFSIGNALED(status))
        return testing::AssertionFailure() << "the unprivileged child died of signal " << WTERMSIG(status);
    switch (WEXITSTATUS(status)) {
    case 0:
        return testing::AssertionSuccess();
    case kChildFailed:
        return testing::AssertionFailure() << "the part run as an ordinary user failed (see above)";
    case kCouldNotDrop:
        return testing::AssertionFailure() << "the child could not become an ordinary user (see above)";
    default:
        return testing::AssertionFailure() << "the unprivileged child exited with " << WEXITSTATUS(status);
    }
}

} // namespace quorvid::test
