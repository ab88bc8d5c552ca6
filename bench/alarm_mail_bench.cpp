// The alarm mail run with N queued pictures, as the mail worker does it:
// the queued JPEGs opened and attached, the message streamed, sent over SMTP
// (STARTTLS when the server offers it) and the sent files and entries
// removed. Times each run's wall time; bench/alarm_mail_vs_curl.py starts
// the mail server and sends the same message file with curl beside it.
//
// Before the runs the message of the first run is written to <message file>
// (what curl uploads); the pictures are about 100 KB JPEGs made here.
// Prints: mail pictures=<n> runs=<r> median_ms=<x> min_ms=<x> message_bytes=<n> picture_bytes=<n>
//         build_ms=<x> (reading the pictures and building the message once)
//         cpu_ms_per_mail=<x> (user and system time of this process per mail) samples_ms=<x,x,...>
// Usage: alarm_mail_bench <port> <pictures> <runs> <work folder> <message file> [CA file]
// The runs share one worker state, as the mail worker's mails do, so after
// the first they reuse its connection to the server. With
// QUORVID_BENCH_MAIL_FRESH=1 each run connects afresh: a new state, made,
// and the last one's connection closed, inside the timing, as curl's
// process does both.
// With QUORVID_BENCH_MAIL_WHOLE=1 each run instead builds the whole message
// first and then sends it on a new connection (the same account, pictures
// and removal of the sent files), for comparing streaming with building in
// one sitting.

#include "alarms/AlarmQueues.h"
#include "alarms/AlarmStatus.h"
#include "alarms/MailJob.h"
#include "platform/frame/Frame.h"
#include "platform/jpeg/Jpeg.h"
#include "platform/mail/MimeBuilder.h"
#include "settings/Globals.h"
#include "settings/ResStr.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace fs = std::filesystem;
using namespace quorvid;
using Clock = std::chrono::steady_clock;

