#pragma once
// The mail and upload workers: one long-lived thread each, started with the
// alarms and joined at shut-down. The timers' ticks post one job each when
// they pass the gate (MailReady, FTPBusy); the settings window posts its
// Test Mail to the mail worker. Shut-down cancels a transfer in progress
// through libcurl's progress call, joins both threads and leaves the queues
// and files as they are.

#include "alarms/AlarmQueues.h"
#include "alarms/AlarmStatus.h"
#include "alarms/AlarmWorker.h"
#include "alarms/MailJob.h"
#include "alarms/UploadJob.h"

namespace quorvid::alarms {

// What the controller's ticks post (a fake in the controller's tests).
class AlarmJobs {
public:
    virtual ~AlarmJobs() = default;
    // False when the job cannot run (shut down); the caller then releases the gate.
    virtual bool PostMailJob(MailJobSetup setup) = 0;
    virtual bool PostUploadJob(UploadJobSetup setup) = 0;
};

class AlarmDelivery : public AlarmJobs {
public:
    struct Options {
        MailTransports mail;
        platform::net::TransportOptions ftp;
        int progressIntervalMs = 100;
    };

    AlarmDelivery(settings::TGlobalVars& vars, AlarmQueues& queues, AlarmStatusSink& status, Options options);
    ~AlarmDelivery() override;

    bool PostMailJob(MailJobSetup setup) override;
    bool PostUploadJob(UploadJobSetup setup) override;
    bool PostTestMail(TestMailSetup setup);

    void Shutdown();

private:
    settings::TGlobalVars& vars_;
    AlarmQueues& queues_;
    AlarmStatusSink& status_;
    Options options_;
    MailWorkerState mailState_;
    UploadWorkerState uploadState_;
    AlarmWorker mailWorker_;
    AlarmWorker uploadWorker_;
};

} // namespace quorvid::alarms
