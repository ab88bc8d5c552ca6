/*
 * Exercises FtpUploader against a local FtpTestServer: uploads in passive, active and explicit-TLS
 * modes, the distinct outcome each kind of failure reports, progress reports during a slowed
 * upload, and the URL built from an account and a remote name. Before each test the fixture makes
 * two independent certificate sets in a temporary directory, so one can serve the TLS server while
 * the other supplies a CA that did not sign it. Every uploader gets short connect and overall
 * limits through options(), so a hanging case fails within seconds. Results are checked both
 * through FtpResult and by reading the files the server wrote under its root.
 */
#include "platform/net/FtpUploader.h"

#include "tests/platform/net/TestServers.h"

#include <gtest/gtest.h>

using namespace quorvid::platform::net;
using namespace quorvid::test;
namespace fs = std::filesystem;

namespace {

// Credentials the test servers accept; the failure cases also check that this password never
// appears in any text a result returns.
const std::string kUser = "camera";
const std::string kPassword = "ftp-Pa55word";

// Deterministic bytes that are not all one value, so a truncated or reordered upload shows up when
// contents are compared; e.g. i = 0 gives 13 and i = 1 gives 20, wrapping after 255.
std::string pictureBytes(std::size_t size)
{
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i)
        bytes += static_cast<char>((i * 7 + 13) & 0xFF);
    return bytes;
}

class FtpUploaderTest : public testing::Test {
protected:
    void SetUp() override
    {
        certificates_ = makeTestCertificates(dir_ / "tls");
        ASSERT_TRUE(certificates_.ok) << certificates_.error;
        // The second set comes from an unrelated CA, so trusting only its CA file makes the first
        // set's server certificate untrusted.
        otherCa_ = makeTestCertificates(dir_ / "other");
        ASSERT_TRUE(otherCa_.ok) << otherCa_.error;
    }
    // Limits for every uploader here: 2 s to connect and a 5 s overall base, so a case that hangs
    // fails quickly; the CA file decides which server certificate is trusted.
    TransportOptions options(const fs::path& ca) const
    {
        TransportOptions o;
        o.connectTimeoutMs = 2000;
        o.overallBaseMs = 5000;
        o.caFile = ca.string();
        return o;
    }
    TempDir dir_;
    TestCertificates certificates_, otherCa_;
};

} // namespace

TEST_F(FtpUploaderTest, UploadsIntoACreatedFolderInEveryMode)
{
    struct Case {
        const char* name;
        bool active;
        bool tls;
    };
    // Active and TLS are independent flags on the account; these three rows are the combinations
    // exercised.
    const Case cases[] = {{"passive", false, false}, {"active", true, false}, {"explicit FTPS", false, true}};
    const std::string bytes = pictureBytes(70000);
    const fs::path local = dir_.write("2024-5-6-7-8-9-10.jpg", bytes);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each mode gets its own root, so files written in one mode cannot satisfy another mode's
        // checks.
        const fs::path root = dir_ / (std::string("root-") + c.name);
        // A folder whose name begins with the wanted one is not the wanted one.
        fs::create_directories(root / "AlarmPicture2");
        FtpServerOptions serverOptions;
        if (c.tls) {
            serverOptions.tlsCertificate = certificates_.serverCertificate;
            serverOptions.tlsKey = certificates_.serverKey;
        }
        FtpTestServer server(root, kUser, kPassword, serverOptions);
        ASSERT_TRUE(server.running()) << server.error();
        // The folder AlarmPicture is only a prefix of the existing AlarmPicture2, so the uploader
        // has to create it rather than land in the other one.
        FtpAccount account{"127.0.0.1", server.port(), kUser, kPassword, "AlarmPicture", c.active, c.tls};
        FtpUploader uploader(options(certificates_.caCertificate));
        // The remote name is the local file's own name, so the read below finds it under the
        // created folder.
        const FtpResult first = uploader.upload(local, local.filename().string(), account);
        ASSERT_TRUE(first.uploaded()) << first.detail;
        EXPECT_EQ(readFile(root / "AlarmPicture" / local.filename()), bytes);
        EXPECT_TRUE(fs::is_empty(root / "AlarmPicture2"));
        // Nested folders, and a second file over the kept connection.
        account.folder = "cams/front door";
        // Same uploader as the first upload; the folder has two levels and a space, and both
        // levels must exist on the server for the file to land there.
        const FtpResult second = uploader.upload(local, "second.jpg", account);
        ASSERT_TRUE(second.uploaded()) << second.detail;
        EXPECT_EQ(readFile(root / "cams" / "front door" / "second.jpg"), bytes);
    }
}

