/*
 * Implements the alarm test helpers. These cover a settings record filled with the alarm defaults,
 * a patterned test frame, and a thread-safe sink that stores the worker reports and hands the new
 * ones to the controller. They also cover a fake recorder that tells the controller of each start
 * and end, a log capture that swaps the log sink for its lifetime, and a sorted directory listing.
 * The sink and the log capture each guard their list with a mutex, so workers may report while the
 * test thread reads.
 */
#include "tests/alarms/AlarmTestSupport.h"

#include <algorithm>

namespace quorvid::test {

namespace fs = std::filesystem;
using namespace quorvid::alarms;

void setAlarmDefaults(settings::TGlobalVars& vars, const fs::path& root)
{
    // The queues are created first, and mail and upload are then marked finished, so both start
    // out not busy and ready for a first job.
    vars.CreateQueues();
    vars.FinishMail();
    vars.FinishUpload();
    // Each folder ends in a slash because callers append file or day-folder names straight onto
    // it.
    vars.StorageRoot = (root / "Quorvid").string() + "/";
    vars.AlarmPictureFolder = (root / "Quorvid" / "AlarmImags").string() + "/";
    vars.AlarmVideoFolder = (root / "Quorvid" / "AlarmVideos").string() + "/";
    vars.LogFolder = (root / "state" / "Log").string() + "/";
    vars.LogFileName = "AlarmLogFile.txt";
    vars.AlarmLine = 300;
    vars.AlarmDelay = 1.0;
    vars.Sensitivity = 9;
    vars.MotionLevel = 0;
    vars.MotionDetectorOn = true;
    vars.NewMotionPeriod = true;
    vars.AlarmSavePicture = true;
    vars.AlarmWriteLog = true;
    vars.AlarmSendMail = vars.AlarmRecordVideo = vars.AlarmPlaySound = vars.AlarmRunProgram =
        vars.AlarmFTPUpload = false;
    vars.SaveEachPicture = false;
    vars.PictureDue = false;
    vars.PictureInterval = 2.0;
    vars.AlarmPictureFormat = settings::pfJPG;
    // The mail and FTP details are filled in locally and stored with one setter call each.
    settings::MailInfo mail;
    mail.SMTPHost = "127.0.0.1";
    mail.SMTPPort = 25;
    mail.Subject = "Alarm";
    mail.Body = "then alarm is touch off !";
    mail.SMTPAuthentication = false;
    vars.SetMail(mail);
    vars.UseDefaultMailClient = false;
    vars.MailInterval = 50;
    vars.MailPictureCount = 5;
    vars.MailWithPictures = true;
    vars.RunOnce = true;
    vars.RecordOnAnyMotion = true;
    vars.StopOnNoMotion = true;
    vars.StopDelay = 5;
    vars.MinFreeSpace = 500;
    vars.StopWhenDiskFull = true;
    settings::FTPInfo ftp;
    ftp.HostAddress = "127.0.0.1";
    ftp.Port = 21;
    ftp.UserName = "Name";
    ftp.Folder = "AlarmPicture";
    vars.SetFTP(ftp);
    vars.ContinuousUpload = true;
    vars.UploadInterval = 3.0;
    vars.SendLog = false;
    vars.PendingLogText.clear();
}

std::shared_ptr<const platform::Frame> testFrame(int width, int height, platform::PixelFormat format,
                                                 bool bottomUp)
{
    auto frame =
        std::make_shared<platform::Frame>(platform::Frame::allocate(width, height, format, bottomUp));
    // Each channel gets its own gradient: red is x*4, green is y*5 and blue is (x+y) masked to a
    // byte, so pixel (10, 20) gets 40, 100 and 30. At the default 64×48 every channel fits in a
    // byte.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame->setPixelRgb(
                x, y, static_cast<std::uint32_t>(((x * 4) << 16) | ((y * 5) << 8) | ((x + y) & 0xFF)));
    return frame;
}

void RecordingStatusSink::add(Report report)
{
    std::lock_guard lock(mutex_);
    reports_.push_back(std::move(report));
    // The notification is sent while the lock is held, so a waitFor() waiting on the same mutex
    // re-tests its predicate with this report already stored.
    changed_.notify_all();
}

std::vector<RecordingStatusSink::Report> RecordingStatusSink::reports() const
{
    std::lock_guard lock(mutex_);
    return reports_;
}

std::size_t RecordingStatusSink::size() const
{
    std::lock_guard lock(mutex_);
    return reports_.size();
}

std::vector<int> RecordingStatusSink::mailCodes() const
{
    std::vector<int> codes;
    // Mail reports flagged nothingToSend carry no run to count, so they are left out of the codes.
    for (const Report& r : reports())
        if (const auto* m = std::get_if<MailStatusReport>(&r); m && !m->nothingToSend)
            codes.push_back(m->status);
    return codes;
}

std::vector<int> RecordingStatusSink::ftpCodes() const
{
    std::vector<int> codes;
    for (const FtpStatusReport& f : ftpReports())
        codes.push_back(f.status);
    return codes;
}

std::vector<FtpStatusReport> RecordingStatusSink::ftpReports() const
{
    std::vector<FtpStatusReport> out;
    for (const Report& r : reports())
        if (const auto* f = std::get_if<FtpStatusReport>(&r))
            out.push_back(*f);
    return out;
}

std::vector<std::string> RecordingStatusSink::hints() const
{
    std::vector<std::string> out;
    for (const Report& r : reports())
        if (const auto* h = std::get_if<std::string>(&r))
            out.push_back(*h);
    return out;
}

