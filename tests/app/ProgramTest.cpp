// The shipped program on its own X server, in a home of its own: the splash
// and then the main window on a first start, Capture.ini and the folder tree
// it leaves, a second start that only raises the first, SIGTERM taking the
// close button's road whatever box is open, and what the user is told when
// Capture.ini or its folder cannot be used.
#include <gtest/gtest.h>
// gtest first: Xlib defines None, Bool and Status as macros.
#include "tests/platform/avi/AviTestSupport.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TempDir.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quorvid::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kSplashWidth = 527, kSplashHeight = 216;
constexpr int kMainWidth = 600, kMainHeight = 439;
// The splash's 1.5 s, less what a coarse Qt timer may come early (5 %).
constexpr int kSplashOnScreenAtLeastMs = 1500 - 75;

// Windows of the program come and go while the test looks at them.
int ignoreXErrors(Display*, XErrorEvent*)
{
    return 0;
}

// A mapped top-level window of the given size, or 0.
Window mappedWindowOfSize(Display* display, int width, int height)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return 0;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
            attributes.width == width && attributes.height == height)
            found = children[i];
    }
    if (children)
        XFree(children);
    return found;
}

// The position of a window in the root's stacking order (bottom first), or -1.
int stackingIndex(Display* display, Window window)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    int index = -1;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return -1;
    for (unsigned i = 0; i < count; ++i)
        if (children[i] == window)
            index = static_cast<int>(i);
    if (children)
        XFree(children);
    return index;
}

std::string windowTitle(Display* display, Window window)
{
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, AnyPropertyType, &type, &format, &count,
                           &after, &data) == Success &&
        data && format == 8)
        title.assign(reinterpret_cast<const char*>(data), count);
    if (data)
        XFree(data);
    return title;
}

// The mapped top-level windows with the title, but for the splash and the
// main window (which carry the program's name too).
std::vector<Window> boxesTitled(Display* display, const std::string& title)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<Window> found;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return found;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable)
            continue;
        if ((a.width == kMainWidth && a.height == kMainHeight) ||
            (a.width == kSplashWidth && a.height == kSplashHeight))
            continue;
        if (windowTitle(display, children[i]) == title)
            found.push_back(children[i]);
    }
    if (children)
        XFree(children);
    return found;
}

struct FileState {
    std::string bytes;
    ino_t inode = 0;
    mode_t mode = 0;
};