TEST_F(FtpUploaderTest, FailuresAreToldApart)
{
    const fs::path root = dir_ / "root";
    FtpServerOptions serverOptions;
    // The server refuses this one name, which the first case and the closing kept-connection check
    // rely on.
    serverOptions.refusedNames = {"refused.jpg"};
    FtpTestServer server(root, kUser, kPassword, serverOptions);
    ASSERT_TRUE(server.running()) << server.error();
    FtpServerOptions tlsOptions;
    tlsOptions.tlsCertificate = certificates_.serverCertificate;
    tlsOptions.tlsKey = certificates_.serverKey;
    // A TLS server with its own root, used only by the untrusted-certificate case; the plain
    // server is the one asked for TLS it cannot give.
    FtpTestServer tlsServer(dir_ / "tls-root", kUser, kPassword, tlsOptions);
    ASSERT_TRUE(tlsServer.running()) << tlsServer.error();
    const fs::path local = dir_.write("picture.jpg", pictureBytes(1000));

    // reply: what the server said, as the user is shown it ("" when it refused nothing).
    struct Case {
        const char* name;
        FtpAccount account;
        std::string remoteName;
        fs::path ca;
        FtpOutcome outcome;
        std::string reply;
    };
    // Each row changes one thing from a working upload: the name, password, port, CA file, TLS
    // flag or folder. Only rows where the server answered carry a reply; a refused connection, a
    // rejected certificate or a setting refused before sending leave it empty. A folder with CR LF
    // would carry a second command, so it must be refused as a setting.
    const Case cases[] = {
        {"refused name",
         {"127.0.0.1", server.port(), kUser, kPassword, "up"},
         "refused.jpg",
         certificates_.caCertificate,
         FtpOutcome::Refused,
         "550 Not allowed."},
        {"wrong password",
         {"127.0.0.1", server.port(), kUser, "wrong-Pa55", "up"},
         "a.jpg",
         certificates_.caCertificate,
         FtpOutcome::LoginFailed,
         "530 Authentication failed."},
        {"server down",
         {"127.0.0.1", unusedLocalPort(), kUser, kPassword, "up"},
         "a.jpg",
         certificates_.caCertificate,
         FtpOutcome::ConnectFailed,
         ""},
        {"untrusted certificate",
         {"127.0.0.1", tlsServer.port(), kUser, kPassword, "up", false, true},
         "a.jpg",
         otherCa_.caCertificate,
         FtpOutcome::Untrusted,
         ""},
        {"TLS required, none offered",
         {"127.0.0.1", server.port(), kUser, kPassword, "up", false, true},
         "a.jpg",
         certificates_.caCertificate,
         FtpOutcome::TlsNotOffered,
         "500 Command \"AUTH\" not understood."},
        {"folder with a line break",
         {"127.0.0.1", server.port(), kUser, kPassword, "up\r\nDELE x"},
         "a.jpg",
         certificates_.caCertificate,
         FtpOutcome::InvalidSetting,
         ""},
    };
    FtpUploader uploader;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh uploader per case, built with that case's CA file, so no connection kept from an
        // earlier case can change the outcome.
        FtpUploader fresh(options(c.ca));
        const FtpResult result = fresh.upload(local, c.remoteName, c.account);
        EXPECT_EQ(result.outcome, c.outcome) << result.detail;
        EXPECT_EQ(result.serverReply, c.reply) << result.detail;
        EXPECT_FALSE(result.error.empty());
        // Neither the right nor the wrong password may leak into any text shown to the user,
        // whatever the failure.
        for (const std::string& text : {result.detail, result.error, result.serverReply}) {
            EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
            EXPECT_EQ(text.find("wrong-Pa55"), std::string::npos) << text;
        }
        // A failed upload leaves the local picture in place.
        EXPECT_TRUE(fs::exists(local));
    }
    // A refused name does not spoil the connection for the next file.
    FtpUploader kept(options(certificates_.caCertificate));
    // One uploader for all three uploads below, so what a refusal does to the kept connection is
    // what gets tested.
    FtpAccount account{"127.0.0.1", server.port(), kUser, kPassword, "up"};
    EXPECT_EQ(kept.upload(local, "refused.jpg", account).outcome, FtpOutcome::Refused);
    const FtpResult next = kept.upload(local, "next.jpg", account);
    EXPECT_TRUE(next.uploaded()) << next.detail;
    EXPECT_FALSE(fs::exists(root / "up" / "refused.jpg"));
    // A local file that does not exist has its own outcome, distinct from any server failure.
    EXPECT_EQ(kept.upload(dir_ / "missing.jpg", "m.jpg", account).outcome, FtpOutcome::LocalFileFailed);
}

