// The settings-and-state record: its zero state, the arrays reached by work
// mode, the work queues and flags on one thread, and the alarm day folders.

#include "settings/Globals.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace quorvid::settings;
using quorvid::test::TempDir;

TEST(Record, StartsAllZeroWithNoQueuesAndNoFlags)
{
    // A freshly constructed record; the whole test checks its state before any setup call.
    TGlobalVars vars;
    EXPECT_EQ(vars.WorkMode, wmDV);
    EXPECT_FALSE(vars.MailReady.load());
    EXPECT_FALSE(vars.FTPBusy.load());
    EXPECT_FALSE(vars.NewMotionPeriod);
    EXPECT_FALSE(vars.PictureDue);
    EXPECT_FALSE(vars.MotionDetectorOn);
    EXPECT_FALSE(vars.OverlayBitmap);
    EXPECT_TRUE(vars.StorageRoot.empty());
    EXPECT_TRUE(vars.Mail.Password.empty());
    EXPECT_EQ(vars.Mail.SMTPPort, 0);
    EXPECT_EQ(vars.FreeSpaceMB, 0);
    // allSlots lists every stored slot whatever the mode, so no slot is left unchecked.
    for (const std::string& folder : vars.RootFolder.allSlots())
        EXPECT_TRUE(folder.empty());
    for (std::int32_t index : vars.VideoDeviceIndex.allSlots())
        EXPECT_EQ(index, 0);
    // The three queues start absent; until create() is called, append refuses and empty reports
    // true.
    for (WorkQueue* queue : {&vars.MailPictureQueue, &vars.MailHintQueue, &vars.UploadQueue}) {
        EXPECT_FALSE(queue->exists());
        EXPECT_FALSE(queue->append("x")) << "an absent queue takes nothing";
        EXPECT_TRUE(queue->empty());
    }
    // Nothing can send before the defaults: MailReady is set by them only.
    EXPECT_FALSE(vars.TryBeginMail());
}

TEST(Record, TheProcessWideRecordIsZeroBeforeStartUp)
{
    // Reads the process-wide instance, which this executable's tests never start up.
    EXPECT_FALSE(GlobalVars.MailReady.load());
    EXPECT_FALSE(GlobalVars.MailPictureQueue.exists());
    EXPECT_FALSE(GlobalVars.UploadQueue.exists());
}

// The mode is a plain int so that codes outside the enum (6, 255) can be tried; each optional
// holds the expected slot index in that array, and nullopt means the mode has no slot there.
struct SlotCase {
    int mode;
    std::optional<std::size_t> deviceKind, folder, fileFilter;
};

class ModeSlots : public testing::TestWithParam<SlotCase> {};

TEST_P(ModeSlots, EachArrayHasSlotsForItsModesOnly)
{
    const SlotCase& c = GetParam();
    const auto mode = static_cast<TWorkMode>(c.mode);
    TGlobalVars vars;
    // find returns nullptr for a mode that has no slot in the array.
    EXPECT_EQ(vars.VideoDeviceList.find(mode) != nullptr, c.deviceKind.has_value());
    EXPECT_EQ(vars.RootFolder.find(mode) != nullptr, c.folder.has_value());
    EXPECT_EQ(vars.FileFilter.find(mode) != nullptr, c.fileFilter.has_value());

    // A value stored through the mode lands in the slot of the storage order.
    EXPECT_EQ(vars.AudioDeviceIndex.set(mode, 7), c.deviceKind.has_value());
    EXPECT_EQ(vars.CurrentFolder.set(mode, "/x/"), c.folder.has_value());
    EXPECT_EQ(vars.FileFilter.set(mode, ffVideos), c.fileFilter.has_value());
    if (c.deviceKind) {
        // Reading through allSlots checks the storage position itself; for example wmScreenRecord
        // puts its filter in slot 3 but its folder in slot 4.
        EXPECT_EQ(vars.AudioDeviceIndex.allSlots()[*c.deviceKind], 7);
    }
    if (c.folder) {
        EXPECT_EQ(vars.CurrentFolder.allSlots()[*c.folder], "/x/");
    }
    if (c.fileFilter) {
        EXPECT_EQ(vars.FileFilter.allSlots()[*c.fileFilter], ffVideos);
    }
    // With no slot, valueOr returns the fallback; a slot that exists still holds the zero of a
    // fresh record.
    EXPECT_EQ(vars.FolderIndex.valueOr(mode, -5), c.folder ? 0 : -5);
}