namespace {

class CountingStatus : public alarms::AlarmStatusSink {
public:
    void MailStatus(const alarms::MailStatusReport& report) override
    {
        if (report.status == settings::msSent)
            ++sent;
    }
    void FtpStatus(const alarms::FtpStatusReport&) override {}
    void ErrorHint(const std::string& text) override { lastHint = text; }
    int sent = 0;
    std::string lastHint;
};

// A noisy picture whose JPEG is about 100 KB.
std::vector<std::uint8_t> pictureOfAbout100KB()
{
    std::vector<std::uint8_t> bytes;
    for (int side = 160; side <= 1024; side += 8) {
        platform::Frame frame =
            platform::Frame::allocate(side, side * 3 / 4, platform::PixelFormat::BGR24, false);
        std::uint32_t seed = 99;
        for (int y = 0; y < frame.height(); ++y) {
            std::uint8_t* row = frame.scanLine(y);
            for (int x = 0; x < frame.width() * 3; ++x) {
                seed = seed * 1664525u + 1013904223u;
                row[x] = static_cast<std::uint8_t>(((x + y) & 0x7F) + ((seed >> 25) & 0x3F));
            }
        }
        if (!platform::encodeJpeg(frame, {75, platform::JpegDct::Accurate, false}, bytes))
            return {};
        if (bytes.size() >= 100 * 1024)
            return bytes;
    }
    return bytes;
}

double processCpuMs()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The mail run with the message built whole before the transfer.
void sendWhole(const alarms::MailJobSetup& setup, settings::TGlobalVars& vars,
               const alarms::MailTransports& transports, CountingStatus& status)
{
    std::vector<std::string> batch =
        vars.MailPictureQueue.first(static_cast<std::size_t>(setup.pictureCount));
    const alarms::PreparedMail mail =
        alarms::PrepareMail(setup.account, alarms::PictureMailBody(setup.account.Body, setup.pendingLog),
                            {batch.begin(), batch.end()});
    const platform::MimeResult mime = platform::buildMime(mail.message);
    platform::net::SmtpAccount smtp;
    smtp.host = setup.account.SMTPHost;
    smtp.port = setup.account.SMTPPort;
    if (mime.ok() && platform::net::SmtpSender(transports.smtp).send(mime.text, mail.envelope, smtp).sent()) {
        ++status.sent;
        vars.MailPictureQueue.removeEach(batch);
        for (const std::string& file : batch)
            std::filesystem::remove(file);
    }
    vars.FinishMail();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 6) {
        std::fprintf(
            stderr,
            "usage: alarm_mail_bench <port> <pictures> <runs> <work folder> <message file> [CA file]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int pictures = std::max(1, std::atoi(argv[2]));
    const int runs = std::max(1, std::atoi(argv[3]));
    const fs::path work = argv[4];
    const fs::path messageFile = argv[5];

    std::error_code ec;
    fs::remove_all(work, ec);
    fs::create_directories(work, ec);
    const std::vector<std::uint8_t> picture = pictureOfAbout100KB();
    if (picture.empty()) {
        std::fprintf(stderr, "alarm_mail_bench: cannot encode the picture\n");
        return 1;
    }

    settings::TGlobalVars vars;
    vars.CreateQueues();
    vars.FinishMail();
    vars.FinishUpload();
    const alarms::AlarmFolders folders = alarms::AlarmFolders::InStateFolder(work / "state");
    alarms::AlarmQueues queues(vars, folders);
    fs::create_directories(folders.mailQueue, ec);

    alarms::MailJobSetup setup;
    setup.account.SMTPHost = "127.0.0.1";
    setup.account.SMTPPort = port;
    setup.account.SendToAddress = "desk@example.org";
    setup.account.SendFromAddress = "camera@example.org";
    setup.account.Subject = "Alarm";
    setup.account.Body = "then alarm is touch off !";
    setup.account.SMTPAuthentication = false;
    setup.withPictures = true;
    setup.pictureCount = pictures;
    setup.language = settings::currentLanguage();
    alarms::MailTransports transports;
    if (argc > 6)
        transports.smtp.caFile = argv[6];

    const auto queuePictures = [&] {
        std::vector<fs::path> files;
        for (int i = 0; i < pictures; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "2026-12-13-9-0-0-%03d.jpg", i);
            const fs::path file = folders.mailQueue / name;
            std::ofstream(file, std::ios::binary)
                .write(reinterpret_cast<const char*>(picture.data()),
                       static_cast<std::streamsize>(picture.size()));
            vars.MailPictureQueue.append(file.string());
            files.push_back(file);
        }
        return files;
    };

    // The message curl sends: the same account, body and attachments.
    const std::vector<fs::path> first = queuePictures();
    const Clock::time_point buildStart = Clock::now();
    const alarms::PreparedMail prepared = alarms::PrepareMail(
        setup.account, alarms::PictureMailBody(setup.account.Body, setup.pendingLog), first);
    const platform::MimeResult mime =
        prepared.ok ? platform::buildMime(prepared.message) : platform::MimeResult{};
    const double buildMs = std::chrono::duration<double, std::milli>(Clock::now() - buildStart).count();
    if (!prepared.ok || !mime.ok()) {
        std::fprintf(stderr, "alarm_mail_bench: cannot build the message: %s%s\n", prepared.error.c_str(),
                     mime.detail.c_str());
        return 1;
    }
    std::ofstream(messageFile, std::ios::binary)
        .write(mime.text.data(), static_cast<std::streamsize>(mime.text.size()));

    CountingStatus status;
    const std::atomic<bool> cancel{false};
    const auto setting = [](const char* name) {
        const char* value = std::getenv(name);
        return value && std::string(value) == "1";
    };
    const bool whole = setting("QUORVID_BENCH_MAIL_WHOLE");
    const bool fresh = setting("QUORVID_BENCH_MAIL_FRESH");
    // The worker's state lives as long as the worker, so the runs share its
    // kept connection (unless each is to connect afresh).
    auto state = std::make_unique<alarms::MailWorkerState>(transports.smtp);
    std::vector<double> samples;
    double cpuMs = 0; // user and system time of the timed runs
    for (int run = 0; run < runs; ++run) {
        if (run > 0)
            queuePictures();
        if (!vars.TryBeginMail()) {
            std::fprintf(stderr, "alarm_mail_bench: the mail gate is taken\n");
            return 1;
        }
        const int sentBefore = status.sent;
        const double cpuBefore = processCpuMs();
        const Clock::time_point start = Clock::now();
        if (fresh)
            state = std::make_unique<alarms::MailWorkerState>(transports.smtp);
        if (whole)
            sendWhole(setup, vars, transports, status);
        else
            alarms::RunAlarmMail(setup, vars, queues, status, transports, *state, cancel);
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        cpuMs += processCpuMs() - cpuBefore;
        if (status.sent != sentBefore + 1 || !vars.MailPictureQueue.empty()) {
            std::fprintf(stderr, "alarm_mail_bench: run %d was not sent (%s)\n", run,
                         status.lastHint.c_str());
            return 1;
        }
    }
    std::vector<double> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    std::string all;
    for (double sample : samples) {
        char text[32];
        std::snprintf(text, sizeof text, "%s%.3f", all.empty() ? "" : ",", sample);
        all += text;
    }
    std::printf("mail pictures=%d runs=%d median_ms=%.3f min_ms=%.3f message_bytes=%zu picture_bytes=%zu "
                "build_ms=%.3f cpu_ms_per_mail=%.3f samples_ms=%s\n",
                pictures, runs, sorted[sorted.size() / 2], sorted.front(), mime.text.size(), picture.size(),
                buildMs, cpuMs / runs, all.c_str());
    fs::remove_all(work, ec);
    return 0;
}