std::string RecordingStatusSink::everything() const
{
    std::string out;
    // The fields of each report are joined with '|', one report per line, so a test can search all
    // the text of every report at once.
    for (const Report& r : reports()) {
        if (const auto* m = std::get_if<MailStatusReport>(&r))
            out += m->text + "|" + m->carriedLogText + "\n";
        else if (const auto* f = std::get_if<FtpStatusReport>(&r))
            out += f->statusText + "|" + f->transferText + "|" + f->currentFolder + "\n";
        else
            out += std::get<std::string>(r) + "\n";
    }
    return out;
}

void RecordingStatusSink::deliverTo(AlarmController& controller)
{
    std::vector<Report> pending;
    {
        std::lock_guard lock(mutex_);
        // Only the reports stored since the last call are copied, and delivered_ moves to the end
        // while the lock is held. Reports that come in during delivery wait for the next call.
        pending.assign(reports_.begin() + static_cast<std::ptrdiff_t>(delivered_), reports_.end());
        delivered_ = reports_.size();
    }
    // The controller is called outside the lock, so a handler that makes the sink report again
    // does not block on mutex_.
    for (const Report& r : pending) {
        if (const auto* m = std::get_if<MailStatusReport>(&r))
            controller.HandleMailStatus(*m);
        else if (const auto* f = std::get_if<FtpStatusReport>(&r))
            controller.HandleFtpStatus(*f);
        else
            controller.HandleErrorHint(std::get<std::string>(r));
    }
}

void RecordingStatusSink::clear()
{
    std::lock_guard lock(mutex_);
    reports_.clear();
    // The delivery mark is reset with the list, so it never points past the end of reports_.
    delivered_ = 0;
}

bool RecordingStatusSink::waitFor(const std::function<bool(const std::vector<Report>&)>& pred,
                                  int timeoutMs) const
{
    std::unique_lock lock(mutex_);
    // The predicate runs with mutex_ held, so it must read only the vector it is given; calling
    // reports() or any other locking member from it would block on the same non-recursive mutex.
    // At timeout, wait_for returns the predicate's last result.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return pred(reports_); });
}

bool RecordingStatusSink::waitForMailEnd(std::size_t after, int timeoutMs) const
{
    return waitFor(
        [after](const std::vector<Report>& all) {
            // The scan starts at index `after`, so an end from an earlier run is not counted. An
            // `after` at or past the current count gives false until enough reports arrive.
            for (std::size_t i = after; i < all.size(); ++i)
                if (const auto* m = std::get_if<MailStatusReport>(&all[i]);
                    m && m->status == settings::msFinished)
                    return true;
            return false;
        },
        timeoutMs);
}

bool RecordingStatusSink::waitForFtpEnd(std::size_t after, int timeoutMs) const
{
    return waitFor(
        [after](const std::vector<Report>& all) {
            for (std::size_t i = after; i < all.size(); ++i)
                if (const auto* f = std::get_if<FtpStatusReport>(&all[i]);
                    f && f->status == settings::ftpFinished)
                    return true;
            return false;
        },
        timeoutMs);
}

bool FakeRecorder::StartAlarmRecording()
{
    // A start while already recording also counts as refused, so `refused` counts every refusal,
    // whatever the cause.
    if (refuse || recording) {
        ++refused;
        return false;
    }
    ++alarmStarts;
    recording = true;
    byAlarm = true;
    if (controller)
        controller->RecordingStarted(true);
    return true;
}

void FakeRecorder::StopAlarmRecording()
{
    // Only an alarm-started recording is ended here; a user's recording ignores this call.
    if (!recording || !byAlarm)
        return;
    ++alarmStops;
    end();
}

void FakeRecorder::StopRecording()
{
    // Unlike StopAlarmRecording, this ends a recording of either kind.
    if (!recording)
        return;
    ++stops;
    end();
}

void FakeRecorder::userStarts()
{
    // A user start does not check `refuse` or a running recording; it simply takes over as a user
    // recording.
    recording = true;
    byAlarm = false;
    if (controller)
        controller->RecordingStarted(false);
}

void FakeRecorder::userStops()
{
    end();
}

void FakeRecorder::end()
{
    // Both flags are cleared before RecordingCompleted(), so the controller sees the recorder as
    // idle when it is told.
    recording = false;
    byAlarm = false;
    if (controller)
        controller->RecordingCompleted();
}

LogCapture::LogCapture(const char* thresholds)
{
    // The lambda captures this. The destructor puts the previous sink back, so lines stop coming
    // here before the object goes away.
    previous_ = platform::setLogSink(
        [this](const char* category, platform::LogLevel level, std::string_view message) {
            std::lock_guard lock(mutex_);
            lines_.push_back(std::string(category) + ":" + platform::logLevelName(level) + ":" +
                             std::string(message));
        });
    platform::setLogThresholds(thresholds);
}

LogCapture::~LogCapture()
{
    platform::setLogSink(previous_);
    platform::setLogThresholds("");
}

std::vector<std::string> LogCapture::lines() const
{
    std::lock_guard lock(mutex_);
    return lines_;
}

int LogCapture::count(const std::string& part) const
{
    int n = 0;
    // Each line that contains `part` counts once, however often `part` appears in it.
    for (const std::string& line : lines())
        n += line.find(part) != std::string::npos;
    return n;
}

std::string LogCapture::all() const
{
    std::string out;
    for (const std::string& line : lines())
        out += line + "\n";
    return out;
}

std::vector<std::string> filesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    // With the error_code overload, a folder that is missing or unreadable yields an empty list
    // instead of throwing.
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    // The names are sorted because directory order is not specified, so tests can compare whole
    // lists.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace quorvid::test
