/*
 * Each call wraps its report in a new event and posts it to the receiver. Qt owns and deletes
 * posted events, and delivers them on the receiver's thread.
 */
#include "alarms/AlarmEvents.h"

#include <QCoreApplication>

namespace quorvid::alarms {

void PostingStatusSink::MailStatus(const MailStatusReport& report)
{
    QCoreApplication::postEvent(receiver_, new MailStatusEvent(report));
}

void PostingStatusSink::FtpStatus(const FtpStatusReport& report)
{
    QCoreApplication::postEvent(receiver_, new FtpStatusEvent(report));
}

void PostingStatusSink::ErrorHint(const std::string& text)
{
    QCoreApplication::postEvent(receiver_, new ErrorHintEvent(text));
}

} // namespace quorvid::alarms
