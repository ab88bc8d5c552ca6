/*
 * Starts the Python SMTP and FTP test servers as child processes, makes TLS certificates with the
 * openssl tool and finds a free loopback port. ServerProcess spawns a command with its standard
 * output on a pipe and reads the first line as the port. It keeps the pid until stop() or the
 * destructor ends the process. SmtpTestServer and FtpTestServer turn their options into the
 * script's argument list and create the spool or root folder before the process starts.
 * SmtpTestServer then reads the mails, envelopes and auth log the script leaves in the spool.
 */
#include "tests/platform/net/TestServers.h"

#include "platform/shell/ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so the server inherits the test's own environment.
extern char** environ;

namespace quorvid::test {

namespace fs = std::filesystem;

namespace {

// Folder holding smtp_server.py and ftp_server.py, taken from the QUORVID_NET_FIXTURES macro.
const fs::path kFixtures = QUORVID_NET_FIXTURES;
const char* kPython = "/usr/bin/python3";

} // namespace

ServerProcess::ServerProcess(const std::vector<std::string>& argv, int startTimeoutMs)
{
    int out[2];
    // Both ends are close-on-exec, so the child keeps only the write end that dup2 installs as its
    // stdout. The parent's read end never leaks into the child.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does no PATH search, so argv[0] must be a full path. It returns its error number
    // instead of setting errno, hence strerror(failure).
    const int failure = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (failure != 0) {
        ::close(out[0]);
        error_ = "cannot start " + argv[0] + ": " + std::strerror(failure);
        return;
    }
    // Recorded before the port is read, so a server that never reports a port is still stopped by
    // stop() below.
    pid_ = pid;
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(startTimeoutMs);
    // Reads until a newline arrives, the deadline passes, or the pipe ends or fails. Bytes after
    // the newline are read too but ignored.
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{out[0], POLLIN, 0};
        // A timeout or interrupted poll loops back, and the remaining time is recomputed from the
        // fixed deadline.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[64];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    // atoi reads the leading digits, so "8025\n" gives 8025. An empty or non-numeric line gives 0
    // and counts as a failed start.
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) {
        // argv[1] is the script path in every argument list built below.
        error_ = argv.size() > 1 ? argv[1] + " did not start" : "the server did not start";
        stop();
    }
}

ServerProcess::~ServerProcess()
{
    stop();
}

void ServerProcess::stop()
{
    // pid_ is -1 when nothing was started or the process was already reaped, which makes repeated
    // calls and the destructor's call harmless.
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    // Gives the process 200 polls of 10 ms, about two seconds, to exit on SIGTERM before SIGKILL
    // and a blocking wait.
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            port_ = 0;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    port_ = 0;
}

namespace {

// Options left at their defaults add no flags. A port of 0 leaves the choice of port to the
// script.
std::vector<std::string> smtpArguments(const fs::path& spool, const SmtpServerOptions& o)
{
    std::vector<std::string> argv{kPython, (kFixtures / "smtp_server.py").string(), "--spool",
                                  spool.string()};
    // tlsKey is passed only together with a non-empty tlsCertificate.
    if (!o.tlsCertificate.empty())
        argv.insert(argv.end(), {"--tls", o.tlsCertificate.string(), o.tlsKey.string()});
    if (!o.user.empty())
        argv.insert(argv.end(), {"--auth", o.user, o.password});
    if (o.authWithoutTls)
        argv.push_back("--auth-without-tls");
    if (o.stallGreeting)
        argv.push_back("--stall-greeting");
    if (o.stallData > 0)
        argv.insert(argv.end(), {"--stall-data", std::to_string(o.stallData)});
    if (!o.endKeptConnections.empty())
        argv.insert(argv.end(), {"--end-kept-connections", o.endKeptConnections});
    if (!o.refuseMail.empty())
        argv.insert(argv.end(), {"--refuse-mail", o.refuseMail});
    if (o.port > 0)
        argv.insert(argv.end(), {"--port", std::to_string(o.port)});
    return argv;
}

std::vector<std::string> ftpArguments(const fs::path& root, const std::string& user,
                                      const std::string& password, const FtpServerOptions& o)
{
    std::vector<std::string> argv{
        kPython, (kFixtures / "ftp_server.py").string(), "--root", root.string(), "--user", user, password};
    if (!o.tlsCertificate.empty())
        argv.insert(argv.end(), {"--tls", o.tlsCertificate.string(), o.tlsKey.string()});
    if (o.throttleBytesPerSecond > 0)
        argv.insert(argv.end(), {"--throttle", std::to_string(o.throttleBytesPerSecond)});
    // Each refused name becomes its own --refuse flag, so the script sees them in vector order.
    for (const std::string& name : o.refusedNames)
        argv.insert(argv.end(), {"--refuse", name});
    if (o.port > 0)
        argv.insert(argv.end(), {"--port", std::to_string(o.port)});
    return argv;
}

// Creates the folder, with its parents, and returns it unchanged so it can be used inside a member
// initialiser.
fs::path prepared(const fs::path& folder)
{
    fs::create_directories(folder);
    return folder;
}

} // namespace