std::optional<FileState> fileState(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return FileState{readFile(path), info.st_ino, info.st_mode & 07777};
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(display_, nullptr);
        XSetErrorHandler(ignoreXErrors);
        fs::create_directories(home() + "/Videos");
        fs::create_directories(home() + "/.config");
        std::ofstream(home() + "/.config/user-dirs.dirs") << "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n";
    }
    void TearDown() override
    {
        for (pid_t pid : running_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        XCloseDisplay(display_);
    }

    std::string home() const { return dir_.path().string() + "/home"; }
    std::string stateFolder() const { return home() + "/.config/Quorvid/"; }
    std::string settingsFile() const { return stateFolder() + "Capture.ini"; }

    // With a log file, the program's standard error goes there, with its
    // start-up lines.
    pid_t start(const std::string& log = {})
    {
        std::vector<std::string> env = {"HOME=" + home(), "XDG_CONFIG_HOME=" + home() + "/.config",
                                        "QT_QPA_PLATFORM=xcb"};
        if (!log.empty())
            env.push_back("QUORVID_LOG=app=info");
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.rfind("HOME=", 0) != 0 && entry.rfind("XDG_CONFIG_HOME=", 0) != 0 &&
                entry.rfind("QUORVID_HOME=", 0) != 0 && entry.rfind("QT_QPA_PLATFORM=", 0) != 0 &&
                (log.empty() || entry.rfind("QUORVID_LOG=", 0) != 0))
                env.push_back(entry);
        }
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = QUORVID_PROGRAM;
        char* argv[] = {program.data(), nullptr};
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        if (!log.empty())
            ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                               O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        const int failed = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
        ::posix_spawn_file_actions_destroy(&actions);
        if (failed != 0)
            return -1;
        running_.push_back(pid);
        return pid;
    }

    // The exit status once the process ends within the time, else nullopt.
    std::optional<int> waitExit(pid_t pid, std::chrono::milliseconds limit)
    {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                std::erase(running_, pid);
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

    // Waits until a window of the size is mapped (found) or no longer is.
    std::optional<Clock::time_point> waitWindow(int width, int height, bool mapped,
                                                std::chrono::seconds limit)
    {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            if ((mappedWindowOfSize(display_, width, height) != 0) == mapped)
                return Clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

    // Starts the program and waits for its main window.
    Window startToMainWindow(pid_t& pid)
    {
        pid = start();
        if (pid <= 0 || !waitWindow(kMainWidth, kMainHeight, true, std::chrono::seconds(60)))
            return 0;
        return mappedWindowOfSize(display_, kMainWidth, kMainHeight);
    }

    // Waits for the one message box with the title to be on the screen.
    Window waitBox(const std::string& title, std::chrono::seconds limit = std::chrono::seconds(60))
    {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            const std::vector<Window> boxes = boxesTitled(display_, title);
            if (!boxes.empty())
                return boxes.size() == 1 ? boxes.front() : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return 0;
    }

    // A key with modifiers typed into the window, as a user would once it
    // has the keyboard.
    void type(Window window, KeySym key, std::vector<KeySym> modifiers = {})
    {
        XSetInputFocus(display_, window, RevertToParent, CurrentTime);
        for (KeySym m : modifiers)
            XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, m), True, CurrentTime);
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), True, CurrentTime);
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), False, CurrentTime);
        for (KeySym m : modifiers)
            XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, m), False, CurrentTime);
        XSync(display_, False);
    }

    // The text of a message box, as Ctrl+C copies it: waits until the
    // program has put it on the clipboard.
    std::string boxText(Window box, const std::string& expectedPart)
    {
        std::string text;
        const auto end = Clock::now() + std::chrono::seconds(30);
        type(box, XK_c, {XK_Control_L});
        while (Clock::now() < end) {
            text = runProgram({"xclip", "-selection", "clipboard", "-o"}).out;
            if (text.find(expectedPart) != std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return text;
    }

    void writePrivateSettings(const std::string& bytes)
    {
        fs::create_directories(stateFolder());
        ::chmod(stateFolder().c_str(), 0700);
        std::ofstream(settingsFile(), std::ios::binary) << bytes;
        ::chmod(settingsFile().c_str(), 0600);
    }

    Display* display_ = XOpenDisplay(nullptr);
    TempDir dir_;
    std::vector<pid_t> running_;
};

TEST_F(ProgramTest, AFirstStartShowsTheSplashThenHomeAndWritesEveryKeyPrivately)
{
    const std::string log = dir_.path().string() + "/program.log";
    const pid_t pid = start(log);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitWindow(kSplashWidth, kSplashHeight, true, std::chrono::seconds(60)));
    // No main window while the splash is up.
    EXPECT_EQ(mappedWindowOfSize(display_, kMainWidth, kMainHeight), 0u);
    ASSERT_TRUE(waitWindow(kSplashWidth, kSplashHeight, false, std::chrono::seconds(60)));
    // How long the splash was on the screen, as the program measured it from
    // its first paint there to its close (a lower bound of what the user
    // saw): a watcher polling the server may be late at either end.
    const std::string output = readFile(log);
    const std::string line = "quorvid.app: info: start-up: splash on the screen ";
    const size_t at = output.find(line);
    ASSERT_NE(at, std::string::npos) << output;
    const int onScreenMs = std::atoi(output.c_str() + at + line.size());
    EXPECT_GE(onScreenMs, kSplashOnScreenAtLeastMs) << output;
    EXPECT_LE(onScreenMs, 6000) << output;
    ASSERT_TRUE(waitWindow(kMainWidth, kMainHeight, true, std::chrono::seconds(60)));

    const auto settings = fileState(settingsFile());
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->mode, 0600u);
    struct stat folder {};
    ASSERT_EQ(::stat(stateFolder().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_NE(settings->bytes.find("\nStoragePath=" + home() + "/Videos/Quorvid/\n"), std::string::npos);
    for (const char* sub : {"DV/Default", "TV/Default", "OtherDevices/Default", "ScreenRecord/Default"})
        EXPECT_TRUE(fs::is_directory(home() + "/Videos/Quorvid/" + sub)) << sub;

    // SIGTERM takes the close button's road: the settings are saved (a new
    // file put in place) and the program ends normally.
    ::kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid, std::chrono::seconds(60)), std::optional<int>(0));
    const auto after = fileState(settingsFile());
    ASSERT_TRUE(after);
    EXPECT_NE(after->inode, settings->inode);
    EXPECT_EQ(after->bytes, settings->bytes);
    EXPECT_FALSE(fs::exists(stateFolder() + "quorvid.socket"));
}