TEST_F(FtpUploaderTest, ReportsProgressAgainstTheFileSize)
{
    FtpServerOptions serverOptions;
    // Slows the server so the 60000-byte upload spans several transfer steps and the callback
    // fires at least twice.
    serverOptions.throttleBytesPerSecond = 100000;
    const fs::path root = dir_ / "root";
    FtpTestServer server(root, kUser, kPassword, serverOptions);
    ASSERT_TRUE(server.running()) << server.error();
    const std::string bytes = pictureBytes(60000);
    const fs::path local = dir_.write("big.jpg", bytes);
    std::vector<FtpProgress> seen;
    FtpUploader uploader(options(certificates_.caCertificate));
    // An empty folder uploads straight into the server's root, as the read below shows.
    const FtpResult result =
        uploader.upload(local, "big.jpg", {"127.0.0.1", server.port(), kUser, kPassword, ""},
                        [&](const FtpProgress& p) { seen.push_back(p); });
    ASSERT_TRUE(result.uploaded()) << result.detail;
    EXPECT_EQ(readFile(root / "big.jpg"), bytes);
    ASSERT_GE(seen.size(), 2u);
    // Each report carries the whole file size as total, and sent grows strictly from one report to
    // the next, ending at exactly 60000.
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].total, 60000);
        if (i > 0) {
            EXPECT_GT(seen[i].sent, seen[i - 1].sent);
        }
    }
    EXPECT_EQ(seen.back().sent, 60000);
}

// uploadUrl is static and needs no server: the path starts with %2f so it is taken from the
// server's root, each folder level and the name are percent-encoded separately, and any unusable
// part yields an empty URL plus an error text.
TEST(FtpUploadUrl, EncodesEachPartFromTheRoot)
{
    struct Case {
        FtpAccount account;
        std::string name;
        std::string url; // "" = refused
    };
    // The third row shows the folder normalised: leading, trailing and doubled slashes vanish, a
    // space becomes %20 and a percent %25, and ; # ? in the name are escaped. An IPv6 host gets
    // brackets; a line break, a NUL, a .. name, a host with a path and a port of 70000 are all
    // refused.
    const Case cases[] = {
        {{"ftp.example.org", 21, "u", "p", "AlarmPicture"},
         "2024-1-2-3-4-5-6.jpg",
         "ftp://ftp.example.org:21/%2fAlarmPicture/2024-1-2-3-4-5-6.jpg"},
        {{"10.0.0.5", 2121, "u", "p", ""}, "a.jpg", "ftp://10.0.0.5:2121/%2f/a.jpg"},
        {{"h.org", 21, "u", "p", "/a b//c%d/"},
         "x;y#z?.bmp",
         "ftp://h.org:21/%2fa%20b/c%25d/x%3by%23z%3f.bmp"},
        {{"::1", 21, "u", "p", "f"}, "a.jpg", "ftp://[::1]:21/%2ff/a.jpg"},
        {{"h.org", 21, "u", "p", "a\nb"}, "a.jpg", ""},
        {{"h.org", 21, "u", "p", std::string("a\0b", 3)}, "a.jpg", ""},
        {{"h.org", 21, "u", "p", "f"}, "a\r.jpg", ""},
        {{"h.org", 21, "u", "p", "f"}, "../a.jpg", ""},
        {{"h.org/evil", 21, "u", "p", "f"}, "a.jpg", ""},
        {{"h.org", 70000, "u", "p", "f"}, "a.jpg", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account.host + " " + c.account.folder + " " + c.name);
        std::string error;
        const std::string url = FtpUploader::uploadUrl(c.account, c.name, &error);
        EXPECT_EQ(url, c.url) << error;
        // The password p must never be embedded ahead of the host.
        EXPECT_EQ(url.find("p@"), std::string::npos);
        if (c.url.empty()) {
            EXPECT_FALSE(error.empty());
        }
    }
}
