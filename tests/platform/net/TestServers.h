#pragma once
// Mail and FTP servers for tests: Debian's aiosmtpd and pyftpdlib, started on
// 127.0.0.1 and a free port by the scripts in fixtures/, and certificates made
// with openssl for their TLS.

#include "tests/support/TempDir.h"

#include <filesystem>
#include <string>
#include <vector>

namespace quorvid::test {

// A server process started from an argument vector; it prints its port as
// the first line of its output. Stopped (SIGTERM, then SIGKILL) when the
// object goes away.
class ServerProcess {
public:
    // startTimeoutMs only guards against a server that never starts: Python
    // takes a while to import its modules on a machine with every core busy.
    explicit ServerProcess(const std::vector<std::string>& argv, int startTimeoutMs = 60000);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    bool running() const { return port_ > 0; }
    int port() const { return port_; }
    const std::string& error() const { return error_; }
    void stop();

private:
    int pid_ = -1;
    int port_ = 0;
    std::string error_;
};

struct SmtpServerOptions {
    std::filesystem::path tlsCertificate, tlsKey; // STARTTLS when set
    std::string user, password;                   // login required when user is set
    bool authWithoutTls = false;
    bool stallGreeting = false;
    int stallData = 0;
    // What a connection that already delivered a mail gets: "" nothing
    // special, "close" closed at once after the mail, "421" the answer 421
    // to its next command, then closed (a server's idle limit).
    std::string endKeptConnections;
    // The reply to the end of every mail's DATA ("554 5.7.1 ..."): every mail is refused.
    std::string refuseMail;
    int port = 0; // 0: any free port
};

class SmtpTestServer {
public:
    SmtpTestServer(const std::filesystem::path& spool, const SmtpServerOptions& options = {});
    bool running() const { return process_.running(); }
    int port() const { return process_.port(); }
    const std::string& error() const { return process_.error(); }
    const std::filesystem::path& spool() const { return spool_; }
    // The mails received so far, in order: NNN.eml paths.
    std::vector<std::filesystem::path> mails() const;
    // The envelope of a mail (its NNN.json).
    std::string envelopeOf(const std::filesystem::path& mail) const;
    // Every AUTH attempt the server saw, a line each.
    std::string authLog() const;

private:
    std::filesystem::path spool_;
    ServerProcess process_;
};

struct FtpServerOptions {
    std::filesystem::path tlsCertificate, tlsKey;
    int throttleBytesPerSecond = 0;
    std::vector<std::string> refusedNames;
    int port = 0; // 0: any free port
};

class FtpTestServer {
public:
    FtpTestServer(const std::filesystem::path& root, const std::string& user, const std::string& password,
                  const FtpServerOptions& options = {});
    bool running() const { return process_.running(); }
    int port() const { return process_.port(); }
    const std::string& error() const { return process_.error(); }

private:
    ServerProcess process_;
};

// A CA and a server certificate it signed for 127.0.0.1 and localhost, made
// with openssl in folder. ok is false (with the reason in error) on failure.
struct TestCertificates {
    std::filesystem::path caCertificate;
    std::filesystem::path serverCertificate;
    std::filesystem::path serverKey;
    bool ok = false;
    std::string error;
};
TestCertificates makeTestCertificates(const std::filesystem::path& folder);

// A port on 127.0.0.1 where nothing listens (bound once, then released).
int unusedLocalPort();

// Waits until condition holds, polling; false at the deadline.
template <typename Condition> bool waitUntil(Condition condition, int timeoutMs = 10000);

} // namespace quorvid::test

#include <chrono>
#include <thread>

template <typename Condition> bool quorvid::test::waitUntil(Condition condition, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
