/*
 * Uploads one local file to an FTP server with libcurl, reusing one CurlConnection handle, and
 * with it the login and TLS session, across uploads. upload() checks the name and folder through
 * uploadUrl, opens the file and sets the transfer options. onProgress reports progress and checks
 * for cancellation, and outcomeOf maps the libcurl result to an FtpOutcome. Every text in the
 * result has the account password redacted. After most failures the connection is dropped so the
 * next upload starts afresh; after a refused file or an unusable folder it is kept.
 */
#include "platform/net/FtpUploader.h"

#include "platform/net/CurlSupport.h"

#include <cstdio>
#include <memory>

namespace quorvid::platform::net {

namespace {

// Shared between upload() and onProgress for one transfer. lastSent starts at -1 so that the first
// report, even of 0 bytes, reaches the callback.
struct ProgressState {
    const FtpUploader::ProgressCallback* progress = nullptr;
    const CancelFlag* cancel = nullptr;
    std::int64_t total = 0;
    std::int64_t lastSent = -1;
};

int onProgress(void* clientp, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) noexcept
{
    auto* state = static_cast<ProgressState*>(clientp);
    // A non-zero return makes libcurl abort the transfer with CURLE_ABORTED_BY_CALLBACK, which
    // outcomeOf turns into Cancelled.
    if (state->cancel && state->cancel->load(std::memory_order_acquire))
        return 1;
    try {
        // The callback runs only when the sent count has changed, since libcurl also calls this
        // function while nothing moves.
        if (state->progress && *state->progress && ulnow != state->lastSent) {
            state->lastSent = ulnow;
            (*state->progress)(FtpProgress{ulnow, state->total});
        }
    } catch (...) {
        // An exception from the user's callback must not pass through libcurl, so it aborts the
        // transfer instead.
        return 1;
    }
    return 0;
}

std::size_t readFile(char* buffer, std::size_t size, std::size_t count, void* userData)
{
    auto* file = static_cast<std::FILE*>(userData);
    // A 0 return at end of file tells libcurl the upload is complete. A read error aborts the
    // transfer instead, so a short file is never sent as whole.
    const std::size_t n = std::fread(buffer, 1, size * count, file);
    if (n == 0 && std::ferror(file))
        return CURL_READFUNC_ABORT;
    return n;
}

FtpOutcome outcomeOf(CURLcode code)
{
    // FTP-specific codes are sorted out first; all others go through the shared mapping, and what
    // it calls Other becomes Failed. A time-out starts as TransferFailed, and upload() may change
    // it to ConnectFailed.
    switch (code) {
    case CURLE_REMOTE_ACCESS_DENIED:
        return FtpOutcome::FolderFailed;
    case CURLE_UPLOAD_FAILED:
    case CURLE_REMOTE_DISK_FULL:
    case CURLE_QUOTE_ERROR:
        return FtpOutcome::Refused;
    case CURLE_READ_ERROR:
        return FtpOutcome::LocalFileFailed;
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_ACCEPT_TIMEOUT:
    case CURLE_FTP_PORT_FAILED:
    case CURLE_FTP_CANT_GET_HOST:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
        return FtpOutcome::TransferFailed;
    default:
        break;
    }
    switch (detail::commonOutcome(code)) {
    case detail::CommonOutcome::Done:
        return FtpOutcome::Uploaded;
    case detail::CommonOutcome::ConnectFailed:
        return FtpOutcome::ConnectFailed;
    case detail::CommonOutcome::LoginFailed:
        return FtpOutcome::LoginFailed;
    case detail::CommonOutcome::Cancelled:
        return FtpOutcome::Cancelled;
    case detail::CommonOutcome::TlsNotOffered:
        return FtpOutcome::TlsNotOffered;
    case detail::CommonOutcome::Untrusted:
        return FtpOutcome::Untrusted;
    case detail::CommonOutcome::TlsFailed:
        return FtpOutcome::TlsFailed;
    case detail::CommonOutcome::Other:
        break;
    }
    return FtpOutcome::Failed;
}

} // namespace

const char* ftpOutcomeName(FtpOutcome outcome)
{
    // These names head the detail text of a failed upload; Failed and any value not listed give
    // "failed".
    switch (outcome) {
    case FtpOutcome::Uploaded:
        return "uploaded";
    case FtpOutcome::InvalidSetting:
        return "invalid setting";
    case FtpOutcome::LocalFileFailed:
        return "local file unreadable";
    case FtpOutcome::ConnectFailed:
        return "cannot connect";
    case FtpOutcome::LoginFailed:
        return "login refused";
    case FtpOutcome::TlsNotOffered:
        return "no AUTH TLS offered";
    case FtpOutcome::Untrusted:
        return "certificate not trusted";
    case FtpOutcome::TlsFailed:
        return "TLS failed";
    case FtpOutcome::FolderFailed:
        return "folder unusable";
    case FtpOutcome::Refused:
        return "file refused";
    case FtpOutcome::TransferFailed:
        return "transfer failed";
    case FtpOutcome::Cancelled:
        return "cancelled";
    case FtpOutcome::Failed:
        break;
    }
    return "failed";
}

FtpUploader::FtpUploader(TransportOptions options) : options_(std::move(options)) {}

FtpUploader::~FtpUploader()
{
    disconnect();
}

void FtpUploader::disconnect()
{
    connection_.close();
}

std::string FtpUploader::uploadUrl(const FtpAccount& account, const std::string& remoteName,
                                   std::string* error)
{
    std::string why;
    // A CR, LF or NUL in either part could end or split an FTP command line, so such text is
    // refused before any URL is built.
    for (const std::string* part : {&account.folder, &remoteName}) {
        if (part->find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
            if (error)
                *error = part == &remoteName ? "the file name holds a line break"
                                             : "the folder holds a line break";
            return {};
        }
    }
    // The remote name must be a single path level: not empty and without '/'.
    if (remoteName.empty() || remoteName.find('/') != std::string::npos) {
        if (error)
            *error = "\"" + remoteName + "\" is not a file name";
        return {};
    }
    // "%2F" first: the folder counts from the server's root, not from the
    // login folder. Each folder level is its own part.
    std::string path = "/%2F";
    std::size_t start = 0;
    bool first = true;
    // Empty levels are skipped, so "media//clips/" and "media/clips" give the same path; with the
    // name "x y.mp4" the result is "/%2Fmedia/clips/x%20y.mp4". The <= lets an empty folder pass
    // once, giving "/%2F/" before the name.
    while (start <= account.folder.size()) {
        std::size_t end = account.folder.find('/', start);
        if (end == std::string::npos)
            end = account.folder.size();
        const std::string level = account.folder.substr(start, end - start);
        if (!level.empty()) {
            path += (first ? "" : "/") + detail::percentEncode(level);
            first = false;
        }
        start = end + 1;
    }
    path += "/" + detail::percentEncode(remoteName);
    std::string url;
    // The host and port are checked here; the path is already encoded, as buildUrl requires.
    if (!detail::buildUrl("ftp", account.host, account.port, path, url, why)) {
        if (error)
            *error = why;
        return {};
    }
    return url;
}

FtpResult FtpUploader::upload(const std::filesystem::path& localFile, const std::string& remoteName,
                              const FtpAccount& account, const ProgressCallback& progress,
                              const CancelFlag* cancel)
{
    FtpResult result;
    // The password is the one secret removed from every text the result carries.
    const std::vector<std::string> secrets{account.password};
    try {
        std::string error;
        if (!detail::ensureCurl(&error)) {
            // Both texts hold the same reason here, as no server was involved yet.
            result.detail = result.error = error;
            return result;
        }
        const std::string url = uploadUrl(account, remoteName, &error);
        if (url.empty()) {
            result.outcome = FtpOutcome::InvalidSetting;
            result.detail = result.error = error;
            return result;
        }
        std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(localFile.c_str(), "rb"),
                                                                &std::fclose);
        std::error_code ec;
        // The file is opened before its size is taken, and either step failing counts as an
        // unreadable local file. The size feeds the progress total, the declared upload size and
        // the overall time limit.
        const auto size = std::filesystem::file_size(localFile, ec);
        if (!file || ec) {
            result.outcome = FtpOutcome::LocalFileFailed;
            result.detail = result.error = "cannot read " + localFile.string();
            return result;
        }
        // prepare() resets the reused handle, so every option below must be set again on each
        // upload.
        CURL* h = connection_.prepare();
        if (!h) {
            result.detail = result.error = "out of memory";
            return result;
        }
        char errorBuffer[CURL_ERROR_SIZE] = {};
        ProgressState state{&progress, cancel, static_cast<std::int64_t>(size), -1};
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        // Only ftp is allowed, so the URL cannot make libcurl use another protocol.
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
        detail::applyTransportOptions(h, options_, static_cast<std::int64_t>(size),
                                      effectiveCaFile(options_));
        curl_easy_setopt(h, CURLOPT_USERNAME, account.userName.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, account.password.c_str());
        // Missing folders on the path are created. With RETRY, libcurl tries the folder change
        // again after a failed create, for a folder another client made in the meantime.
        curl_easy_setopt(h, CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR_RETRY));
        // Binary mode, so the file's bytes arrive unchanged.
        curl_easy_setopt(h, CURLOPT_TRANSFERTEXT, 0L);
        // "-" asks libcurl for active mode on the control connection's own address; without it,
        // passive mode is used.
        if (account.activeMode)
            curl_easy_setopt(h, CURLOPT_FTPPORT, "-");
        // CURLUSESSL_ALL requires TLS on both the control and the data connection; a server that
        // does not offer it ends the upload with TlsNotOffered.
        if (account.explicitTls)
            curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_READFUNCTION, &readFile);
        curl_easy_setopt(h, CURLOPT_READDATA, file.get());
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &state);
        detail::ServerReplies replies;
        replies.attach(h);

        const CURLcode code = curl_easy_perform(h);
        // The last reply code is read whatever the result, because the refusal text of a failure
        // depends on it.
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.serverCode);
        result.outcome = outcomeOf(code);
        if (code == CURLE_OPERATION_TIMEDOUT) {
            // A time-out before the login is a server that is not there.
            curl_off_t pretransfer = 0;
            curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
            // A pre-transfer time of 0 means the exchange never got that far.
            if (pretransfer == 0)
                result.outcome = FtpOutcome::ConnectFailed;
        }
        // The options point at this call's locals: nothing may keep them.
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, nullptr);
        curl_easy_setopt(h, CURLOPT_READDATA, nullptr);
        replies.detach(h);
        // errorBuffer still holds libcurl's text after the option is cleared, so the failure texts
        // can use it.
        if (code != CURLE_OK) {
            detail::setFailure(result, ftpOutcomeName(result.outcome), code, errorBuffer, replies, secrets);
            // After a failure the connection may be in any state: start afresh.
            if (result.outcome != FtpOutcome::Refused && result.outcome != FtpOutcome::FolderFailed)
                connection_.drop();
        }
    } catch (const std::exception& e) {
        // Any exception ends the upload as Failed, with its text redacted in case it quotes the
        // password.
        result.outcome = FtpOutcome::Failed;
        result.detail = result.error = redactSecrets(e.what(), secrets);
    }
    return result;
}

} // namespace quorvid::platform::net
