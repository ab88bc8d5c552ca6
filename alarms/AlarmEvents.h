#pragma once
// The main window's status messages as Qt events with the window messages'
// numbers (WM_MAIL_STATUS 1027, WM_FTP_STATUS 1028, WM_ERROR_HINT 1029),
// each carrying its own report; and the sink that posts them.

#include "alarms/AlarmStatus.h"

#include <QEvent>

class QObject;

namespace quorvid::alarms {

inline constexpr QEvent::Type kMailStatusEvent = static_cast<QEvent::Type>(1027);
inline constexpr QEvent::Type kFtpStatusEvent = static_cast<QEvent::Type>(1028);
inline constexpr QEvent::Type kErrorHintEvent = static_cast<QEvent::Type>(1029);

class MailStatusEvent : public QEvent {
public:
    explicit MailStatusEvent(MailStatusReport Report) : QEvent(kMailStatusEvent), report(std::move(Report)) {}
    const MailStatusReport report;
};

class FtpStatusEvent : public QEvent {
public:
    explicit FtpStatusEvent(FtpStatusReport Report) : QEvent(kFtpStatusEvent), report(std::move(Report)) {}
    const FtpStatusReport report;
};

class ErrorHintEvent : public QEvent {
public:
    explicit ErrorHintEvent(std::string Text) : QEvent(kErrorHintEvent), text(std::move(Text)) {}
    const std::string text;
};

// Posts every report to receiver (the main window), from any thread. The
// receiver must outlive every thread that reports (the workers are joined
// before the window goes).
class PostingStatusSink : public AlarmStatusSink {
public:
    explicit PostingStatusSink(QObject* receiver) : receiver_(receiver) {}
    void MailStatus(const MailStatusReport& report) override;
    void FtpStatus(const FtpStatusReport& report) override;
    void ErrorHint(const std::string& text) override;

private:
    QObject* receiver_;
};

} // namespace quorvid::alarms
