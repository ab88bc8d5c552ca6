/*
 * Carries out one alarm tick's actions: the picture and its mail and upload copies, hint stamps,
 * sound, the alarm program and the log block. Dispatch runs them and then sends every failure text
 * gathered in the tick as one error hint. A failure is reported once per kind and again only after
 * that kind has succeeded, through fail and cleared. Copies share one file name and link to the
 * first copy written.
 */
#include "alarms/AlarmDispatcher.h"

#include "alarms/AlarmLog.h"
#include "alarms/AlarmStamp.h"
#include "platform/frame/AtomicFile.h"
#include "platform/frame/BmpFile.h"
#include "platform/jpeg/Jpeg.h"
#include "platform/log/Log.h"
#include "settings/ResStr.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace quorvid::alarms {

namespace fs = std::filesystem;
using settings::LangKey;

namespace {

const platform::LogCategory kLog{"alarms"};

// libjpeg's own default quality, as the component's snapshots use it.
constexpr int kJpegQuality = 75;

// 24-bit, bottom-up: the BMP every viewer reads.
platform::Frame bmpFrame(const platform::Frame& frame)
{
    using platform::Frame;
    using platform::PixelFormat;
    // A new bottom-up BGR24 frame of the source's size, filled row by row.
    Frame out = Frame::allocate(frame.width(), frame.height(), PixelFormat::BGR24, true);
    for (int y = 0; y < frame.height(); ++y) {
        // BGR24 rows are copied whole, width times three bytes; other formats go pixel by pixel
        // through RGB.
        if (frame.format() == PixelFormat::BGR24) {
            std::memcpy(out.scanLine(y), frame.scanLine(y), static_cast<std::size_t>(frame.width()) * 3);
            continue;
        }
        for (int x = 0; x < frame.width(); ++x)
            out.setPixelRgb(x, y, frame.pixelRgb(x, y));
    }
    return out;
}

bool encodePicture(const platform::Frame& frame, int format, std::vector<std::uint8_t>& bytes,
                   std::string& error)
{
    if (format == settings::pfJPG)
        return platform::encodeJpeg(frame, {kJpegQuality, platform::JpegDct::Accurate, false}, bytes, &error);
    // Frames already in that layout are encoded as they are; others are converted first.
    if (frame.format() == platform::PixelFormat::BGR24 && frame.bottomUp())
        return platform::encodeBmp(frame, bytes, &error);
    return platform::encodeBmp(bmpFrame(frame), bytes, &error);
}

// A copy of the picture under path. A hard link to the copy already
// written costs no second write and appears complete at once; like the
// rename of a new file, it never replaces a file of that name. Where a link
// cannot be made (another file system, a file system without links, a
// refused folder) the bytes are written after all, so the reason given is
// the write's.
bool placeCopy(const fs::path& complete, const fs::path& path, const std::vector<std::uint8_t>& bytes,
               std::string& error)
{
    // An empty path means no copy is on disk yet, so the first copy is always written whole.
    if (!complete.empty()) {
        if (::link(complete.c_str(), path.c_str()) == 0)
            return true;
        // An existing name fails without a write, so no file is replaced; any other link error
        // falls back to writing.
        if (errno == EEXIST) {
            error = "cannot write " + path.string() + ": the file already exists";
            return false;
        }
    }
    return platform::writeFileAtomically(path, bytes.data(), bytes.size(), platform::ExistingFile::Keep,
                                         &error);
}

bool ensureFolder(const fs::path& folder, std::string& error)
{
    std::error_code ec;
    // The error-code overloads do not throw; an existing folder passes through the is_directory
    // check.
    fs::create_directories(folder, ec);
    if (fs::is_directory(folder, ec))
        return true;
    error = "cannot create the folder " + folder.string() + (ec ? ": " + ec.message() : "");
    return false;
}

} // namespace

AlarmDispatcher::AlarmDispatcher(settings::TGlobalVars& vars, Services services)
    : vars_(vars), services_(std::move(services))
{
    if (!services_.localNow)
        services_.localNow = [] { return platform::localDateTimeNow(); };
}

fs::path AlarmDispatcher::LogFile() const
{
    // Without a log folder the log goes to the queues' log folder under the default name.
    if (vars_.LogFolder.empty())
        return services_.queues->Folders().log / kAlarmLogFileName;
    return fs::path(vars_.LogFolder) / (vars_.LogFileName.empty() ? kAlarmLogFileName : vars_.LogFileName);
}

void AlarmDispatcher::fail(Failure kind, const std::string& text)
{
    // A kind already failing is neither logged nor hinted again; texts in a hint are separated by
    // carriage returns.
    if (!failing_.insert(kind).second)
        return;
    platform::logWarning(kLog, text);
    pendingHint_ += text + "\r";
}

