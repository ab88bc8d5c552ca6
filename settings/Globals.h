#pragma once
// The program's one settings-and-state record, TGlobalVars, and its code values.
//
// Threads: the GUI thread owns the record and reads and writes its fields
// directly. The mail and upload workers touch only
//   - the three work queues (each a WorkQueue, whole operations under its lock),
//   - the MailReady / FTPBusy flags (atomics, through the Try/Finish members),
//   - a copy of MailInfo / FTPInfo taken with MailSnapshot()/FTPSnapshot(); the
//     settings dialogs store those two records with SetMail()/SetFTP() so the copy
//     is never taken from a half-written record.
// Workers never write the mailbox texts (ErrorHintText, FTPStatusText,
// FTPTransferText): every event a worker sends to the GUI carries its own text,
// and the GUI thread's handler may store it here for the windows that show it.

#include "settings/WorkQueue.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class QImage;

namespace quorvid::settings {

// ---- code values --------------------------------------------------------------

enum TWorkMode : std::uint8_t {
    wmDV = 0,
    wmTV = 1,
    wmOtherDevices = 2, // the only mode with motion alarms
    wmFileBrowse = 3,
    wmScreenRecord = 4,
    wmHome = 5,
};

enum TDeviceState : std::uint8_t { dsPreview = 0, dsRecording = 1, dsDisconnected = 2 };

// Bit 1 pictures, bit 2 videos.
enum TFileTypeFilter : std::uint8_t { ffPictures = 1, ffVideos = 2, ffAll = 3 };

enum TCaptureArea : std::uint8_t { caRegion = 0, caFixedRegion = 1, caFullScreen = 2 };

enum TPictureFormat : std::uint8_t { pfBMP = 0, pfJPG = 1 };

enum TMailStatus : std::uint8_t {
    msStarted = 0,
    msFailed = 1,
    msSent = 2,
    msFinished = 3,
    msConnecting = 4,
    msConnected = 5,
    msSending = 6,
};

// 1 and 2 are never sent.
enum TFtpStatus : std::uint8_t { ftpStarted = 0, ftpFinished = 3, ftpProgress = 4 };

// True for the six defined modes; a byte read from elsewhere may hold anything.
bool isWorkMode(int value);

// ---- arrays indexed by work mode ------------------------------------------------
// Each array has slots for some modes only. The slot functions say which slot a
// mode has, or none; a mode without a slot is rejected, never read out of bounds.

// Device lists and indices: DV, TV, other devices.
std::optional<std::size_t> deviceKindSlot(TWorkMode mode);
// Storage folders: modes 0..4 (wmHome has none).
std::optional<std::size_t> folderSlot(TWorkMode mode);
// File-list filters are stored DV, TV, other devices, screen record, file browse,
// which is not TWorkMode's order: wmScreenRecord is slot 3 and wmFileBrowse slot 4.
std::optional<std::size_t> fileFilterSlot(TWorkMode mode);

template <typename T, std::size_t N, std::optional<std::size_t> (*SlotOf)(TWorkMode)> class ModeArray {
public:
    // The mode's element, or nullptr for a mode without a slot.
    T* find(TWorkMode mode) { return slotPtr(mode); }
    const T* find(TWorkMode mode) const { return const_cast<ModeArray*>(this)->slotPtr(mode); }
    bool has(TWorkMode mode) const { return find(mode) != nullptr; }
    T valueOr(TWorkMode mode, T fallback) const
    {
        const T* p = find(mode);
        return p ? *p : fallback;
    }
    // False (and nothing stored) for a mode without a slot.
    bool set(TWorkMode mode, T value)
    {
        T* p = find(mode);
        if (!p)
            return false;
        *p = std::move(value);
        return true;
    }
    // Storage order, for the settings file and dialogs that walk every slot.
    std::array<T, N>& allSlots() { return items_; }
    const std::array<T, N>& allSlots() const { return items_; }
    static constexpr std::size_t size() { return N; }

private:
    T* slotPtr(TWorkMode mode)
    {
        if (!isWorkMode(mode))
            return nullptr;
        std::optional<std::size_t> slot = SlotOf(mode);
        if (!slot || *slot >= N)
            return nullptr;
        return &items_[*slot];
    }
    std::array<T, N> items_{};
};

template <typename T> using DeviceKindArray = ModeArray<T, 3, &deviceKindSlot>;
template <typename T> using FolderArray = ModeArray<T, 5, &folderSlot>;
using FileFilterArray = ModeArray<std::uint8_t, 5, &fileFilterSlot>;

// ---- nested records -----------------------------------------------------------

struct MailInfo {
    std::string SendToAddress;
    std::string Subject;
    std::string Body;
    std::string SMTPHost;
    std::int32_t SMTPPort = 0;
    std::string SendFromAddress;
    std::string CCAddress;
    std::string BccAddress;
    std::string UserName;
    std::string Password; // never logged or shown outside its own edit field
    bool SMTPAuthentication = false;
};

struct FTPInfo {
    std::string HostAddress;
    std::int32_t Port = 0;
    std::string UserName;
    std::string Password; // never logged or shown outside its own edit field
    std::string Folder;
    bool ActiveMode = false;  // [Capture] key; false: passive transfers
    bool ExplicitTLS = false; // [Capture] key; TLS required, certificates checked
};

// ---- the record ----------------------------------------------------------------
// Zero state (before the defaults are set): empty strings, no bitmap, zero
// numbers, every flag false and every queue absent.

struct TGlobalVars {
    TGlobalVars() = default;
    TGlobalVars(const TGlobalVars&) = delete;
    TGlobalVars& operator=(const TGlobalVars&) = delete;

