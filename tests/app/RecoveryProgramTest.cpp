// The shipped program killed with SIGKILL in the middle of a recording, and
// the next start over the same folders: the interrupted recording is in the
// file list under the name it was to have, with a thumbnail, and plays to
// its end. A webcam recording in the default mode (compressed after the
// stop: the capture goes into the component's ".rec" while an empty file
// holds the recording's name) and a screen recording with the default codec
// (a temporary file, saved under the recording's name at the stop).
//
// The first run is the real program, driven by clicks from another X
// client; the next start is the main window in this process, so that its
// list and its player can be looked at.
#include <gtest/gtest.h>
// gtest and Qt first: Xlib defines None, Bool and Status as macros.
#include "app/FileListForm.h"
#include "app/MainUnit.h"
#include "app/OrvexCaptureComponent.h"
#include "app/controls/ThumbnailGrid.h"
#include "app/controls/skin/SkinLayout.h"
#include "orvex/Orvex.h"
#include "platform/media/VideoOverlay.h"
#include "tests/app/support/MainFixture.h"
#include "tests/orvex/EngineTestSupport.h"
#include "tests/platform/avi/AviTestSupport.h"

#include <QTest>
// Xlib after Qt: its macros (None, Bool, Unsorted ...) clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quorvid::test {
namespace {

namespace fs = std::filesystem;
using app::TfrmMain;
using Clock = std::chrono::steady_clock;

int ignoreXErrors(Display*, XErrorEvent*)
{
    return 0;
}

// Waits for Done, looking again every 50 ms, at most Limit (a failure guard).
template <class Pred> bool waitFor(Pred Done, std::chrono::seconds Limit = std::chrono::seconds(90))
{
    const auto end = Clock::now() + Limit;
    while (!Done()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The frames a file of our AVI writer counted in its header so far.
uint32_t framesInHeader(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    uint8_t head[52] = {};
    if (!in.read(reinterpret_cast<char*>(head), sizeof head) || fourcc(head) != "RIFF")
        return 0;
    return le32(head + 48);
}

// The first file of the folder whose name passes Wanted; "" when none.
fs::path fileIn(const fs::path& folder, const std::function<bool(const std::string&)>& Wanted)
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (Wanted(entry.path().filename().string()))
            return entry.path();
    return {};
}

bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The shipped program over the fixture's folders (its state folder, and
// <dir>/Videos as the videos folder), with the simulated devices.
class ShippedProgram {
public:
    explicit ShippedProgram(const TempDir& dir) : display_(XOpenDisplay(nullptr))
    {
        XSetErrorHandler(ignoreXErrors);
        const std::string home = dir.path().string();
        fs::create_directories(home + "/config");
        std::ofstream(home + "/config/user-dirs.dirs") << "XDG_VIDEOS_DIR=\"" << home << "/Videos\"\n";
        std::vector<std::string> env = {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config",
                                        "QUORVID_HOME=" + home + "/state", "QUORVID_SIMULATED_DEVICES=1",
                                        "QT_QPA_PLATFORM=xcb"};
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            bool replaced = false;
            for (const char* name : {"HOME=", "XDG_CONFIG_HOME=", "QUORVID_HOME=",
                                     "QUORVID_SIMULATED_DEVICES=", "QT_QPA_PLATFORM="})
                replaced = replaced || entry.rfind(name, 0) == 0;
            if (!replaced)
                env.push_back(entry);
        }
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = QUORVID_PROGRAM;
        char* argv[] = {program.data(), nullptr};
        if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
            pid_ = -1;
    }
    ~ShippedProgram()
    {
        kill();
        if (display_)
            XCloseDisplay(display_);
    }
    ShippedProgram(const ShippedProgram&) = delete;
    ShippedProgram& operator=(const ShippedProgram&) = delete;

    // The program's main window, once it is on the screen.
    bool waitMainWindow()
    {
        return pid_ > 0 && display_ && waitFor([&] { return (window_ = mainWindow()) != 0; });
    }

    // A click in the middle of the button, where the window's layout has it.
    void click(std::string_view Name)
    {
        const app::skin::SkinButton* button = app::skin::findButton(Name);
        ASSERT_NE(button, nullptr) << Name;
        int left = 0, top = 0;
        Window child = 0;
        XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &left, &top, &child);
        XTestFakeMotionEvent(display_, -1, left + button->rect.x + button->rect.width / 2,
                             top + button->rect.y + button->rect.height / 2, CurrentTime);
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XSync(display_, False);
    }