// Device arrays cover only DV, TV and other devices (slots 0-2); folder arrays add file browse (3)
// and screen record (4); home, 6 and 255 have no slot in any array.
INSTANTIATE_TEST_SUITE_P(
    WorkModes, ModeSlots,
    testing::Values(SlotCase{wmDV, 0, 0, 0}, SlotCase{wmTV, 1, 1, 1}, SlotCase{wmOtherDevices, 2, 2, 2},
                    // The filter bytes are stored DV, TV, other, screen record, file browse.
                    SlotCase{wmFileBrowse, std::nullopt, 3, 4}, SlotCase{wmScreenRecord, std::nullopt, 4, 3},
                    SlotCase{wmHome, std::nullopt, std::nullopt, std::nullopt},
                    SlotCase{6, std::nullopt, std::nullopt, std::nullopt},
                    SlotCase{255, std::nullopt, std::nullopt, std::nullopt}));

TEST(Record, CodeValuesAreTheStoredNumbers)
{
    EXPECT_EQ(wmDV + wmTV + wmOtherDevices, 3);
    EXPECT_EQ(wmFileBrowse, 3);
    EXPECT_EQ(wmScreenRecord, 4);
    EXPECT_EQ(wmHome, 5);
    EXPECT_EQ(dsDisconnected, 2);
    // ffAll is the bitwise OR of the picture and video flags, so it selects both.
    EXPECT_EQ(ffAll, ffPictures | ffVideos);
    EXPECT_EQ(caFullScreen, 2);
    EXPECT_EQ(pfJPG, 1);
    EXPECT_EQ(msSending, 6);
    EXPECT_EQ(ftpFinished, 3);
    EXPECT_EQ(ftpProgress, 4);
    // Valid codes end at wmHome (5); the codes on either side of that range are rejected.
    EXPECT_TRUE(isWorkMode(5));
    EXPECT_FALSE(isWorkMode(6));
    EXPECT_FALSE(isWorkMode(-1));
}

