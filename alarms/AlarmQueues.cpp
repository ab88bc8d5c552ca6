/*
 * Keeps the mail and upload queue folders, and the waiting hint stamps, in step with the record's
 * queues. At start-up, Rebuild deletes leftover temporary files, then appends each folder's
 * pictures in alarm order and every valid stamp found in the stamp file. After that, each
 * hint-stamp change goes through AppendHintStamp or RemoveHintStamps. Both update MailHintQueue
 * and rewrite the whole stamp file under one mutex, so the file matches the queue when the call
 * returns.
 */
#include "alarms/AlarmQueues.h"

#include "alarms/AlarmStamp.h"
#include "platform/frame/AtomicFile.h"
#include "platform/log/Log.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace quorvid::alarms {

namespace fs = std::filesystem;

namespace {

const platform::LogCategory kLog{"alarms"};

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Deletes only regular files whose names are temporary write names. A folder that cannot be read
// yields nothing, and a file that cannot be removed is logged and not counted.
std::size_t removeUnfinishedWrites(const fs::path& folder)
{
    std::size_t removed = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (!IsUnfinishedWriteName(name) || !entry.is_regular_file(ec))
            continue;
        if (fs::remove(entry.path(), ec))
            ++removed;
        else
            platform::logWarning(kLog, "cannot remove the unfinished file " + entry.path().string());
    }
    return removed;
}

} // namespace

AlarmFolders AlarmFolders::InStateFolder(const fs::path& stateFolder)
{
    return {stateFolder / "SendMailtempFile", stateFolder / "UploadTempFile", stateFolder / "Log"};
}

bool IsUnfinishedWriteName(const std::string& fileName)
{
    // Needs a leading dot, a ".tmp" ending and more than five characters: ".tmp" and "..tmp" fail,
    // while ".a.tmp" passes.
    return fileName.size() > 5 && fileName.front() == '.' && endsWith(fileName, ".tmp");
}

AlarmQueues::AlarmQueues(settings::TGlobalVars& vars, AlarmFolders folders)
    : vars_(vars), folders_(std::move(folders))
{
}

std::vector<std::string> AlarmQueues::PicturesInAlarmOrder(const fs::path& folder)
{
    // Pairs each path with its stamp's numbers so the sort compares numbers rather than text;
    // minute 9 sorts before minute 10, which text order would reverse. Equal stamps fall back to
    // path order.
    std::vector<std::pair<StampNumbers, std::string>> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        const auto stamp = StampOfPictureName(name);
        // Names that are not a stamp followed by .jpg or .bmp, and entries that are not regular
        // files, are left out.
        if (!stamp || !entry.is_regular_file(ec))
            continue;
        found.emplace_back(*stamp, entry.path().string());
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (auto& [stamp, path] : found)
        paths.push_back(std::move(path));
    return paths;
}

QueueRebuild AlarmQueues::Rebuild()
{
    QueueRebuild report;
    for (const fs::path& folder : {folders_.mailQueue, folders_.uploadQueue})
        report.temporaryFilesRemoved += removeUnfinishedWrites(folder);
    for (const std::string& path : PicturesInAlarmOrder(folders_.mailQueue))
        report.mailPictures += vars_.MailPictureQueue.append(path);
    for (const std::string& path : PicturesInAlarmOrder(folders_.uploadQueue))
        report.uploads += vars_.UploadQueue.append(path);

    // The lock stops AppendHintStamp and RemoveHintStamps from rewriting the stamp file while it
    // is being read.
    std::lock_guard lock(stampFileMutex_);
    std::ifstream in(folders_.mailQueue / kHintStampFileName, std::ios::binary);
    std::string line;
    // A missing file reads as no lines. A trailing CR is dropped, so a CR LF file reads the same,
    // and lines that are not valid stamps are skipped.
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (ParseAlarmStamp(line))
            report.hintStamps += vars_.MailHintQueue.append(line);
    }
    if (report.mailPictures + report.uploads + report.hintStamps + report.temporaryFilesRemoved > 0)
        platform::logInfo(kLog, "queues rebuilt: " + std::to_string(report.mailPictures) +
                                    " pictures to mail, " + std::to_string(report.uploads) + " to upload, " +
                                    std::to_string(report.hintStamps) + " alarm times to mail");
    return report;
}

bool AlarmQueues::writeStampFile()
{
    // Both callers hold stampFileMutex_, so the snapshot and the file written from it stay in
    // step.
    std::string text;
    for (const std::string& stamp : vars_.MailHintQueue.snapshot())
        text += stamp + "\n";
    std::error_code ec;
    if (text.empty()) {
        // Nothing waits: no file, so an emptied queue leaves an empty folder.
        fs::remove(folders_.mailQueue / kHintStampFileName, ec);
        // Removing a file that is already missing sets no error code, so that case counts as
        // success.
        return !ec;
    }
    fs::create_directories(folders_.mailQueue, ec);
    std::string error;
    // Replaces any existing file. On failure a warning is logged and the queue in memory keeps its
    // stamps.
    if (!platform::writeFileAtomically(folders_.mailQueue / kHintStampFileName, text.data(), text.size(),
                                       platform::ExistingFile::Replace, &error)) {
        platform::logWarning(kLog, "the waiting alarm times cannot be kept: " + error);
        return false;
    }
    return true;
}

bool AlarmQueues::AppendHintStamp(const std::string& stamp)
{
    std::lock_guard lock(stampFileMutex_);
    // If the queue does not accept the stamp, the file is not rewritten and false is returned.
    if (!vars_.MailHintQueue.append(stamp))
        return false;
    return writeStampFile();
}

void AlarmQueues::RemoveHintStamps(const std::vector<std::string>& stamps)
{
    std::lock_guard lock(stampFileMutex_);
    vars_.MailHintQueue.removeEach(stamps);
    // The write's result is ignored here, because writeStampFile has already logged any failure.
    writeStampFile();
}

} // namespace quorvid::alarms
