#pragma once
// The mail and upload queue folders and the queues the workers take from.
//
// Queued pictures are files in SendMailtempFile/ and UploadTempFile/ of the
// state folder; a queue entry is a file's full path. The stamps waiting for
// a hint-only mail live beside the mail copies in HintStamps.txt, rewritten
// whole (and atomically) at every change, so the three queues come back
// after a restart: in alarm order, without the temporary files of writes
// that never finished, and without emptying anything. Files wait while
// their action is off.

#include "settings/Globals.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace quorvid::alarms {

struct AlarmFolders {
    std::filesystem::path mailQueue;   // SendMailtempFile/
    std::filesystem::path uploadQueue; // UploadTempFile/
    std::filesystem::path log;         // Log/, where the alarm log goes when the record names none

    static AlarmFolders InStateFolder(const std::filesystem::path& stateFolder);
};

inline constexpr const char* kHintStampFileName = "HintStamps.txt";
inline constexpr const char* kAlarmLogFileName = "AlarmLogFile.txt";

struct QueueRebuild {
    std::size_t mailPictures = 0;
    std::size_t uploads = 0;
    std::size_t hintStamps = 0;
    std::size_t temporaryFilesRemoved = 0;
};

class AlarmQueues {
public:
    AlarmQueues(settings::TGlobalVars& vars, AlarmFolders folders);
    AlarmQueues(const AlarmQueues&) = delete;
    AlarmQueues& operator=(const AlarmQueues&) = delete;

    const AlarmFolders& Folders() const { return folders_; }

    // Start-up: fills the (present, empty) queues of the record from the
    // folders and the stamp file. Leftover temporary files are removed;
    // nothing else is deleted.
    QueueRebuild Rebuild();

    // Appends a stamp to MailHintQueue and rewrites the stamp file. Any thread.
    bool AppendHintStamp(const std::string& stamp);
    // Removes exactly these stamps (one occurrence each) and rewrites the file.
    void RemoveHintStamps(const std::vector<std::string>& stamps);

    // Queue entries of a folder in alarm order, for Rebuild and tests.
    static std::vector<std::string> PicturesInAlarmOrder(const std::filesystem::path& folder);

private:
    bool writeStampFile();

    settings::TGlobalVars& vars_;
    AlarmFolders folders_;
    std::mutex stampFileMutex_;
};

// True for the temporary name of a picture write that has not finished
// (".<name>.<pid>-<n>-<random>.tmp").
bool IsUnfinishedWriteName(const std::string& fileName);

} // namespace quorvid::alarms
