/*
 * Builds the text block for one alarm and appends it to the log file. BuildAlarmLogBlock looks up
 * each label in the language table and places the lines between the begin and End rulers: first
 * the alarm's figures, then a mode line naming the enabled actions, then two to five lines for
 * each enabled action. AppendAlarmLogBlock adds the block and a closing CR LF at the end of the
 * file, so blocks follow one another.
 */
#include "alarms/AlarmLog.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace quorvid::alarms {

namespace {

using settings::LangKey;

const std::string kBlanks6 = "      ";
const std::string kBlanks5 = "     ";

// NaN becomes "0". Any other value is rounded half away from zero, so 2.5 gives "3" and -2.5 gives
// "-3".
std::string rounded(long double value)
{
    if (std::isnan(value))
        return "0";
    return std::to_string(static_cast<long long>(std::llround(value)));
}

} // namespace

std::string BuildAlarmLogBlock(const AlarmLogEntry& e, const settings::LanguageTable& t)
{
    auto text = [&](LangKey key) -> const std::string& { return t.text(key); };
    std::string block;
    // Puts CR LF before every line except the first, so the block ends without one; the appender
    // adds that last CR LF.
    auto line = [&](const std::string& l) {
        if (!block.empty())
            block += "\r\n";
        block += l;
    };
    line("-----------------begin-----------------------------------------------------------------");
    line(text(LangKey::IDS_MOTIONDETECTION_LOG_DATETIME) + kBlanks6 + e.time);
    line(text(LangKey::IDS_MOTIONDETECTION_LOG_SENSITIVITY) + kBlanks6 + std::to_string(e.sensitivity));
    line(text(LangKey::IDS_MOTIONDETECTION_LOG_ALARMLINE) + kBlanks6 + std::to_string(e.alarmLine));
    // motionLevel holds the ratio times 100000, so dividing by 100 logs it in thousandths: 12345
    // becomes 123.45, logged as "123".
    line(text(LangKey::IDS_MOTIONDETECTION_LOG_MOTIONRATIO) + kBlanks6 + rounded(e.motionLevel / 100));
    line(text(LangKey::IDS_MOTIONDETECTION_LOG_DELAYALARMTIME) + kBlanks6 + rounded(e.alarmDelay) + "(s)");

    const std::pair<bool, LangKey> modes[] = {
        {e.savePicture, LangKey::IDS_MOTIONDETECTION_Rztree_SavePicture},
        {e.sendMail, LangKey::IDS_MOTIONDETECTION_Rztree_SendEmail},
        {e.playSound, LangKey::IDS_MOTIONDETECTION_Rztree_playSound},
        {e.runProgram, LangKey::IDS_MOTIONDETECTION_Rztree_RunProgram},
        {e.recordVideo, LangKey::IDS_MOTIONDETECTION_Rztree_RecordVideo},
        {e.ftpUpload, LangKey::IDS_MOTIONDETECTION_Rztree_FTPUpload},
    };
    // Lists the label of each enabled action in the fixed order, each followed by a dot and two
    // blanks. With no action on, only the label and five blanks remain.
    std::string mode = text(LangKey::IDS_MOTIONDETECTION_LOG_ALARMMODE) + kBlanks5;
    for (const auto& [on, key] : modes) {
        if (on)
            mode += text(key) + ".  ";
    }
    line(mode);

    if (e.savePicture) {
        line(text(LangKey::IDS_MOTIONDETECTION_LOG_SAVEPICTURE));
        line(text(LangKey::IDS_MOTIONDETECTION_LOG_PICTUREPATH) + kBlanks6 + e.picturePath);
    }
    if (e.sendMail) {
        line(text(LangKey::IDS_MOTIONDETECTION_LOG_SENDMAIL));
        line(text(LangKey::IDS_MOTIONDETECTION_LOG_SENDTO) + kBlanks6 + e.sendTo);
        line(text(LangKey::IDS_MOTIONDETECTION_LOG_SENDCC) + kBlanks6 + e.cc);
        line(text(LangKey::IDS_MOTIONDETECTION_LOG_SENDBCC) + kBlanks6 + e.bcc);
        line(text(LangKey::IDS_MOTIONDETECTION_LOG_SENDFROM) + kBlanks6 + e.from);
    }
    if (e.playSound) {
        line(text(LangKey::IDS_MOTIONDETECTION_LOG_PLAYSOUND));
        line(text(LangKey::IDS_MOTIONDETECTION_LOG_SOUNDPATH) + kBlanks6 + e.soundFile);
    }
    if (e.runProgram) {
        line(text(LangKey::IDS_MOTIONDETECTION_LOG_RunPROGRAM));
        line(text(LangKey::IDS_MOTIONDETECTION_LOG_PROGRAMPATH) + kBlanks6 + e.programFile);
    }
    if (e.recordVideo) {
        line(text(LangKey::IDS_MOTIONDETECTION_LOG_RECORDVIDEO));
        line(text(LangKey::IDS_MOTIONDETECTION_LOG_VIDEOPATH) + kBlanks6 + e.videoFolder);
    }
    if (e.ftpUpload) {
        line(text(LangKey::IDS_MOTIONDETECTION_LOG_FTPUPLOAD));
        line(text(LangKey::IDS_MOTIONDETECTION_LOG_FTPSERVER) + kBlanks6 + e.ftpHost);
        line(text(LangKey::IDS_MOTIONDETECTION_LOG_UploadFILEPATH) + "FTP://" + e.ftpHost + "/" +
             e.ftpFolder + "/" + e.uploadName);
    }
    line("-----------------End-----------------------------------------------------------------");
    return block;
}

bool AppendAlarmLogBlock(const std::filesystem::path& file, const std::string& block, std::string* error)
{
    std::error_code ec;
    // A failure to create the folder is ignored here; if the folder is still missing, the open
    // below fails and reports it.
    if (file.has_parent_path())
        std::filesystem::create_directories(file.parent_path(), ec);
    // O_APPEND places each write at the current end of the file, and O_CREAT with mode 0644
    // creates the file when it is missing.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error)
            *error = "cannot open " + file.string() + ": " + std::strerror(errno);
        return false;
    }
    // One write per block, so two writers never interleave lines.
    const std::string bytes = block + "\r\n";
    std::size_t done = 0;
    bool ok = true;
    // A short write continues from the first unwritten byte, and an interrupted write is retried.
    // A write that returns zero bytes is reported as no space left.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (error)
                *error = "cannot write " + file.string() + ": " + std::strerror(n < 0 ? errno : ENOSPC);
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // The descriptor is closed on every path. A close error is reported only when the writes
    // succeeded, so the reason for the first failure is kept.
    if (::close(fd) != 0 && ok) {
        if (error)
            *error = "cannot write " + file.string() + ": " + std::strerror(errno);
        ok = false;
    }
    return ok;
}

} // namespace quorvid::alarms