void AlarmDispatcher::cleared(Failure kind)
{
    failing_.erase(kind);
}

AlarmDispatcher::Written AlarmDispatcher::writePictures(const AlarmTick& tick, const platform::DateTime& now,
                                                        std::string& stamp)
{
    Written written;
    const bool save = vars_.AlarmSavePicture;
    const bool mailCopy = vars_.AlarmSendMail && vars_.MailWithPictures;
    const bool uploadCopy = vars_.AlarmFTPUpload;
    // When no action wants the picture, a missing frame is not reported either.
    if (!save && !mailCopy && !uploadCopy)
        return written;
    if (!tick.frame || tick.frame->isNull()) {
        fail(Failure::Frame, settings::Lang(LangKey::IDS_MOTIONDETECTION_PICTURENOFRAME));
        return written;
    }
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!encodePicture(*tick.frame, vars_.AlarmPictureFormat, bytes, error)) {
        fail(Failure::Frame, settings::FormatText(LangKey::IDS_MOTIONDETECTION_PICTURENOTENCODED, {error}));
        return written;
    }
    cleared(Failure::Frame);

    struct Target {
        Failure kind;
        fs::path folder;
        settings::WorkQueue* queue;
        std::string* result;
    };
    std::vector<Target> targets;
    if (save) {
        const std::string dayFolder =
            settings::AlarmDayFolder(vars_.AlarmPictureFolder, now.year, static_cast<unsigned>(now.month),
                                     static_cast<unsigned>(now.day));
        // An empty picture folder is reported and skipped, while the mail and upload copies are
        // still written.
        if (vars_.AlarmPictureFolder.empty())
            fail(Failure::PictureFolder, settings::Lang(LangKey::IDS_MOTIONDETECTION_PICTURENOFOLDER));
        else
            targets.push_back({Failure::Picture, dayFolder, nullptr, &written.picture});
    }
    std::string uploadPath;
    if (mailCopy)
        targets.push_back(
            {Failure::MailCopy, services_.queues->Folders().mailQueue, &vars_.MailPictureQueue, nullptr});
    if (uploadCopy)
        targets.push_back(
            {Failure::UploadCopy, services_.queues->Folders().uploadQueue, &vars_.UploadQueue, &uploadPath});

    // One name for every copy, never one that is taken in any of the folders.
    const std::string extension = vars_.AlarmPictureFormat == settings::pfJPG ? ".jpg" : ".bmp";
    platform::DateTime moment = now;
    // Each taken name moves the stamp on by a millisecond, up to 1000 tries; if .123 exists in the
    // mail queue, .124 is tried.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // The stamp is the caller's result.stamp, so it matches the file names.
        stamp = AlarmDateStamp(moment);
        bool taken = false;
        for (const Target& t : targets) {
            std::error_code ec;
            taken = taken || fs::exists(t.folder / (stamp + extension), ec);
        }
        if (!taken)
            break;
        moment = NextMillisecond(moment);
    }
    const std::string name = stamp + extension;

    fs::path complete; // the first copy written whole, which the others link to
    // Copies go picture, mail, upload; the first one placed becomes the file the others link to.
    for (const Target& t : targets) {
        std::string why;
        if (!ensureFolder(t.folder, why)) {
            // A day folder that cannot be made counts as a picture folder failure.
            fail(t.kind == Failure::Picture ? Failure::PictureFolder : t.kind,
                 settings::FormatText(LangKey::IDS_MOTIONDETECTION_PICTURENOTSAVED, {why}));
            continue;
        }
        const fs::path path = t.folder / name;
        if (!placeCopy(complete, path, bytes, why)) {
            fail(t.kind, settings::FormatText(LangKey::IDS_MOTIONDETECTION_PICTURENOTSAVED, {why}));
            continue;
        }
        complete = path;
        if (t.kind == Failure::Picture)
            cleared(Failure::PictureFolder);
        cleared(t.kind);
        // A path enters its queue only once the file is in place.
        if (t.queue && !t.queue->append(path.string()))
            platform::logWarning(kLog, "the queue for " + path.string() + " is not set up");
        if (t.result)
            *t.result = path.string();
    }
    // The upload name is given only when the upload copy was placed.
    if (!uploadPath.empty())
        written.uploadName = name;
    return written;
}

bool AlarmDispatcher::startProgram()
{
    const platform::ProgramLaunchPlan plan =
        platform::planProgramLaunch(vars_.ProgramFile, vars_.ProgramParameters);
    if (!plan.ok) {
        fail(Failure::Program,
             settings::FormatText(LangKey::IDS_MOTIONDETECTION_PROGRAMNOTRUN, {plan.error}));
        return false;
    }
    // A program that fails to start returns false with no hint, and its failure kind stays as it
    // was.
    if (!services_.programs || !services_.programs->start(plan.argv))
        return false;
    cleared(Failure::Program);
    platform::logInfo(kLog, "alarm program started: " + plan.argv[0]);
    return true;
}

