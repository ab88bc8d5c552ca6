#pragma once
// The alarm log "AlarmLogFile.txt": one block per alarm, UTF-8, CR LF line
// ends, labels from the language table. The block's layout is fixed (other
// tools read these logs); see BuildAlarmLogBlock.

#include "settings/ResStr.h"

#include <filesystem>
#include <string>

namespace quorvid::alarms {

// What one block reports. Paths are what was really written ("" when
// nothing was).
struct AlarmLogEntry {
    std::string time; // a date stamp with time
    int sensitivity = 0;
    int alarmLine = 0;
    long double motionLevel = 0; // ratio x 100000
    long double alarmDelay = 0;  // seconds
    // The actions of this alarm, in the block's order.
    bool savePicture = false, sendMail = false, playSound = false, runProgram = false, recordVideo = false,
         ftpUpload = false;
    std::string picturePath;
    std::string sendTo, cc, bcc, from;
    std::string soundFile;
    std::string programFile;
    std::string videoFolder;
    std::string ftpHost;
    std::string ftpFolder;
    std::string uploadName;
};

// The block, lines joined by CR LF, no CR LF after the last line.
std::string BuildAlarmLogBlock(const AlarmLogEntry& entry, const settings::LanguageTable& texts);

// Appends block + CR LF to the file in one write (creating the file and its
// folder). False with the reason on failure.
bool AppendAlarmLogBlock(const std::filesystem::path& file, const std::string& block, std::string* error);

} // namespace quorvid::alarms
