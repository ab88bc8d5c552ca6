#pragma once
// What the alarm workers and the dispatcher tell the main window: mail and
// upload status with their texts, and error hints. Each report carries its
// own data, so the receiver never reads a field a worker might be writing.
//
// A sink is called from any thread (the GUI thread, the mail worker, the
// upload worker, the program runner) and must only hand the report over;
// PostingStatusSink (AlarmEvents.h) posts the main window's QEvents 1027,
// 1028 and 1029. The GUI thread then gives each report to the controller
// (AlarmController::Handle...), which keeps the record's flags and timers,
// and shows it.

#include "settings/Globals.h"

#include <string>

namespace quorvid::alarms {

struct MailStatusReport {
    settings::TMailStatus status = settings::msStarted;
    // The status window's text for this code ("" for msFinished); msFailed
    // adds the reason on a line of its own.
    std::string text;
    bool testMail = false;      // from the settings window's Test Mail: the alarm mail action is left alone
    bool nothingToSend = false; // the queue was empty: the mail timer stops, no window shows
    std::string carriedLogText; // msSent: the collected log text that this mail carried
};

struct FtpStatusReport {
    settings::TFtpStatus status = settings::ftpStarted;
    std::string statusText;       // FTPStatusText
    std::string transferText;     // FTPTransferText (the progress line)
    bool nothingToUpload = false; // the queue was empty: the upload timer stops
    bool failed = false;          // the upload failed: the next try waits longer
    std::string currentFolder;    // set when an upload went into FTPInfo.Folder
    bool folderEntered = false;
};

class AlarmStatusSink {
public:
    virtual ~AlarmStatusSink() = default;
    virtual void MailStatus(const MailStatusReport& report) = 0;
    virtual void FtpStatus(const FtpStatusReport& report) = 0;
    // The text for the hint window (WM_ERROR_HINT); it never holds a password.
    virtual void ErrorHint(const std::string& text) = 0;
};

} // namespace quorvid::alarms