    // Work mode, devices, shots and overlay
    TWorkMode WorkMode = wmDV;
    DeviceKindArray<std::string> VideoDeviceList; // names, "\r\n" between them
    DeviceKindArray<std::string> AudioDeviceList;
    DeviceKindArray<std::int32_t> VideoDeviceIndex; // -1 = none
    DeviceKindArray<std::int32_t> AudioDeviceIndex;
    TPictureFormat ShotImageType = pfBMP;
    std::int32_t AutoShotInterval = 0;
    std::shared_ptr<QImage> OverlayBitmap;
    std::string OverlayBitmapFile;
    std::int32_t OverlayLeft = 0;
    std::int32_t OverlayTop = 0;
    std::int32_t OverlaySize = 0;
    bool OverlayTransparent = false;
    bool EnableAutoShot = false;
    bool EnableMonitor = false;
    bool EnableOverlay = false;
    FileFilterArray FileFilter;

    // Storage folders (each ends with the path separator)
    std::string StorageRoot;
    FolderArray<std::string> RootFolder;
    FolderArray<std::string> DefaultFolder;
    FolderArray<std::string> CurrentFolder;
    FolderArray<std::int32_t> FolderIndex;
    std::int32_t TVFrequency = 0;
    std::string SkinFolder;
    std::string LanguageFile;

    // Screen recording
    bool ScreenRecording = false;
    std::int32_t RegionLeft = 0;
    std::int32_t RegionTop = 0;
    std::int32_t RegionWidth = 0;
    std::int32_t RegionHeight = 0;
    TCaptureArea CaptureArea = caRegion;