    // SIGKILL, as the power going or a crash would end it.
    void kill()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    Window mainWindow() const
    {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count))
            return 0;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display_, children[i], &attributes) &&
                attributes.map_state == IsViewable && attributes.width == app::skin::kMainWidth &&
                attributes.height == app::skin::kMainHeight)
                found = children[i];
        }
        if (children)
            XFree(children);
        return found;
    }

    Display* display_;
    pid_t pid_ = -1;
    Window window_ = 0;
};

MainSetup nextStart(const std::string& settings)
{
    MainSetup setup;
    setup.fakeClock = false;
    setup.settingsFile = settings;
    setup.makeComponent = [] { return std::make_unique<app::OrvexCaptureComponent>(); };
    return setup;
}

// Clicks the window where the layout table puts the button.
void clickLayoutButton(TfrmMain& window, std::string_view name)
{
    const app::skin::SkinButton* button = app::skin::findButton(name);
    ASSERT_NE(button, nullptr) << name;
    const QPoint centre(button->rect.x + button->rect.width / 2, button->rect.y + button->rect.height / 2);
    QWidget* target = window.childAt(centre);
    ASSERT_NE(target, nullptr) << name;
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(&window, centre));
}

class RecoveryProgramTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        media::InitXThreads();
        TestApplication();
    }
    void SetUp() override { FreshEngineRegistry(); }

    // At the next start: the hint names the recording; in the browse mode
    // of its kind (entered with the mode button Kind first, none for the
    // webcam's) the list shows it with its thumbnail, and a double click
    // plays it to its end.
    void expectListedWithThumbnailAndPlayed(MainFixture& f, const fs::path& recording, const char* kind)
    {
        TfrmMain& w = f.window();
        ASSERT_TRUE(PumpUntil([&] { return !w.ErrorHints().empty(); }));
        EXPECT_NE(w.ErrorHints().back().find(recording.string()), std::string::npos) << w.ErrorHints().back();
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        if (kind)
            clickLayoutButton(w, kind);
        clickLayoutButton(w, "btnBF");
        app::TFileListForm& list = *w.FileListForm;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
        int row = -1;
        ASSERT_TRUE(PumpUntil([&] {
            for (int i = 0; i < list.EntryCount(); ++i)
                if (list.EntryCaption(i) == recording.filename().string())
                    row = i;
            return row >= 0;
        }));
        EXPECT_EQ(list.EntryImageFile(row), recording.parent_path() / (recording.stem().string() + ".jpg"));
        const app::ThumbnailModel& model = list.imvViewer->Model();
        ASSERT_TRUE(
            PumpUntil([&] { return model.At(row)->state != app::ThumbnailModel::State::Pending; }, 20000));
        EXPECT_EQ(model.At(row)->state, app::ThumbnailModel::State::Ready);
        EXPECT_FALSE(model.At(row)->picture.isNull());

        const QRect cell = list.imvViewer->visualRect(list.imvViewer->model()->index(row, 0));
        QTest::mouseDClick(list.imvViewer->viewport(), Qt::LeftButton, {}, cell.center());
        ASSERT_TRUE(PumpUntil(
            [&] {
                return w.Orvex().StringProperty("PlayerFileName") == recording.string() &&
                       w.PlayState() == TfrmMain::psPlaying;
            },
            20000))
            << w.Orvex().LastErrorText();
        EXPECT_GT(w.trkPlayProccess1->maximum(), 1) << "the player knows its length";
        EXPECT_TRUE(PumpUntil([&] { return w.PlayNextReady; }, 60000)) << "it plays to its end";
    }
};

