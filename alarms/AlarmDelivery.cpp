/*
 * Runs mail and upload work on two worker threads and turns posted setups into jobs for them.
 * Alarm mails and test mails share the mail worker and its SMTP state, so they run one after
 * another. Shutdown, also run by the destructor, stops both workers before the transports are
 * disconnected.
 */
#include "alarms/AlarmDelivery.h"

namespace quorvid::alarms {

AlarmDelivery::AlarmDelivery(settings::TGlobalVars& vars, AlarmQueues& queues, AlarmStatusSink& status,
                             Options options)
    : vars_(vars), queues_(queues), status_(status), options_(std::move(options)),
      mailState_(options_.mail.smtp), uploadState_(options_.ftp), mailWorker_("mail worker"),
      uploadWorker_("upload worker")
{
    uploadState_.progressIntervalMs = options_.progressIntervalMs;
}

AlarmDelivery::~AlarmDelivery()
{
    Shutdown();
}

bool AlarmDelivery::PostMailJob(MailJobSetup setup)
{
    // The job captures this; it runs on the worker, never on the caller's thread.
    return mailWorker_.Post([this, setup = std::move(setup)](const std::atomic<bool>& cancel) {
        RunAlarmMail(setup, vars_, queues_, status_, options_.mail, mailState_, cancel);
    });
}

bool AlarmDelivery::PostUploadJob(UploadJobSetup setup)
{
    return uploadWorker_.Post([this, setup = std::move(setup)](const std::atomic<bool>& cancel) {
        RunUpload(setup, vars_, uploadState_, status_, cancel);
    });
}

bool AlarmDelivery::PostTestMail(TestMailSetup setup)
{
    return mailWorker_.Post([this, setup = std::move(setup)](const std::atomic<bool>& cancel) {
        RunTestMail(setup, status_, options_.mail, mailState_, cancel);
    });
}

void AlarmDelivery::Shutdown()
{
    mailWorker_.Shutdown();
    uploadWorker_.Shutdown();
    mailState_.smtp.disconnect();
    uploadState_.uploader.disconnect();
}

} // namespace quorvid::alarms
