/*
 * Uploads the front picture of the upload queue, one file per run, with the worker's kept
 * uploader. RunUpload reports the start, throttled progress with speed and time left, and the
 * outcome as FtpStatusReports, and it hints each failure kind or file once. An uploaded file is
 * deleted and dequeued. A failed file stays: in place when the connection, settings or folder
 * failed, at the back when only this file failed.
 */
#include "alarms/UploadJob.h"

#include "alarms/FailureReason.h"
#include "platform/base/MonotonicClock.h"
#include "platform/log/Log.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

namespace quorvid::alarms {

namespace fs = std::filesystem;
using settings::LangKey;

namespace {

const platform::LogCategory kLog{"ftp"};

// Its destructor calls FinishUpload on every way out of the run, exceptions included.
class UploadGate {
public:
    explicit UploadGate(settings::TGlobalVars& vars) : vars_(vars) {}
    ~UploadGate() { vars_.FinishUpload(); }
    UploadGate(const UploadGate&) = delete;
    UploadGate& operator=(const UploadGate&) = delete;

private:
    settings::TGlobalVars& vars_;
};

// "%2d": right-aligned in two places, padded with a blank.
std::string twoPlaces(std::int64_t n)
{
    std::string text = std::to_string(n);
    return text.size() < 2 ? " " + text : text;
}

} // namespace

std::string FtpProgressLine(double speedKBps, std::int64_t bytesLeft)
{
    // A zero, negative, NaN or infinite speed gives an empty line, since no time left follows from
    // it.
    if (!(speedKBps > 0) || !std::isfinite(speedKBps))
        return {};
    // Two decimals without the locale's decimal sign.
    const auto hundredths = static_cast<long long>(std::llround(speedKBps * 100));
    const std::string decimals = std::to_string(hundredths % 100);
    std::string line =
        std::to_string(hundredths / 100) + "." + (decimals.size() < 2 ? "0" : "") + decimals + " KB/s";
    // Bytes left in KB over KB/s. For example, 2048000 bytes at 100 KB/s is 2000 KB / 100 = 20 s,
    // printed " 0: 0:20"; 3725 s prints " 1: 2: 5".
    const double seconds = bytesLeft > 0 ? static_cast<double>(bytesLeft) / 1024.0 / speedKBps : 0.0;
    const auto whole = static_cast<std::int64_t>(std::llround(seconds));
    line += "; Time remaining " + twoPlaces(whole / 3600) + ":" + twoPlaces(whole / 60 % 60) + ":" +
            twoPlaces(whole % 60);
    return line;
}

void RunUpload(const UploadJobSetup& setup, settings::TGlobalVars& vars, UploadWorkerState& state,
               AlarmStatusSink& status, const std::atomic<bool>& cancel)
{
    UploadGate gate(vars);
    if (cancel.load(std::memory_order_acquire))
        return;
    const settings::LanguageTable& texts = *setup.language;
    // Builds a report without sending it, so the caller can set more fields before it goes to the
    // sink.
    auto report = [&](settings::TFtpStatus code, std::string statusText, std::string transferText = {}) {
        FtpStatusReport r;
        r.status = code;
        r.statusText = std::move(statusText);
        r.transferText = std::move(transferText);
        return r;
    };

    // Missing files are dropped first, so a picture deleted meanwhile does not block the queue;
    // then only the front entry is taken.
    vars.UploadQueue.dropMissingFiles();
    const std::vector<std::string> first = vars.UploadQueue.first(1);
    if (first.empty()) {
        // Empty queue: nothingToUpload tells the receiver to stop the upload timer.
        FtpStatusReport r = report(settings::ftpFinished, {});
        r.nothingToUpload = true;
        status.FtpStatus(r);
        return;
    }
    const std::string local = first.front();
    const std::string name = fs::path(local).filename().string();
    const settings::FTPInfo& a = setup.account;
    status.FtpStatus(
        report(settings::ftpStarted,
               settings::FormatText(texts, LangKey::IDS_MOTIONDETECTION_FTPCONNECTING, {a.HostAddress})));

    // Speed is the average since the upload started, not since the last progress call.
    const std::int64_t started = platform::monotonicMs();
    std::int64_t lastReport = 0;
    double speed = 0;
    platform::net::FtpAccount account{a.HostAddress, a.Port,       a.UserName,   a.Password,
                                      a.Folder,      a.ActiveMode, a.ExplicitTLS};
    const platform::net::FtpResult result = state.uploader.upload(
        local, name, account,
        [&](const platform::net::FtpProgress& p) {
            const std::int64_t now = platform::monotonicMs();
            const double seconds = static_cast<double>(now - started) / 1000.0;
            if (seconds > 0)
                speed = static_cast<double>(p.sent) / 1024.0 / seconds;
            // Progress is reported at most once per progressIntervalMs, except the call with
            // everything sent, which always gets through.
            if (now - lastReport < state.progressIntervalMs && p.sent < p.total)
                return;
            lastReport = now;
            status.FtpStatus(
                report(settings::ftpProgress,
                       settings::FormatText(texts, LangKey::IDS_MOTIONDETECTION_FTPUPLOADING, {name}),
                       FtpProgressLine(speed, p.total - p.sent)));
        },
        &cancel);

    using platform::net::FtpOutcome;
    // The file is deleted, dequeued and forgotten by the per-file hints, and the hinted kind is
    // reset. The report names the folder the upload went into.
    if (result.uploaded()) {
        std::error_code ec;
        if (!fs::remove(local, ec) && ec)
            platform::logWarning(kLog,
                                 "an uploaded picture cannot be deleted: " + local + ": " + ec.message());
        vars.UploadQueue.remove(local);
        state.hintedFiles.erase(local);
        state.hintedFailure.clear();
        FtpStatusReport done = report(settings::ftpProgress, "Uploaded " + name);
        done.currentFolder = a.Folder;
        done.folderEntered = true;
        status.FtpStatus(done);
    } else if (result.outcome == FtpOutcome::Cancelled) {
        platform::logInfo(kLog, "upload cancelled at shut-down; the queue is kept");
        return;
    } else {
        platform::logWarning(kLog, "upload of " + local + " failed, kept for another try: " + result.detail);
        const std::string reason = UploadFailureReason(texts, result);
        FtpStatusReport failed = report(
            settings::ftpProgress, texts.text(LangKey::IDS_MOTIONDETECTION_FTPUPLOADFAIL) + " " + reason);
        failed.failed = true;
        const std::string retry = texts.text(LangKey::IDS_MOTIONDETECTION_KEPTFORRETRY) + "\r";
        const std::string kind =
            std::to_string(static_cast<int>(result.outcome)) + " " + std::to_string(result.serverCode);
        // These failures concern every file, so this file keeps its place and the hint shows once
        // per kind made of outcome and server code.
        if (result.connectionFailure() || result.outcome == FtpOutcome::InvalidSetting ||
            result.outcome == FtpOutcome::FolderFailed) {
            if (kind != state.hintedFailure) {
                state.hintedFailure = kind;
                const std::string what =
                    result.outcome == FtpOutcome::FolderFailed
                        ? a.Folder + ":" + texts.text(LangKey::IDS_MOTIONDETECTION_FTPUPLOADFAIL)
                        : texts.text(LangKey::IDS_MOTIONDETECTION_FTPCONNECTFAIL);
                status.ErrorHint(what + "\r" + reason + "\r" + retry);
            }
        } else {
            // This file: to the back of the queue, so the others go on.
            if (vars.UploadQueue.remove(local))
                vars.UploadQueue.append(local);
            // Each file's own failure is hinted once, until that file is uploaded.
            if (state.hintedFiles.insert(local).second)
                status.ErrorHint(local + ":" + texts.text(LangKey::IDS_MOTIONDETECTION_FTPUPLOADFAIL) + "\r" +
                                 reason + "\r" + retry);
        }
        status.FtpStatus(failed);
    }
    status.FtpStatus(report(settings::ftpFinished, {}));
}

} // namespace quorvid::alarms
