#include "settings/Globals.h"

#include <ctime>

namespace quorvid::settings {

TGlobalVars GlobalVars;

bool isWorkMode(int value) { return value >= wmDV && value <= wmHome; }

std::optional<std::size_t> deviceKindSlot(TWorkMode mode)
{
    switch (mode) {
    case wmDV: return 0;
    case wmTV: return 1;
    case wmOtherDevices: return 2;
    default: return std::nullopt;
    }
}

std::optional<std::size_t> folderSlot(TWorkMode mode)
{
    switch (mode) {
    case wmDV: return 0;
    case wmTV: return 1;
    case wmOtherDevices: return 2;
    case wmFileBrowse: return 3;
    case wmScreenRecord: return 4;
    default: return std::nullopt;
    }
}

std::optional<std::size_t> fileFilterSlot(TWorkMode mode)
{
    switch (mode) {
    case wmDV: return 0;
    case wmTV: return 1;
    case wmOtherDevices: return 2;
    case wmScreenRecord: return 3;
    case wmFileBrowse: return 4;
    default: return std::nullopt;
    }
}

MailInfo TGlobalVars::MailSnapshot() const
{
    std::lock_guard lock(accountLock_);
    return Mail;
}

FTPInfo TGlobalVars::FTPSnapshot() const
{
    std::lock_guard lock(accountLock_);
    return FTP;
}

void TGlobalVars::SetMail(const MailInfo& mail)
{
    std::lock_guard lock(accountLock_);
    Mail = mail;
}

void TGlobalVars::SetFTP(const FTPInfo& ftp)
{
    std::lock_guard lock(accountLock_);
    FTP = ftp;
}

void TGlobalVars::CreateQueues()
{
    MailPictureQueue.create();
    MailHintQueue.create();
    UploadQueue.create();
}

void TGlobalVars::ReleaseQueues()
{
    MailPictureQueue.release();
    MailHintQueue.release();
    UploadQueue.release();
}

std::string DayStamp(int year, unsigned month, unsigned day)
{
    return std::to_string(year) + "-" + std::to_string(month) + "-" + std::to_string(day);
}

std::string AlarmDayFolder(const std::string& baseFolder, int year, unsigned month, unsigned day)
{
    std::string folder = baseFolder;
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\')
        folder += '/';
    return folder + DayStamp(year, month, day) + "/";
}

std::string AlarmDayFolderToday(const std::string& baseFolder)
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return AlarmDayFolder(baseFolder, local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                          static_cast<unsigned>(local.tm_mday));
}

void UpdateAlarmDayFolders(TGlobalVars& vars, int year, unsigned month, unsigned day)
{
    vars.AlarmPictureDayFolder = AlarmDayFolder(vars.AlarmPictureFolder, year, month, day);
    vars.AlarmVideoDayFolder = AlarmDayFolder(vars.AlarmVideoFolder, year, month, day);
}

void RefreshAlarmDayFolders(TGlobalVars& vars)
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    UpdateAlarmDayFolders(vars, local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                          static_cast<unsigned>(local.tm_mday));
}

} // namespace quorvid::settings