// spool_ is declared before process_, so the spool folder exists before the server is spawned.
SmtpTestServer::SmtpTestServer(const fs::path& spool, const SmtpServerOptions& options)
    : spool_(prepared(spool)), process_(smtpArguments(spool, options))
{
}

std::vector<fs::path> SmtpTestServer::mails() const
{
    std::vector<fs::path> found;
    std::error_code ec;
    // With the error_code overload, a missing or unreadable spool ends the loop at once and
    // returns an empty list.
    for (const auto& entry : fs::directory_iterator(spool_, ec)) {
        if (entry.path().extension() == ".eml")
            found.push_back(entry.path());
    }
    // Paths sort as strings, so mail names of equal width come out in numeric order.
    std::sort(found.begin(), found.end());
    return found;
}

std::string SmtpTestServer::envelopeOf(const fs::path& mail) const
{
    fs::path json = mail;
    // Turns the mail's .eml path into the sibling .json file written alongside it.
    json.replace_extension(".json");
    return readFile(json);
}

std::string SmtpTestServer::authLog() const
{
    std::error_code ec;
    // An absent log reads as an empty string rather than going through readFile.
    return fs::exists(spool_ / "auth.log", ec) ? readFile(spool_ / "auth.log") : std::string();
}

FtpTestServer::FtpTestServer(const fs::path& root, const std::string& user, const std::string& password,
                             const FtpServerOptions& options)
    : process_(ftpArguments(prepared(root), user, password, options))
{
}

// Runs three openssl steps in order: a self-signed CA, a server key with its signing request, and
// the CA's signature on that request. Each step needs the files the previous one wrote.
TestCertificates makeTestCertificates(const fs::path& folder)
{
    TestCertificates c;
    fs::create_directories(folder);
    c.caCertificate = folder / "ca.pem";
    c.serverCertificate = folder / "server.pem";
    c.serverKey = folder / "server.key";
    const fs::path caKey = folder / "ca.key", request = folder / "server.csr",
                   extensions = folder / "ext.cnf";
    {
        std::FILE* f = std::fopen(extensions.c_str(), "w");
        if (!f) {
            c.error = "cannot write " + extensions.string();
            return c;
        }
        std::fputs("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n", f);
        std::fclose(f);
    }
    const std::vector<std::vector<std::string>> steps = {
        {"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", caKey.string(), "-out", c.caCertificate.string(), "-days", "2", "-subj",
         "/CN=Quorvid Test CA"},
        {"/usr/bin/openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", c.serverKey.string(), "-out", request.string(), "-subj", "/CN=127.0.0.1"},
        {"/usr/bin/openssl", "x509", "-req", "-in", request.string(), "-CA", c.caCertificate.string(),
         "-CAkey", caKey.string(), "-CAcreateserial", "-out", c.serverCertificate.string(), "-days", "2",
         "-extfile", extensions.string()},
    };
    // Stops at the first failing step, keeping openssl's failure text and error output. ok stays
    // false.
    for (const auto& argv : steps) {
        const auto run = platform::runProgram(argv);
        if (!run.succeeded()) {
            c.error = "openssl failed: " + run.failure + " " + run.errors;
            return c;
        }
    }
    c.ok = true;
    return c;
}

// Binds a loopback socket to port 0 so the kernel picks a free port, reads it back with
// getsockname and closes the socket. Any failure returns 0.
int unusedLocalPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

} // namespace quorvid::test