DispatchResult AlarmDispatcher::Dispatch(const AlarmTick& tick)
{
    DispatchResult result = dispatch(tick);
    // The tick's texts go out in one hint and are cleared even with no status sink.
    if (!pendingHint_.empty() && services_.status)
        services_.status->ErrorHint(pendingHint_);
    pendingHint_.clear();
    return result;
}

DispatchResult AlarmDispatcher::dispatch(const AlarmTick& tick)
{
    DispatchResult result;
    const platform::DateTime now = services_.localNow();
    // The day folders follow the local date on every tick, due or not.
    settings::UpdateAlarmDayFolders(vars_, now.year, static_cast<unsigned>(now.month),
                                    static_cast<unsigned>(now.day));
    result.stamp = AlarmDateStamp(now);

    // The actions of this alarm as they stand before the run-once program switches itself off.
    AlarmLogEntry entry;
    entry.savePicture = vars_.AlarmSavePicture;
    entry.sendMail = vars_.AlarmSendMail;
    entry.playSound = vars_.AlarmPlaySound;
    entry.runProgram = vars_.AlarmRunProgram;
    entry.recordVideo = vars_.AlarmRecordVideo;
    entry.ftpUpload = vars_.AlarmFTPUpload;

    Written written;
    // Pictures are written only on due ticks; later steps read the stamp they chose.
    if (tick.due) {
        written = writePictures(tick, now, result.stamp);
        result.picturePath = written.picture;
    }

    if (vars_.AlarmSendMail) {
        // Without pictures a due tick queues its stamp for the mail; the mail timer is armed on
        // every tick while mail is on.
        if (tick.due && !vars_.MailWithPictures)
            services_.queues->AppendHintStamp(result.stamp);
        result.armMail = true;
    }

    // A sound still playing is not restarted.
    if (vars_.AlarmPlaySound && services_.sound && !services_.sound->Playing())
        services_.sound->Play(vars_.SoundFile);

    // The program runs at most once per period, and not while the last one is still busy; RunOnce
    // switches the action off before the start, while the log entry keeps its earlier state.
    if (vars_.AlarmRunProgram && programPeriod_ != tick.period && services_.programs &&
        !services_.programs->busy()) {
        programPeriod_ = tick.period;
        if (vars_.RunOnce)
            vars_.AlarmRunProgram = false;
        result.programStarted = startProgram();
    }

    result.armUpload = vars_.AlarmFTPUpload;

    // With the log off, pending log text is dropped so no older block is mailed later.
    if (!vars_.AlarmWriteLog) {
        vars_.PendingLogText.clear();
        return result;
    }
    if (!tick.due)
        return result;
    entry.time = AlarmDateStamp(services_.localNow());
    entry.sensitivity = vars_.Sensitivity;
    entry.alarmLine = vars_.AlarmLine;
    entry.motionLevel = vars_.MotionLevel;
    entry.alarmDelay = vars_.AlarmDelay;
    entry.picturePath = written.picture;
    entry.sendTo = vars_.Mail.SendToAddress;
    entry.cc = vars_.Mail.CCAddress;
    entry.bcc = vars_.Mail.BccAddress;
    entry.from = vars_.Mail.SendFromAddress;
    entry.soundFile = vars_.SoundFile;
    entry.programFile = vars_.ProgramFile;
    entry.videoFolder = vars_.AlarmVideoFolder;
    entry.ftpHost = vars_.FTP.HostAddress;
    entry.ftpFolder = vars_.FTP.Folder;
    entry.uploadName = written.uploadName;
    const std::string block = BuildAlarmLogBlock(entry, *settings::currentLanguage());
    std::string error;
    if (AppendAlarmLogBlock(LogFile(), block, &error)) {
        cleared(Failure::Log);
        result.logWritten = true;
    } else {
        fail(Failure::Log, settings::FormatText(LangKey::IDS_MOTIONDETECTION_LOGNOTWRITTEN, {error}));
    }
    // Blocks gather in PendingLogText only while SendLog and mail are on; HandleMailStatus removes
    // the part a sent mail carried.
    if (!vars_.SendLog)
        vars_.PendingLogText.clear();
    else if (vars_.AlarmSendMail)
        vars_.PendingLogText += "\r\n" + block;
    return result;
}

void AlarmDispatcher::StopSound()
{
    if (services_.sound && services_.sound->Playing())
        services_.sound->Stop();
}

} // namespace quorvid::alarms
