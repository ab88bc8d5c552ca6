/*
 * Exercises AlarmDispatcher directly, with no timers or workers. Each test gets a fresh temporary
 * folder, default settings and real queue folders. It then dispatches ticks through a dispatcher
 * whose clock returns the fixture's now field, so a test moves time by editing now between calls.
 * The checks cover the log block text against a golden file and a language file, and the picture
 * files in the day folder and both queue folders. They also cover program and sound actions, due
 * and not-due ticks, failing folders and disks, and crossing midnight.
 */
#include "alarms/AlarmDispatcher.h"

#include "alarms/AlarmSoundPlayer.h"
#include "platform/frame/BmpFile.h"
#include "platform/jpeg/Jpeg.h"
#include "settings/ResStr.h"
#include "tests/alarms/AlarmTestSupport.h"
#include "tests/support/OrdinaryUser.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quorvid;
using namespace quorvid::alarms;
using namespace quorvid::test;
namespace fs = std::filesystem;

namespace {

// Holds the golden log text, the language file and the sound files; the build supplies the path.
const fs::path kFixtures = QUORVID_TEST_FIXTURES;

// Stands in for a player: every Play succeeds and leaves Playing true until Stop, and each call is
// counted.
struct CountingSound : AlarmSound {
    bool Playing() const override { return playing; }
    bool Play(const std::string& file) override
    {
        ++plays;
        played = file;
        playing = true;
        return true;
    }
    void Stop() override
    {
        ++stops;
        playing = false;
    }
    bool playing = false;
    int plays = 0, stops = 0;
    std::string played;
};

std::string replaceAll(std::string text, const std::string& what, const std::string& with)
{
    // The next search starts after the inserted text, so a replacement that contains the searched
    // text is not replaced again and the loop ends.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// The lines of a CR LF text.
std::vector<std::string> crlfLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (auto end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    // A text that ends in CR LF gives no empty last line; for example "a\r\nb" gives {"a", "b"},
    // and "a\r\n" gives {"a"}.
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

// Copies the bytes in host order; this matches the little-endian BMP header fields on a
// little-endian host.
std::uint32_t le32(const std::string& bytes, std::size_t at)
{
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

std::uint16_t le16(const std::string& bytes, std::size_t at)
{
    std::uint16_t v = 0;
    std::memcpy(&v, bytes.data() + at, 2);
    return v;
}

// Each test builds its settings, folders and queues fresh in SetUp, so nothing carries over
// between tests.
class DispatcherTest : public testing::Test {
protected:
    void SetUp() override
    {
        setAlarmDefaults(vars, dir.path());
        folders = AlarmFolders::InStateFolder(dir / "state");
        queues = std::make_unique<AlarmQueues>(vars, folders);
    }
    // Language tables are installed globally through settings calls, so the built-in labels are
    // put back for the next test.
    void TearDown() override { settings::restoreBuiltInLanguage(); }

    std::unique_ptr<AlarmDispatcher> dispatcher(AlarmSound* sound = nullptr,
                                                platform::ProgramRunner* programs = nullptr)
    {
        // The clock lambda reads now through this on every call, so changes made after the
        // dispatcher is built are seen.
        return std::make_unique<AlarmDispatcher>(
            vars, AlarmDispatcher::Services{queues.get(), sound, programs, &status, [this] { return now; }});
    }
    // Matches the date in now, with no zero padding; tests that move now to another day build
    // their paths explicitly.
    fs::path dayFolder() const { return dir / "Quorvid" / "AlarmImags" / "2024-5-6"; }
    std::string logText() const
    {
        std::error_code ec;
        // An absent log file reads as an empty text, so a test can check the log before any block
        // is written.
        return fs::exists(dir / "state" / "Log" / "AlarmLogFile.txt", ec)
                   ? readFile(dir / "state" / "Log" / "AlarmLogFile.txt")
                   : std::string();
    }

    TempDir dir;
    settings::TGlobalVars vars;
    AlarmFolders folders;
    std::unique_ptr<AlarmQueues> queues;
    RecordingStatusSink status;
    // Stamps taken at this moment read 2024-5-6-7-8-9-10.
    platform::DateTime now{2024, 5, 6, 7, 8, 9, 10};
    std::shared_ptr<const platform::Frame> frame = testFrame(64, 48);
};

} // namespace

TEST_F(DispatcherTest, LogBlockWithEveryActionMatchesTheGoldenTextAndFollowsTheLanguage)
{
    // The script only exits 0, so starting it succeeds and it ends at once.
    const fs::path program = dir.write("bin/on-alarm.sh", "#!/bin/sh\nexit 0\n");
    ::chmod(program.c_str(), 0755);
    vars.AlarmSendMail = vars.AlarmPlaySound = vars.AlarmRunProgram = vars.AlarmRecordVideo =
        vars.AlarmFTPUpload = true;
    vars.RunOnce = false;
    vars.SendLog = true;
    vars.MotionLevel = 50000;
    vars.SoundFile = "/sounds/alarm.wav";
    vars.ProgramFile = program.string();
    settings::MailInfo mail = vars.MailSnapshot();
    mail.SendToAddress = "desk@example.org, Night Desk <night@example.org>";
    mail.CCAddress = "cc@example.org";
    mail.BccAddress = "bcc@example.org";
    mail.SendFromAddress = "camera@example.org";
    vars.SetMail(mail);
    settings::FTPInfo ftp = vars.FTPSnapshot();
    ftp.HostAddress = "ftp.example.org";
    vars.SetFTP(ftp);
    CountingSound sound;
    platform::ProgramRunner programs;
    auto d = dispatcher(&sound, &programs);

    const DispatchResult result = d->Dispatch({1, true, frame});
    EXPECT_TRUE(result.programStarted);
    EXPECT_TRUE(result.armMail);
    EXPECT_TRUE(result.armUpload);
    // The golden text has {ROOT} and {PROGRAM} placeholders because the temporary paths differ on
    // each run.
    const std::string expected =
        replaceAll(replaceAll(readFile(kFixtures / "alarm_log_block.txt"), "{ROOT}", dir.path().string()),
                   "{PROGRAM}", program.string());
    EXPECT_EQ(logText(), expected);
    // The pending text is the same block with a leading CR LF in place of its trailing one.
    EXPECT_EQ(vars.PendingLogText, "\r\n" + expected.substr(0, expected.size() - 2));
    EXPECT_TRUE(status.hints().empty()) << status.everything();
    // Waits for the program to finish so that it does not outlive the temporary folder.
    EXPECT_TRUE(eventually([&] { return !programs.busy(); }));

    // A language file changes the labels, nothing else.
    ASSERT_TRUE(settings::LoadLanguage((kFixtures / "german.ini").string()));
    // now is unchanged, so this picture's stamp collides with the first one, and lines[32] shows
    // the name ending in -11.
    d->Dispatch({2, true, frame});
    const std::vector<std::string> lines = crlfLines(logText());
    ASSERT_EQ(lines.size(), 48u);
    EXPECT_EQ(lines[25], "Zeit:      2024-5-6-7-8-9-10");
    EXPECT_EQ(lines[30],
              "Alarmart:     Bild speichern.  Send Email.  Play Sound.  Run Program.  Record Video.  "
              "FTP Upload.  ");
    EXPECT_EQ(lines[31], "[Bild speichern]");
    EXPECT_EQ(lines[32], "Bildpfad:      " + (dayFolder() / "2024-5-6-7-8-9-11.jpg").string())
        << "the same moment again gets the next free name";
}

TEST_F(DispatcherTest, PicturesAreWrittenOnceIntoThreeFoldersAndQueued)
{
    struct Case {
        const char* name;
        int format;
        platform::PixelFormat pixels;
        bool bottomUp;
    };
    const Case cases[] = {
        {"BMP from a top-down BGR24 frame", settings::pfBMP, platform::PixelFormat::BGR24, false},
        {"BMP from a bottom-up BGRA32 frame", settings::pfBMP, platform::PixelFormat::BGRA32, true},
        {"JPEG", settings::pfJPG, platform::PixelFormat::BGR24, false},
    };
    vars.AlarmSendMail = vars.AlarmFTPUpload = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vars.MailPictureQueue.clear();
        vars.UploadQueue.clear();
        vars.AlarmPictureFormat = c.format;
        const auto picture = testFrame(33, 21, c.pixels, c.bottomUp);
        // Each case moves the clock forward, so it gets its own stamp and file name.
        now.millisecond += 100;
        const DispatchResult result = dispatcher()->Dispatch({1, true, picture});
        const std::string name = result.stamp + (c.format == settings::pfJPG ? ".jpg" : ".bmp");
        const fs::path files[] = {dayFolder() / name, folders.mailQueue / name, folders.uploadQueue / name};
        EXPECT_EQ(result.picturePath, files[0].string());
        const std::string bytes = readFile(files[0]);
        EXPECT_EQ(readFile(files[1]), bytes);
        EXPECT_EQ(readFile(files[2]), bytes);
        EXPECT_EQ(vars.MailPictureQueue.snapshot(), std::vector<std::string>{files[1].string()});
        EXPECT_EQ(vars.UploadQueue.snapshot(), std::vector<std::string>{files[2].string()});
        platform::Frame back;
        std::string error;
        if (c.format == settings::pfJPG) {
            ASSERT_TRUE(platform::readJpegFile(files[0], back, &error)) << error;
            EXPECT_EQ(back.width(), 33);
            EXPECT_EQ(back.height(), 21);
            continue;
        }
        // Checks the header of a standard BMP: the file size at offset 2, the pixel offset 54, the
        // 40-byte info header, the width and height, 1 plane, 24 bits per pixel and no
        // compression.
        ASSERT_GE(bytes.size(), 54u);
        EXPECT_EQ(bytes.substr(0, 2), "BM");
        EXPECT_EQ(le32(bytes, 2), bytes.size());
        EXPECT_EQ(le32(bytes, 10), 54u);
        EXPECT_EQ(le32(bytes, 14), 40u);
        EXPECT_EQ(static_cast<std::int32_t>(le32(bytes, 18)), 33);
        // The height is positive even for the top-down input frame, so rows are always stored
        // bottom-up.
        EXPECT_EQ(static_cast<std::int32_t>(le32(bytes, 22)), 21) << "positive height: bottom-up";
        EXPECT_EQ(le16(bytes, 26), 1);
        EXPECT_EQ(le16(bytes, 28), 24);
        EXPECT_EQ(le32(bytes, 30), 0u);
        // 33 pixels × 3 bytes = 99 bytes per row, padded to the next multiple of 4, which is 100;
        // 21 rows add 2100 bytes after the 54-byte header.
        EXPECT_EQ(bytes.size(), 54u + 21u * 100u) << "rows of 99 bytes padded to 100";
        ASSERT_TRUE(platform::readBmpFile(files[0], back, &error)) << error;
        // Compares a 3×3 grid of pixels, corners and middle included, after reading the file back.
        for (int y : {0, 10, 20})
            for (int x : {0, 16, 32})
                EXPECT_EQ(back.pixelRgb(x, y), picture->pixelRgb(x, y)) << x << "," << y;
    }
}

TEST_F(DispatcherTest, DeliveredCopiesLeaveTheArchivePictureWhole)
{
    // The queue copies share the archive picture's bytes where they can; a
    // delivery that removes its copy must not take the picture with it, and
    // a picture folder on another file system still gets whole copies.
    vars.AlarmSendMail = vars.AlarmFTPUpload = true;
    TempDir elsewhere; // same file system as the state folder
    const fs::path shm = "/dev/shm";
    struct stat shmInfo {
    }, tmpInfo{};
    // /dev/shm counts as another file system only when its device number differs from the
    // temporary folder's and it is writable; otherwise only the same-file-system case runs.
    const bool shmIsOther = ::stat(shm.c_str(), &shmInfo) == 0 && ::stat(dir.path().c_str(), &tmpInfo) == 0 &&
                            shmInfo.st_dev != tmpInfo.st_dev && ::access(shm.c_str(), W_OK) == 0;
    std::vector<std::pair<std::string, fs::path>> pictureFolders = {{"same file system", elsewhere / "pics"}};
    if (shmIsOther)
        pictureFolders.push_back(
            {"another file system", shm / ("quorvid-test-" + std::to_string(::getpid()))});
    for (const auto& [name, folder] : pictureFolders) {
        SCOPED_TRACE(name);
        vars.AlarmPictureFolder = folder.string() + "/";
        vars.MailPictureQueue.clear();
        vars.UploadQueue.clear();
        now.millisecond += 100;
        const DispatchResult result = dispatcher()->Dispatch({1, true, frame});
        ASSERT_FALSE(result.picturePath.empty());
        const std::string picture = readFile(result.picturePath);
        ASSERT_FALSE(picture.empty());
        ASSERT_EQ(vars.MailPictureQueue.size(), 1u);
        ASSERT_EQ(vars.UploadQueue.size(), 1u);
        const std::string mailed = vars.MailPictureQueue.snapshot()[0];
        const std::string uploaded = vars.UploadQueue.snapshot()[0];
        EXPECT_EQ(readFile(mailed), picture);
        EXPECT_EQ(readFile(uploaded), picture);
        // Removing one queue copy must leave the other queue copy and the archive picture readable
        // with the same bytes.
        ASSERT_TRUE(fs::remove(mailed));
        EXPECT_EQ(readFile(uploaded), picture);
        ASSERT_TRUE(fs::remove(uploaded));
        EXPECT_EQ(readFile(result.picturePath), picture);
        std::error_code ec;
        // The /dev/shm folder is outside the temporary folder, so it is removed by hand.
        fs::remove_all(folder, ec);
    }
}

TEST_F(DispatcherTest, OnlyDueTicksWritePicturesStampsAndLogBlocks)
{
    vars.AlarmSendMail = true;
    vars.MailWithPictures = false; // hint mode: the alarm times, no picture copies
    auto d = dispatcher();
    const DispatchResult due = d->Dispatch({1, true, frame});
    EXPECT_TRUE(due.armMail);
    EXPECT_TRUE(due.logWritten);
    EXPECT_EQ(vars.MailHintQueue.snapshot(), std::vector<std::string>{"2024-5-6-7-8-9-10"});
    // In hint mode the alarm time goes to a stamp file in the mail queue folder, with one line per
    // alarm.
    EXPECT_EQ(readFile(folders.mailQueue / kHintStampFileName), "2024-5-6-7-8-9-10\n");
    EXPECT_TRUE(vars.MailPictureQueue.empty());
    EXPECT_EQ(filesIn(folders.mailQueue), std::vector<std::string>{kHintStampFileName});
    EXPECT_EQ(filesIn(dayFolder()).size(), 1u);

    // A later second with a not-due tick: the mail is still armed, but nothing new is written.
    now.second += 1;
    const DispatchResult notDue = d->Dispatch({1, false, frame});
    EXPECT_TRUE(notDue.armMail) << "mail is batched by its timer whatever the tick";
    EXPECT_FALSE(notDue.logWritten);
    EXPECT_TRUE(notDue.picturePath.empty());
    EXPECT_EQ(vars.MailHintQueue.size(), 1u);
    EXPECT_EQ(filesIn(dayFolder()).size(), 1u);
    // A single block of 15 lines shows that the second dispatch added no log block.
    EXPECT_EQ(crlfLines(logText()).size(), 15u) << "one block";
}

TEST_F(DispatcherTest, ProgramsStartOncePerPeriodAndRunOnceIsLogged)
{
    LogCapture log;
    // Each run of this script appends one line to runs, so the line count is the number of runs.
    const fs::path program =
        dir.write("bin/count.sh", "#!/bin/sh\necho run >> '" + (dir / "runs").string() + "'\n");
    ::chmod(program.c_str(), 0755);
    vars.AlarmRunProgram = true;
    vars.ProgramFile = program.string();
    platform::ProgramRunner programs;
    auto d = dispatcher(nullptr, &programs);
    // Waits until the runner is idle before counting, so a run that is still going is not missed.
    auto runs = [&] {
        EXPECT_TRUE(eventually([&] { return !programs.busy(); }));
        std::error_code ec;
        return fs::exists(dir / "runs", ec) ? splitLines(readFile(dir / "runs")).size() : 0u;
    };

    // Run once: started on the first tick, logged there, then switched off.
    EXPECT_TRUE(d->Dispatch({1, true, frame}).programStarted);
    EXPECT_FALSE(vars.AlarmRunProgram);
    EXPECT_EQ(runs(), 1u);
    d->Dispatch({2, true, frame});
    EXPECT_EQ(runs(), 1u);
    std::vector<std::string> lines = crlfLines(logText());
    EXPECT_NE(lines[6].find("Run Program.  "), std::string::npos) << lines[6];
    EXPECT_EQ(lines[9], "[Run Program]");
    EXPECT_EQ(lines[10], "Program Path:      " + program.string());
    // The search starts at the first "begin" after offset 20, so only text from there on is
    // checked for Run Program.
    EXPECT_EQ(logText().find("Run Program", logText().find("begin", 20)), std::string::npos)
        << "the second block lists no program";

    // Without run-once: once per period, however many ticks.
    vars.RunOnce = false;
    vars.AlarmRunProgram = true;
    // Three due ticks in period 3 start the program only once, which makes two runs in all.
    for (int i = 0; i < 3; ++i) {
        d->Dispatch({3, true, frame});
        runs();
    }
    EXPECT_EQ(runs(), 2u);
    // Period 4 is a new period, so even a not-due tick starts the program.
    d->Dispatch({4, false, frame});
    EXPECT_EQ(runs(), 3u);

    // A missing program: one hint in the language's words and one log
    // line, and the alarms go on.
    vars.ProgramFile = (dir / "gone.sh").string();
    status.clear();
    auto table = std::make_shared<settings::LanguageTable>();
    table->setText(settings::LangKey::IDS_MOTIONDETECTION_PROGRAMNOTRUN, "Programm geht nicht: %s");
    settings::installLanguage(table);
    // Three periods with a missing program still write their log blocks, but they give only one
    // hint and one log line.
    for (std::uint64_t period = 5; period < 8; ++period)
        EXPECT_TRUE(d->Dispatch({period, true, frame}).logWritten);
    settings::restoreBuiltInLanguage();
    EXPECT_EQ(status.hints().size(), 1u);
    EXPECT_EQ(status.hints().at(0).rfind("Programm geht nicht: ", 0), 0u) << status.hints().at(0);
    EXPECT_NE(status.hints().at(0).find("gone.sh does not exist"), std::string::npos);
    EXPECT_EQ(log.count("gone.sh does not exist"), 1);
}

TEST_F(DispatcherTest, AFailingTargetSkipsNeitherTheOthersNorTheLog)
{
    vars.AlarmSendMail = vars.AlarmFTPUpload = true;
    vars.AlarmPictureFormat = settings::pfBMP;
    // No file left in the day folder or the queue folders may carry an unfinished-write name after
    // a failure.
    auto noTemporaryFiles = [&] {
        for (const fs::path& f : {dayFolder(), folders.mailQueue, folders.uploadQueue}) {
            for (const std::string& name : filesIn(f))
                EXPECT_FALSE(IsUnfinishedWriteName(name)) << f / name;
        }
    };
    {
        SCOPED_TRACE("a regular file in place of the day folder");
        // A regular file at the day folder's path makes the archive write fail, while the queue
        // copies still go in.
        dir.write("Quorvid/AlarmImags/2024-5-6", "not a folder");
        auto d = dispatcher();
        const DispatchResult result = d->Dispatch({1, true, frame});
        EXPECT_TRUE(result.picturePath.empty());
        EXPECT_EQ(vars.MailPictureQueue.size(), 1u);
        EXPECT_EQ(vars.UploadQueue.size(), 1u);
        EXPECT_TRUE(result.logWritten);
        EXPECT_NE(logText().find("Picture Path:      \r\n"), std::string::npos)
            << "no unwritten file is named";
        ASSERT_EQ(status.hints().size(), 1u);
        EXPECT_NE(status.hints()[0].find("2024-5-6"), std::string::npos);
        // Each later dispatch moves one second on, so it gets a new stamp.
        now.second += 1;
        d->Dispatch({1, true, frame});
        EXPECT_EQ(status.hints().size(), 1u) << "once until it works again";
        fs::remove(dir / "Quorvid/AlarmImags/2024-5-6");
        now.second += 1;
        EXPECT_FALSE(d->Dispatch({1, true, frame}).picturePath.empty());
        noTemporaryFiles();
    }
    {
        SCOPED_TRACE("a regular file in place of the mail queue folder");
        fs::remove_all(folders.mailQueue);
        // After the mail queue folder is removed, a regular file is written in its place.
        dir.write("state/SendMailtempFile", "x");
        vars.MailPictureQueue.clear();
        status.clear();
        now.second += 1;
        const DispatchResult result = dispatcher()->Dispatch({1, true, frame});
        EXPECT_FALSE(result.picturePath.empty());
        EXPECT_TRUE(vars.MailPictureQueue.empty());
        EXPECT_EQ(status.hints().size(), 1u);
        EXPECT_TRUE(result.logWritten);
        fs::remove(dir / "state/SendMailtempFile");
    }
    {
        SCOPED_TRACE("an unwritable queue folder");
        fs::create_directories(folders.mailQueue);
        vars.MailPictureQueue.clear();
        vars.UploadQueue.clear();
        status.clear();
        now.second += 1;
        // The code runs as an ordinary user because permission bits do not stop root.
        const auto asUser = runAsOrdinaryUser(dir.path(), [&] {
            ASSERT_EQ(::chmod(folders.mailQueue.c_str(), 0500), 0);
            const DispatchResult result = dispatcher()->Dispatch({1, true, frame});
            EXPECT_FALSE(result.picturePath.empty());
            EXPECT_TRUE(vars.MailPictureQueue.empty()) << "nothing queued that is not there";
            EXPECT_EQ(vars.UploadQueue.size(), 1u);
            EXPECT_TRUE(filesIn(folders.mailQueue).empty()) << "no half file";
            EXPECT_EQ(status.hints().size(), 1u);
            EXPECT_TRUE(result.logWritten);
            ::chmod(folders.mailQueue.c_str(), 0700);
        });
        // runAsOrdinaryUser returns false when the block could not run, so the test fails then.
        EXPECT_TRUE(asUser);
    }
    {
        SCOPED_TRACE("a full disk");
        vars.MailPictureQueue.clear();
        vars.UploadQueue.clear();
        status.clear();
        now.second += 1;
        const std::size_t before = filesIn(dayFolder()).size();
        const auto asUser = runAsOrdinaryUser(dir.path(), [&] {
            // Files may not grow past 4 KB: the pictures (9 KB) fail, the log block fits.
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit old{};
            ::getrlimit(RLIMIT_FSIZE, &old);
            rlimit small = old;
            small.rlim_cur = 4096;
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
            // Starting the log from an empty file keeps one block under the 4 KB limit.
            fs::remove(dir / "state" / "Log" / "AlarmLogFile.txt");
            const DispatchResult result = dispatcher()->Dispatch({1, true, frame});
            ::setrlimit(RLIMIT_FSIZE, &old);
            EXPECT_TRUE(result.picturePath.empty());
            EXPECT_TRUE(vars.MailPictureQueue.empty());
            EXPECT_TRUE(vars.UploadQueue.empty());
            // No partial picture is left behind in the day folder.
            EXPECT_EQ(filesIn(dayFolder()).size(), before);
            EXPECT_EQ(status.hints().size(), 1u) << "the failures of one alarm share one hint";
            EXPECT_TRUE(result.logWritten);
            noTemporaryFiles();
        });
        EXPECT_TRUE(asUser);
    }
}

TEST_F(DispatcherTest, AClockCrossingMidnightStartsANewDayFolder)
{
    // This is the last millisecond of 2024; the next dispatch uses the first moment of 2025.
    now = {2024, 12, 31, 23, 59, 59, 999};
    auto d = dispatcher();
    const DispatchResult before = d->Dispatch({1, true, frame});
    now = {2025, 1, 1, 0, 0, 0, 0};
    const DispatchResult after = d->Dispatch({1, true, frame});
    EXPECT_EQ(before.picturePath,
              (dir / "Quorvid/AlarmImags/2024-12-31/2024-12-31-23-59-59-999.jpg").string());
    EXPECT_EQ(after.picturePath, (dir / "Quorvid/AlarmImags/2025-1-1/2025-1-1-0-0-0-0.jpg").string());
    // Both the picture and video day folder settings follow the new date.
    EXPECT_EQ(vars.AlarmPictureDayFolder, vars.AlarmPictureFolder + "2025-1-1/");
    EXPECT_EQ(vars.AlarmVideoDayFolder, vars.AlarmVideoFolder + "2025-1-1/");
}

TEST_F(DispatcherTest, TheSoundPlaysThroughPlaybinWithoutRestarting)
{
    LogCapture log;
    std::mutex wakeMutex;
    std::condition_variable woken;
    int wakes = 0;
    // fakesink plays without a sound device; the callback counts wakes from the player so the test
    // can wait on them.
    PlaybinAlarmSound sound({"fakesink", true}, [&] {
        std::lock_guard lock(wakeMutex);
        ++wakes;
        woken.notify_all();
    });
    auto waitWake = [&](int count) {
        std::unique_lock lock(wakeMutex);
        return woken.wait_for(lock, std::chrono::seconds(10), [&] { return wakes >= count; });
    };
    // Counting wraps the real player to count Play calls and to record whether the last call
    // started the file.
    struct Counting : AlarmSound {
        explicit Counting(AlarmSound& s) : inner(s) {}
        bool Playing() const override { return inner.Playing(); }
        bool Play(const std::string& f) override
        {
            ++plays;
            started = inner.Play(f);
            return started;
        }
        void Stop() override { inner.Stop(); }
        AlarmSound& inner;
        int plays = 0;
        bool started = false; // the last Play started the file
    } counting(sound);
    vars.AlarmPlaySound = true;
    vars.AlarmWriteLog = false;
    vars.AlarmSavePicture = false;
    vars.SoundFile = (fs::path(QUORVID_SOURCE_DIR) / "data/AlarmSound/AlarmSound.wav").string();
    auto d = dispatcher(&counting);

    d->Dispatch({1, true, frame});
    // A not-due tick while the sound plays does not restart it.
    d->Dispatch({1, false, frame});
    EXPECT_EQ(counting.plays, 1) << "a playing sound is not restarted";
    EXPECT_TRUE(sound.Playing());
    d->StopSound(); // what no motion does
    EXPECT_FALSE(sound.Playing());
    // After a stop, a new period plays the file again.
    d->Dispatch({2, true, frame});
    EXPECT_EQ(counting.plays, 2);
    // The file runs to its end, which wakes the loop; processing that event clears Playing.
    ASSERT_TRUE(waitWake(1));
    sound.ProcessEvents();
    EXPECT_FALSE(sound.Playing());

    // One file is missing and one is corrupt; each is tried three times.
    for (const fs::path& bad : {kFixtures / "missing.wav",
                                fs::path(QUORVID_SOURCE_DIR) / "tests/platform/media/fixtures/corrupt.wav"}) {
        SCOPED_TRACE(bad.string());
        vars.SoundFile = bad.string();
        for (int i = 0; i < 3; ++i) {
            const int before = wakes;
            counting.started = false;
            d->Dispatch({3, true, frame});
            // A file that started ends with its error or its end, and either
            // wakes the loop; it may have ended already, so this waits on the
            // start rather than on the sound still playing.
            if (counting.started) {
                ASSERT_TRUE(waitWake(before + 1));
                sound.ProcessEvents();
            }
        }
        // The skip is logged once per bad file, not once per try.
        EXPECT_EQ(log.count(bad.filename().string() + " is skipped"), 1) << log.all();
    }
}
