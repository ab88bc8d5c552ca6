#pragma once
// One run of the alarm uploader on the upload worker: the first queued file
// that still exists goes to the FTP folder under its own name, and only then
// is the local copy deleted. No pauses: the status window keeps each text up
// for its own minimum time.
//
// A failure leaves the queue and the files as they are, except that a file
// the server refuses moves to the back of the queue (so it blocks nobody)
// and is hinted once. A server or account failure keeps FTP upload on: the
// controller tries again after a growing delay, so an outage loses nothing.
// Each kind of failure is hinted once until an upload works again, with the
// reason (the server's own words where it gave any).

#include "alarms/AlarmStatus.h"
#include "platform/net/FtpUploader.h"
#include "settings/Globals.h"
#include "settings/ResStr.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace quorvid::alarms {

struct UploadJobSetup {
    settings::FTPInfo account;
    std::shared_ptr<const settings::LanguageTable> language;
};

// The progress line: the speed as "12.50 KB/s", then "; ", then
// "Time remaining " and "%2d:%2d:%2d" of the time the rest of the file takes
// at that speed. Empty while the speed is zero. speedKBps is KB per second.
std::string FtpProgressLine(double speedKBps, std::int64_t bytesLeft);

// What the uploader keeps between runs; worker thread only.
class UploadWorkerState {
public:
    explicit UploadWorkerState(platform::net::TransportOptions options = {}) : uploader(std::move(options)) {}
    platform::net::FtpUploader uploader;
    std::set<std::string> hintedFiles; // refused files already hinted
    std::string hintedFailure;         // the server or folder failure last hinted
    int progressIntervalMs = 100;      // the least time between two progress reports
};

// TFTPThread.UploadNext. The caller took FTPBusy (TryBeginUpload); this
// releases it on every path.
void RunUpload(const UploadJobSetup& setup, settings::TGlobalVars& vars, UploadWorkerState& state,
               AlarmStatusSink& status, const std::atomic<bool>& cancel);

} // namespace quorvid::alarms