TEST_F(ProgramTest, ASecondStartRaisesTheFirstAndTouchesNoFile)
{
    pid_t first = 0;
    const Window main = startToMainWindow(first);
    ASSERT_NE(main, 0u);
    const std::string queued = stateFolder() + "SendMailtempFile/alarm1.jpg";
    fs::create_directories(stateFolder() + "SendMailtempFile");
    std::ofstream(queued) << "jpeg";
    const auto settings = fileState(settingsFile());
    ASSERT_TRUE(settings);

    // Another window over the main window.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    const Window cover =
        XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, 1000, 700, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect, &attributes);
    XMapRaised(display_, cover);
    XSync(display_, False);
    ASSERT_GT(stackingIndex(display_, cover), stackingIndex(display_, main));

    const pid_t second = start();
    ASSERT_GT(second, 0);
    EXPECT_EQ(waitExit(second, std::chrono::seconds(30)), std::optional<int>(0));
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (stackingIndex(display_, main) < stackingIndex(display_, cover) && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GT(stackingIndex(display_, main), stackingIndex(display_, cover));

    const auto after = fileState(settingsFile());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->inode, settings->inode);
    EXPECT_EQ(after->bytes, settings->bytes);
    EXPECT_EQ(readFile(queued), "jpeg");
    XDestroyWindow(display_, cover);
    XSync(display_, False);

    ::kill(first, SIGTERM);
    EXPECT_EQ(waitExit(first, std::chrono::seconds(60)), std::optional<int>(0));
    EXPECT_EQ(readFile(queued), "jpeg");
}

TEST_F(ProgramTest, SigtermDuringAScreenRecordingLeavesTheWholeFile)
{
    fs::create_directories(stateFolder());
    ::chmod(stateFolder().c_str(), 0700);
    std::ofstream(settingsFile()) << "[Capture]\nCurrCapArea=1\nScreenRecordLeft=8\nScreenRecordTop=8\n"
                                     "ScreenRecordWhith=160\nScreenRecordHeigth=120\n";
    ::chmod(settingsFile().c_str(), 0600);
    pid_t pid = 0;
    const Window main = startToMainWindow(pid);
    ASSERT_NE(main, 0u);
    int left = 0, top = 0;
    Window child = 0;
    XTranslateCoordinates(display_, main, DefaultRootWindow(display_), 0, 0, &left, &top, &child);
    const auto click = [&](int x, int y) {
        XTestFakeMotionEvent(display_, -1, left + x, top + y, CurrentTime);
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XFlush(display_);
    };
    // The middles of "Screen Record" and of the start button beneath the video.
    click(532, 216);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    click(300, 406);
    const std::string folder = home() + "/Videos/Quorvid/ScreenRecord/Default/";
    const auto recordingShows = [&] {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec))
            if (entry.path().extension() == ".avi")
                return true;
        return false;
    };
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (!recordingShows() && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(recordingShows());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ::kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid, std::chrono::seconds(120)), std::optional<int>(0));

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(fs::path(names[0]).extension(), ".avi");
    EXPECT_EQ(names[1], fs::path(names[0]).stem().string() + ".jpg");
    const ProgramResult probe = runProgram({"ffprobe", "-v", "error", "-show_entries", "format=duration",
                                            "-of", "default=nw=1:nk=1", folder + names[0]});
    ASSERT_EQ(probe.exitCode, 0);
    EXPECT_GE(std::atof(probe.out.c_str()), 0.9);
    const auto streams = ffprobeStreams(folder + names[0], false);
    ASSERT_FALSE(streams.empty());
    EXPECT_EQ(streams[0].at("width"), "160");
    EXPECT_EQ(streams[0].at("height"), "120");
    // The close button's road saved the settings.
    EXPECT_NE(readFile(settingsFile()).find("\nScreenRecordWhith=160\n"), std::string::npos);
}

