#pragma once
// Uploading files to an FTP server with libcurl, one file per call, binary.
//
// The remote path is the folder counted from the server's root followed by
// the file's name; each part is percent-encoded, so a name can never turn
// into another command, and a folder holding CR, LF or NUL is refused. A
// folder that is missing is created (and changed into) on the way. Passive
// mode is the default; active mode lets the server connect back to the
// address the control connection uses. Explicit FTPS requires TLS on both
// connections and checks the certificate.
//
// An uploader keeps its libcurl handle, so uploads to the same server reuse
// one logged-in connection. One thread at a time.

#include "platform/net/NetCommon.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace quorvid::platform::net {

struct FtpAccount {
    std::string host;
    int port = 21;
    std::string userName;
    std::string password;
    std::string folder;      // below the server's root; "" is the root; "a/b" nests
    bool activeMode = false; // false: passive
    bool explicitTls = false;
};

enum class FtpOutcome {
    Uploaded,
    InvalidSetting,  // no server, a bad port, a folder with a line break
    LocalFileFailed, // the local file cannot be read
    ConnectFailed,   // the server cannot be reached or did not greet properly
    LoginFailed,     // user name or password refused
    TlsNotOffered,   // explicit FTPS was asked for but the server offers no AUTH TLS
    Untrusted,       // the server's certificate is not trusted
    TlsFailed,       // the TLS handshake failed otherwise
    FolderFailed,    // the folder could neither be entered nor created
    Refused,         // the server refused to store this file
    TransferFailed,  // the data connection failed or the limits ended the transfer
    Cancelled,
    Failed,
};

struct FtpResult {
    FtpOutcome outcome = FtpOutcome::Failed;
    std::string detail; // for the log; never holds the password
    long serverCode = 0;
    // What the user may be shown of a failure (neither holds the password):
    // the server's refusal in its own words ("530 Login incorrect."), ""
    // when its last reply refused nothing; and libcurl's words for the failure.
    std::string serverReply;
    std::string error;
    bool uploaded() const { return outcome == FtpOutcome::Uploaded; }
    // The server or the account is at fault, not this one file.
    bool connectionFailure() const
    {
        return outcome == FtpOutcome::ConnectFailed || outcome == FtpOutcome::LoginFailed ||
               outcome == FtpOutcome::TlsNotOffered || outcome == FtpOutcome::Untrusted ||
               outcome == FtpOutcome::TlsFailed;
    }
};

const char* ftpOutcomeName(FtpOutcome outcome);

struct FtpProgress {
    std::int64_t sent = 0;  // bytes so far
    std::int64_t total = 0; // the file's size
};

class FtpUploader {
public:
    using ProgressCallback = std::function<void(const FtpProgress&)>;

    explicit FtpUploader(TransportOptions options = {});
    ~FtpUploader();
    FtpUploader(const FtpUploader&) = delete;
    FtpUploader& operator=(const FtpUploader&) = delete;

    // Uploads localFile as remoteName into account.folder. The progress
    // callback runs on this thread. Never throws.
    FtpResult upload(const std::filesystem::path& localFile, const std::string& remoteName,
                     const FtpAccount& account, const ProgressCallback& progress = {},
                     const CancelFlag* cancel = nullptr);

    // The URL an upload goes to (tests; never holds credentials). Empty with
    // a reason when the account cannot be used.
    static std::string uploadUrl(const FtpAccount& account, const std::string& remoteName,
                                 std::string* error);

    // Closes the kept connection.
    void disconnect();

private:
    TransportOptions options_;
    detail::CurlConnection connection_;
};

} // namespace quorvid::platform::net