    // Motion alarm
    std::int32_t AlarmLine = 0;
    long double AlarmDelay = 0;
    std::int32_t Sensitivity = 0;
    long double MotionLevel = 0;
    bool MotionDetectorOn = false;
    bool NewMotionPeriod = false;
    bool AlarmSavePicture = false;
    bool AlarmSendMail = false;
    bool AlarmRecordVideo = false;
    bool AlarmPlaySound = false;
    bool AlarmRunProgram = false;
    bool AlarmFTPUpload = false;
    bool AlarmWriteLog = false;
    // Kept for the windows that show them; an alarm computes its own day folder
    // with AlarmDayFolder() so that a program running past midnight starts a new one.
    std::string AlarmPictureDayFolder;
    std::string AlarmVideoDayFolder;
    std::string AlarmPictureFolder;
    std::string AlarmVideoFolder;
    bool SaveEachPicture = false;
    bool PictureDue = false;
    long double PictureInterval = 0;
    std::int32_t AlarmPictureFormat = pfBMP;
    bool UseDefaultMailClient = false;
    bool UseCustomSMTP = false;
    MailInfo Mail; // GUI thread; workers use MailSnapshot()
    std::int32_t MailInterval = 0;
    std::int32_t MailPictureCount = 0;
    WorkQueue MailPictureQueue;
    WorkQueue MailHintQueue;
    bool MailWithPictures = false;
    std::atomic<bool> MailReady{false};
    std::string SoundFile;
    std::string ProgramFile;
    bool RunOnce = false;
    std::string ProgramParameters;
    std::int64_t FreeSpaceMB = 0;
    bool RecordOnAnyMotion = false;
    bool AlarmRecording = false;
    std::int32_t StopDelay = 0;
    bool StopOnNoMotion = false;
    std::int32_t MinFreeSpace = 0;
    bool StopWhenDiskFull = false;
    FTPInfo FTP; // GUI thread; workers use FTPSnapshot()
    bool ContinuousUpload = false;
    long double UploadInterval = 0;
    bool UploadPicturesOnly = false;
    WorkQueue UploadQueue;
    std::string FTPCurrentFolder; // the upload worker's own; one worker at a time
    std::atomic<bool> FTPBusy{false};
    // GUI-thread mailboxes: filled by the GUI thread from the text an event carries.
    std::string FTPStatusText;
    std::string FTPTransferText;
    std::string ErrorHintText;
    std::string LogFolder;
    std::string LogFileName;
    bool SendLog = false;
    std::string PendingLogText;

    // ---- worker flags -------------------------------------------------------------

    // The mail worker's start: true exactly once while MailReady is set, clearing
    // it in the same atomic step, so two workers can never both send.
    bool TryBeginMail() { return MailReady.exchange(false, std::memory_order_acq_rel); }
    // The mail worker's end (and the defaults): the next worker may send.
    void FinishMail() { MailReady.store(true, std::memory_order_release); }

    // The upload timer's start: sets FTPBusy before the worker is created; false
    // (start no worker) when an upload is already running or starting.
    bool TryBeginUpload()
    {
        bool expected = false;
        return FTPBusy.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
    }
    // The upload worker's end, or the timer's when the worker could not be created.
    void FinishUpload() { FTPBusy.store(false, std::memory_order_release); }

    // ---- settings the workers read ---------------------------------------------------

    MailInfo MailSnapshot() const;
    FTPInfo FTPSnapshot() const;
    void SetMail(const MailInfo& mail);
    void SetFTP(const FTPInfo& ftp);

    // Creates the three queues, present and empty (part of setting the defaults).
    void CreateQueues();
    // Makes the three queues absent (shut-down, after the workers have ended).
    void ReleaseQueues();

private:
    mutable std::mutex accountLock_;
};

// The one record of the process.
extern TGlobalVars GlobalVars;

// "year-month-day", numbers without leading zeros (2008-3-7): the day part of the
// program's date stamps.
std::string DayStamp(int year, unsigned month, unsigned day);
// The day folder below an alarm base folder for the given local date, e.g.
// "/x/AlarmImags/" + "2008-3-7/". Called at each alarm with today's date.
std::string AlarmDayFolder(const std::string& baseFolder, int year, unsigned month, unsigned day);
// As above for the local date of now.
std::string AlarmDayFolderToday(const std::string& baseFolder);
// Sets AlarmPictureDayFolder and AlarmVideoDayFolder of the record for the given date.
void UpdateAlarmDayFolders(TGlobalVars& vars, int year, unsigned month, unsigned day);
// The same for today's local date: the alarm dispatcher calls it at each alarm,
// so a program running past midnight starts the new day's folders.
void RefreshAlarmDayFolders(TGlobalVars& vars);

} // namespace quorvid::settings