TEST_F(ProgramTest, ASettingsFileThatCannotBeUsedIsToldOnceWithWhereItIsKept)
{
    struct Case {
        const char* name;
        std::string bytes;
        // A key the box names, "" for a file that is no settings file.
        std::string namedKey;
        // In Capture.ini once the program has ended.
        std::string savedLine;
    };
    std::string junk;
    for (int i = 0; i < 2048; ++i)
        junk += static_cast<char>((i * 7919) & 0xff);
    const Case cases[] = {
        {"junk from its first byte", junk, "", "\nAutoShotFrameInterval=60\n"},
        {"bad values",
         "[General]\nLanguage=fran\xe7"
         "ais.ini\n[Effect]\nBrightness=500\n",
         "[Effect] Brightness", "\nLanguage=english.ini\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(stateFolder());
        writePrivateSettings(c.bytes);
        const pid_t pid = start();
        ASSERT_GT(pid, 0);
        const Window box = waitBox("Warning");
        ASSERT_NE(box, 0u) << "no single message box";
        const std::string kept = settingsFile() + ".bad";
        const std::string text = boxText(box, kept);
        EXPECT_NE(text.find(kept), std::string::npos) << text;
        if (!c.namedKey.empty()) {
            EXPECT_NE(text.find(c.namedKey), std::string::npos) << text;
        }
        EXPECT_EQ(readFile(kept), c.bytes);

        // Answered, the program goes on to its window, with no second box.
        type(box, XK_Return);
        ASSERT_TRUE(waitWindow(kMainWidth, kMainHeight, true, std::chrono::seconds(60)));
        EXPECT_TRUE(boxesTitled(display_, "Warning").empty());
        ::kill(pid, SIGTERM);
        EXPECT_EQ(waitExit(pid, std::chrono::seconds(60)), std::optional<int>(0));
        const std::string saved = readFile(settingsFile());
        EXPECT_NE(saved.find(c.savedLine), std::string::npos) << saved;
        EXPECT_EQ(saved.find(c.bytes), std::string::npos);
        EXPECT_EQ(readFile(kept), c.bytes);
    }
}

TEST_F(ProgramTest, ASettingsFolderThatCannotBeMadePrivateIsToldBeforeTheProgramEnds)
{
    // A file stands where the folder should be.
    std::ofstream(home() + "/.config/Quorvid") << "not a folder";
    const pid_t pid = start();
    ASSERT_GT(pid, 0);
    const Window box = waitBox("Error");
    ASSERT_NE(box, 0u) << "no single message box";
    const std::string text = boxText(box, home() + "/.config/Quorvid");
    EXPECT_NE(text.find("not a folder"), std::string::npos) << text;
    // It waits for the answer, then ends as before.
    EXPECT_FALSE(waitExit(pid, std::chrono::milliseconds(0)));
    type(box, XK_Return);
    EXPECT_EQ(waitExit(pid, std::chrono::seconds(60)), std::optional<int>(1));
    EXPECT_EQ(readFile(home() + "/.config/Quorvid"), "not a folder");
}

TEST_F(ProgramTest, SigtermEndsTheProgramWhileTheStartsHotkeyBoxIsOpen)
{
    // Both hotkeys are taken by another program: a box for each at the start.
    const Window root = DefaultRootWindow(display_);
    for (KeySym key : {XK_F6, XK_F2})
        XGrabKey(display_, XKeysymToKeycode(display_, key), 0, root, False, GrabModeAsync, GrabModeAsync);
    XSync(display_, False);
    // A file with one key: only the close road's save writes the others.
    writePrivateSettings("[Shot]\nAutoShotFrameInterval=45\n");
    const pid_t pid = start();
    ASSERT_GT(pid, 0);
    ASSERT_NE(waitBox("Quorvid"), 0u);
    ASSERT_EQ(readFile(settingsFile()).find("HotKeyScreenRecord"), std::string::npos);
    ::kill(pid, SIGTERM);
    // The close road was taken: the settings are saved.
    EXPECT_EQ(waitExit(pid, std::chrono::seconds(120)), std::optional<int>(0));
    EXPECT_NE(readFile(settingsFile()).find("\nHotKeyScreenRecord=F6\n"), std::string::npos);
    EXPECT_EQ(mappedWindowOfSize(display_, kMainWidth, kMainHeight), 0u);
}

TEST_F(ProgramTest, SigtermEndsTheProgramWhileTheSaveFailedBoxIsOpen)
{
    pid_t pid = 0;
    const Window main = startToMainWindow(pid);
    ASSERT_NE(main, 0u);
    // Capture.ini cannot be replaced: a folder stands in its place.
    fs::remove(settingsFile());
    fs::create_directories(settingsFile() + "/inside");
    int left = 0, top = 0;
    Window child = 0;
    XTranslateCoordinates(display_, main, DefaultRootWindow(display_), 0, 0, &left, &top, &child);
    // The close button, at the title band's right end.
    XTestFakeMotionEvent(display_, -1, left + 582, top + 15, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XFlush(display_);
    ASSERT_NE(waitBox("Error"), 0u);
    ::kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid, std::chrono::seconds(120)), std::optional<int>(0));
    EXPECT_TRUE(fs::is_directory(settingsFile() + "/inside"));
}

} // namespace
} // namespace quorvid::test