TEST(WorkQueueOps, WholeOperations)
{
    WorkQueue queue;
    // create() is required before any append can succeed.
    queue.create();
    for (const char* entry : {"a", "b", "c", "b", "d"})
        ASSERT_TRUE(queue.append(entry));
    // first() only peeks, so all five entries are still there afterwards.
    EXPECT_EQ(queue.first(2), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(queue.size(), 5u);
    EXPECT_EQ(queue.takeFirst(1), (std::vector<std::string>{"a"}));
    EXPECT_TRUE(queue.remove("b")); // the first of two
    EXPECT_EQ(queue.snapshot(), (std::vector<std::string>{"c", "b", "d"}));
    EXPECT_FALSE(queue.remove("zz"));
    // Only entries actually found are counted: "zz" adds nothing, and the result is 2.
    EXPECT_EQ(queue.removeEach({"d", "zz", "c"}), 2u);
    EXPECT_EQ(queue.snapshot(), (std::vector<std::string>{"b"}));
    EXPECT_EQ(queue.takeFirst(10), (std::vector<std::string>{"b"}));
    // Taking from an empty queue just returns an empty vector.
    EXPECT_TRUE(queue.takeFirst(3).empty());

    // Creating again empties; releasing makes it absent again.
    queue.append("x");
    // Creating a queue that already exists discards its contents, here the "x".
    queue.create();
    EXPECT_TRUE(queue.empty());
    EXPECT_TRUE(queue.exists());
    queue.append("y");
    queue.release();
    EXPECT_FALSE(queue.exists());
    EXPECT_TRUE(queue.snapshot().empty());
    EXPECT_FALSE(queue.append("z"));
}

TEST(WorkQueueOps, DropsEntriesWhoseFileIsGone)
{
    TempDir dir;
    // write() creates the file and returns its path; "gone.jpg" is only a path, never created.
    const std::string kept = dir.write("kept.jpg", "x").string();
    const std::string gone = (dir / "gone.jpg").string();
    WorkQueue queue;
    queue.create();
    queue.append(gone);
    queue.append(kept);
    queue.append(gone);
    // Both copies of the gone entry are removed; the count is of entries removed, not of distinct
    // names.
    EXPECT_EQ(queue.dropMissingFiles(), 2u);
    EXPECT_EQ(queue.snapshot(), (std::vector<std::string>{kept}));
}

TEST(WorkQueueOps, DropKeepsWhatIsAppendedWhileFilesAreChecked)
{
    WorkQueue queue;
    queue.create();
    queue.append("old-gone");
    queue.append("old-kept");
    // The GUI thread appends while the worker checks the files; the new entry
    // (equal in name to a gone one) must survive.
    const std::size_t dropped = queue.dropMissing([&](const std::string& entry) {
        if (entry == "old-kept")
            queue.append("old-gone");
        return entry != "old-gone";
    });
    EXPECT_EQ(dropped, 1u);
    // The surviving "old-gone" shows that only the checked entries are removed, not every entry
    // with a matching name.
    EXPECT_EQ(queue.snapshot(), (std::vector<std::string>{"old-kept", "old-gone"}));
}

TEST(WorkerFlags, MailReadyIsTestedAndClearedInOneStep)
{
    TGlobalVars vars;
    // FinishMail sets MailReady; it is used here where start-up would apply the defaults.
    vars.FinishMail(); // the defaults
    EXPECT_TRUE(vars.TryBeginMail());
    EXPECT_FALSE(vars.MailReady.load());
    EXPECT_FALSE(vars.TryBeginMail()) << "a second worker must end at once";
    vars.FinishMail();
    EXPECT_TRUE(vars.TryBeginMail());
}

TEST(WorkerFlags, FTPBusyIsSetByTheStarterBeforeTheWorkerRuns)
{
    TGlobalVars vars;
    // Unlike mail, upload needs no defaults: a fresh record has FTPBusy false, so the first
    // attempt wins.
    EXPECT_TRUE(vars.TryBeginUpload());
    EXPECT_TRUE(vars.FTPBusy.load());
    EXPECT_FALSE(vars.TryBeginUpload()) << "a second timer tick starts no worker";
    vars.FinishUpload();
    EXPECT_FALSE(vars.FTPBusy.load());
    EXPECT_TRUE(vars.TryBeginUpload());
}

TEST(WorkerSettings, SnapshotsAreCopiesOfTheAccounts)
{
    TGlobalVars vars;
    MailInfo mail;
    mail.SMTPHost = "smtp.example.org";
    mail.Password = "s3cret";
    vars.SetMail(mail);
    // The snapshot is a separate copy; the later SetMail changes the record but not this copy.
    MailInfo copy = vars.MailSnapshot();
    mail.SMTPHost = "changed";
    vars.SetMail(mail);
    EXPECT_EQ(copy.SMTPHost, "smtp.example.org");
    EXPECT_EQ(copy.Password, "s3cret");
    EXPECT_EQ(vars.MailSnapshot().SMTPHost, "changed");

    FTPInfo ftp;
    ftp.HostAddress = "ftp.example.org";
    ftp.Port = 21;
    vars.SetFTP(ftp);
    EXPECT_EQ(vars.FTPSnapshot().HostAddress, "ftp.example.org");
    EXPECT_EQ(vars.FTPSnapshot().Port, 21);
}

// Expected folders are base, a slash added only when missing, then year-month-day without zero
// padding and a final slash.
struct DayCase {
    const char* base;
    int year;
    unsigned month, day;
    const char* expected;
};

class AlarmDays : public testing::TestWithParam<DayCase> {};

TEST_P(AlarmDays, DayFolderBelowTheBase)
{
    const DayCase& c = GetParam();
    EXPECT_EQ(AlarmDayFolder(c.base, c.year, c.month, c.day), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Dates, AlarmDays,
                         testing::Values(DayCase{"/v/AlarmImags/", 2008, 3, 7, "/v/AlarmImags/2008-3-7/"},
                                         DayCase{"/v/AlarmImags", 2008, 3, 7, "/v/AlarmImags/2008-3-7/"},
                                         DayCase{"/v/AlarmVideos/", 2024, 12, 31,
                                                 "/v/AlarmVideos/2024-12-31/"},
                                         DayCase{"/v/AlarmVideos/", 2025, 1, 1, "/v/AlarmVideos/2025-1-1/"}));

TEST(AlarmDays, EachAlarmGetsTheFolderOfItsOwnDay)
{
    TGlobalVars vars;
    vars.AlarmPictureFolder = "/v/AlarmImags/";
    vars.AlarmVideoFolder = "/v/AlarmVideos/";
    // The year change shows that the folder follows the date passed in, not the date of an earlier
    // call.
    UpdateAlarmDayFolders(vars, 2024, 12, 31);
    EXPECT_EQ(vars.AlarmPictureDayFolder, "/v/AlarmImags/2024-12-31/");
    // Past midnight the next alarm goes to the new day, not the start-up day.
    UpdateAlarmDayFolders(vars, 2025, 1, 1);
    EXPECT_EQ(vars.AlarmPictureDayFolder, "/v/AlarmImags/2025-1-1/");
    EXPECT_EQ(vars.AlarmVideoDayFolder, "/v/AlarmVideos/2025-1-1/");

    // Refresh takes today's date; the result must match AlarmDayFolderToday for the same base.
    RefreshAlarmDayFolders(vars);
    EXPECT_EQ(vars.AlarmPictureDayFolder, AlarmDayFolderToday("/v/AlarmImags/"));
}

} // namespace
