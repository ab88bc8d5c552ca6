/*
 * Defines the one process-wide settings record and maps each work mode to its slot in the per-mode
 * arrays through three fixed tables. ModeArray reaches these tables through the slot functions it
 * takes as template arguments. A mutex guards the mail and FTP account records, so a worker's copy
 * never mixes an old record with a new one. The three work queues are created and released
 * together. The alarm day folders are built from the alarm base folders and the local date, so the
 * base folders must be set before UpdateAlarmDayFolders or RefreshAlarmDayFolders runs.
 */
#include "settings/Globals.h"

#include "settings/AppPaths.h"

#include <ctime>

namespace quorvid::settings {

TGlobalVars GlobalVars;

namespace {

struct LocalDate {
    int year;
    unsigned month;
    unsigned day;
};

LocalDate localToday()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r writes into the caller's tm instead of a shared static buffer, so worker threads
    // calling this cannot overwrite each other's result.
    localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0, so a tm_mon of 0 becomes month 1; tm_mday is
    // already 1-based.
    return {local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
            static_cast<unsigned>(local.tm_mday)};
}

} // namespace

bool isWorkMode(int value)
{
    // Relies on the six modes being the contiguous values 0 to 5, so any int outside that range is
    // rejected.
    return value >= wmDV && value <= wmHome;
}

namespace {

// The slot of each mode in an array, indexed by TWorkMode; -1: no slot.
using SlotTable = std::array<int, wmHome + 1>;
// DV, TV and other devices have slots 0 to 2; file browse, screen record and home have none.
constexpr SlotTable kDeviceKindSlots = {0, 1, 2, -1, -1, -1};
constexpr SlotTable kFolderSlots = {0, 1, 2, 3, 4, -1};
// File filters are kept DV, TV, other devices, screen record, file browse.
constexpr SlotTable kFileFilterSlots = {0, 1, 2, 4, 3, -1};

std::optional<std::size_t> slotIn(const SlotTable& slots, TWorkMode mode)
{
    // The range check comes first, so a byte read from elsewhere (say 200) never indexes past the
    // six-entry table.
    if (!isWorkMode(mode) || slots[mode] < 0)
        return std::nullopt;
    return static_cast<std::size_t>(slots[mode]);
}

} // namespace

std::optional<std::size_t> deviceKindSlot(TWorkMode mode)
{
    return slotIn(kDeviceKindSlots, mode);
}

std::optional<std::size_t> folderSlot(TWorkMode mode)
{
    return slotIn(kFolderSlots, mode);
}

std::optional<std::size_t> fileFilterSlot(TWorkMode mode)
{
    return slotIn(kFileFilterSlots, mode);
}

MailInfo TGlobalVars::MailSnapshot() const
{
    // The whole record is copied under the lock that SetMail takes, so a copy never mixes old and
    // new fields.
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
    // Each queue must be created here before any worker enqueues to it.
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
    // No zero padding: year 2024, month 3, day 7 gives "2024-3-7".
    return std::to_string(year) + "-" + std::to_string(month) + "-" + std::to_string(day);
}

std::string AlarmDayFolder(const std::string& baseFolder, int year, unsigned month, unsigned day)
{
    // The result always ends with "/", so a file name can be appended directly.
    return WithTrailingSeparator(baseFolder) + DayStamp(year, month, day) + "/";
}

std::string AlarmDayFolderToday(const std::string& baseFolder)
{
    const LocalDate today = localToday();
    return AlarmDayFolder(baseFolder, today.year, today.month, today.day);
}

void UpdateAlarmDayFolders(TGlobalVars& vars, int year, unsigned month, unsigned day)
{
    // Uses the base folders as they currently stand, so a change to AlarmPictureFolder shows up
    // only after the next call.
    vars.AlarmPictureDayFolder = AlarmDayFolder(vars.AlarmPictureFolder, year, month, day);
    vars.AlarmVideoDayFolder = AlarmDayFolder(vars.AlarmVideoFolder, year, month, day);
}

void RefreshAlarmDayFolders(TGlobalVars& vars)
{
    const LocalDate today = localToday();
    UpdateAlarmDayFolders(vars, today.year, today.month, today.day);
}

} // namespace quorvid::settings