TEST_F(RecoveryProgramTest, AWebcamRecordingKilledInTheDefaultModeIsListedAndPlaysAtTheNextStart)
{
    fs::path placeholder;
    uint32_t countedWhenKilled = 0;
    bool killedWhileRecording = false;
    MainSetup setup = nextStart({});
    setup.beforeStart = [&](const TempDir& dir) {
        ShippedProgram program(dir);
        ASSERT_TRUE(program.waitMainWindow());
        program.click("btnOD");
        program.click("btnODStart");
        const fs::path folder = dir / "Videos/Quorvid/OtherDevices/Default";
        const auto avi = [](const std::string& name) { return endsWith(name, ".avi"); };
        ASSERT_TRUE(waitFor([&] {
            placeholder = fileIn(folder, avi);
            return !placeholder.empty() && fs::exists(folder / (placeholder.stem().string() + ".jpg")) &&
                   (countedWhenKilled = framesInHeader(folder / "Orvex.rec")) >= 30;
        }));
        program.kill();
        // What the kill left: an empty file in the recording's place, the
        // recording in the capture file, and its name beside it.
        EXPECT_EQ(fs::file_size(placeholder), 0u);
        EXPECT_EQ(readFile(folder / ".Orvex.rec.recording"), placeholder.string());
        killedWhileRecording = true;
    };
    MainFixture f(setup);
    ASSERT_TRUE(killedWhileRecording);

    // The recording is in its own place, whole, and the capture file is
    // free again.
    ASSERT_GT(fs::file_size(placeholder), 0u);
    const auto streams = ffprobeStreamsByType(placeholder.string());
    ASSERT_TRUE(streams.count("video") && streams.count("audio"));
    EXPECT_GE(std::stoi(streams.at("video").at("nb_read_frames")), int(countedWhenKilled));
    const fs::path folder = placeholder.parent_path();
    EXPECT_FALSE(fs::exists(folder / ".Orvex.rec.recording"));
    EXPECT_FALSE(fs::exists(folder / "Orvex.rec") && framesInHeader(folder / "Orvex.rec") > 0);
    expectListedWithThumbnailAndPlayed(f, placeholder, nullptr);
}

TEST_F(RecoveryProgramTest, AScreenRecordingKilledWithTheDefaultCodecIsListedAndPlaysAtTheNextStart)
{
    fs::path temporary;
    bool killedWhileRecording = false;
    // A small region keeps the recording light on a busy machine.
    MainSetup setup = nextStart("[Capture]\nCurrCapArea=1\nScreenRecordLeft=8\nScreenRecordTop=8\n"
                                "ScreenRecordWhith=160\nScreenRecordHeigth=120\n");
    setup.beforeStart = [&](const TempDir& dir) {
        ShippedProgram program(dir);
        ASSERT_TRUE(program.waitMainWindow());
        program.click("btnSR");
        program.click("btnSRStart");
        const fs::path folder = dir / "Videos/Quorvid/ScreenRecord/Default";
        const auto temp = [](const std::string& name) {
            return name.find("-temp-") != std::string::npos && endsWith(name, ".avi");
        };
        ASSERT_TRUE(waitFor([&] {
            temporary = fileIn(folder, temp);
            return !temporary.empty() && framesInHeader(temporary) >= 5;
        }));
        program.kill();
        // Killed before its thumbnail was written, too: the next start
        // makes one from the recording.
        const auto jpg = [](const std::string& name) { return endsWith(name, ".jpg"); };
        for (fs::path picture; !(picture = fileIn(folder, jpg)).empty();)
            fs::remove(picture);
        killedWhileRecording = true;
    };
    MainFixture f(setup);
    ASSERT_TRUE(killedWhileRecording);

    const std::string name = temporary.filename().string();
    const fs::path recording = temporary.parent_path() / (name.substr(0, name.find("-temp-")) + ".avi");
    EXPECT_FALSE(fs::exists(temporary));
    ASSERT_TRUE(fs::exists(recording));
    const auto streams = ffprobeStreamsByType(recording.string());
    ASSERT_TRUE(streams.count("video"));
    EXPECT_EQ(streams.at("video").at("codec_name"), "msvideo1");
    EXPECT_GE(std::stoi(streams.at("video").at("nb_read_frames")), 5);
    expectListedWithThumbnailAndPlayed(f, recording, "btnSR");
}

} // namespace
} // namespace quorvid::test
