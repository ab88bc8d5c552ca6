// The file browser on a folder of recordings (empty ".avi" files, each with a
// 1920x1080 JPEG thumbnail of about 110 KB): ShowKind until the first screen
// of thumbnails is painted (with an empty and with a warm thumbnail cache)
// and until the last thumbnail has arrived; the first browser's close (its
// loader writes the disk entries still waiting); then once more as after a
// restart: a new browser (empty memory cache) over the disk cache the first
// listing filled (a private XDG_CACHE_HOME under the folder). The peer runs in the same
// process, one after the other: `ls -f` of the folder, then ffmpeg scaling
// the first screen's pictures and all of them to 100x70.
//
//   browser_bench [--count 1000] [--workers 0] [--folder DIR]
//
// The folder is made under the temp folder (and removed) unless given.

#include "app/FileListForm.h"
#include "app/SettingsStore.h"
#include "app/controls/ThumbnailGrid.h"
#include "app/controls/ThumbnailLoader.h"
#include "platform/shell/ChildProcess.h"
#include "settings/Globals.h"

#include <QApplication>
#include <QBuffer>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using quorvid::app::TFileListForm;
using quorvid::settings::GlobalVars;

namespace {

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string thumbnailBytes()
{
    // Gradients under mild noise: a camera-like picture of about 110 KB.
    QImage image(1920, 1080, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int noise = static_cast<int>(random.bounded(24));
            line[x] = qRgb((x / 8 + noise) & 255, (y / 5 + noise) & 255, ((x + y) / 12) & 255);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 50);
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The rows whose cells show in the grid's viewport.
int visibleRows(quorvid::app::ThumbnailGrid& grid)
{
    const int rows = grid.Model().rowCount();
    int count = 0;
    while (count < rows && grid.visualRect(grid.Model().index(count)).top() < grid.viewport()->height())
        ++count;
    return count;
}

bool firstScreenReady(quorvid::app::ThumbnailGrid& grid, int visible)
{
    for (int row = 0; row < visible; ++row)
        if (grid.Model().At(row)->state == quorvid::app::ThumbnailModel::State::Pending)
            return false;
    return true;
}

struct Timing {
    double listing = 0;
    double firstScreen = 0;
    double last = 0;
};

// Lets the GUI thread sleep in its event loop for at most Ms, as the program
// does between events: spinning instead would take a core from the workers.
void idleFor(int Ms)
{
    QEventLoop loop;
    QTimer::singleShot(Ms, &loop, &QEventLoop::quit);
    loop.exec();
}

Timing showKind(TFileListForm& form, bool waitForAll)
{
    Timing t;
    form.ClearGrid();
    QApplication::processEvents();
    const auto start = Clock::now();
    form.ShowKind(quorvid::settings::wmOtherDevices);
    t.listing = msSince(start);
    auto& grid = *form.imvViewer;
    const int visible = visibleRows(grid);
    while (!firstScreenReady(grid, visible))
        idleFor(1);
    grid.viewport()->repaint();
    t.firstScreen = msSince(start);
    while (waitForAll && grid.Model().PendingCount() > 0)
        idleFor(1);
    t.last = msSince(start);
    return t;
}

double runTimed(const std::vector<std::string>& argv)
{
    const auto start = Clock::now();
    quorvid::platform::RunOptions options;
    options.timeoutMs = 600000;
    const auto result = quorvid::platform::runProgram(argv, options);
    if (!result.succeeded())
        std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), result.failure.c_str());
    return msSince(start);
}

} // namespace

int main(int argc, char** argv)
{
    int count = 1000;
    int workers = 0;
    std::string given;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--count")
            count = std::atoi(argv[i + 1]);
        else if (flag == "--workers")
            workers = std::atoi(argv[i + 1]);
        else if (flag == "--folder")
            given = argv[i + 1];
    }
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);

    const fs::path root = given.empty()
                              ? fs::temp_directory_path() / ("browser-bench-" + std::to_string(::getpid()))
                              : fs::path(given);
    // The disk cache starts empty and is never the user's own.
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    if (std::getenv("BROWSER_BENCH_NO_DISK_CACHE")) {
        fs::create_directories(root);
        std::ofstream(root / "cache"); // a file: nothing can be kept
    }
    quorvid::app::SetStorageLayout(GlobalVars, root.string() + "/");
    const fs::path folder = GlobalVars.DefaultFolder.valueOr(quorvid::settings::wmOtherDevices, {});
    fs::create_directories(folder);
    const std::string jpeg = thumbnailBytes();
    char name[32];
    for (int i = 0; i < count; ++i) {
        std::snprintf(name, sizeof name, "rec%04d", i);
        std::ofstream(folder / (std::string(name) + ".avi"));
        std::ofstream(folder / (std::string(name) + ".jpg"), std::ios::binary)
            .write(jpeg.data(), static_cast<std::streamsize>(jpeg.size()));
    }
    GlobalVars.WorkMode = quorvid::settings::wmOtherDevices;
    GlobalVars.FolderIndex.set(quorvid::settings::wmOtherDevices, 1);
    GlobalVars.CurrentFolder.set(quorvid::settings::wmOtherDevices, folder.string());
    GlobalVars.FileFilter.set(quorvid::settings::wmOtherDevices, quorvid::settings::ffAll);

    auto first = std::make_unique<TFileListForm>(nullptr, workers);
    TFileListForm& form = *first;
    form.SetThumbnailSize(100, 70);
    form.resize(360, 439);
    form.show();
    QApplication::processEvents();

    const Timing cold = showKind(form, true);
    const int visible = visibleRows(*form.imvViewer);
    const Timing warm = showKind(form, false);
    const int workerCount = form.imvViewer->Model().Loader().WorkerCount();
    // The program's exit: the browser goes, and its loader writes the disk
    // entries still waiting before it returns.
    const auto exitStart = Clock::now();
    first.reset();
    const double exitMs = msSince(exitStart);
    Timing restart;
    {
        TFileListForm again(nullptr, workers);
        again.SetThumbnailSize(100, 70);
        again.resize(360, 439);
        again.show();
        QApplication::processEvents();
        restart = showKind(again, true);
    }

    // The decode alone, one picture after the other on this thread.
    const auto decodeStart = Clock::now();
    for (int i = 0; i < std::min(count, 200); ++i) {
        std::snprintf(name, sizeof name, "rec%04d.jpg", i);
        quorvid::app::ThumbnailLoader::Decode((folder / name).string(), QSize(100, 70));
    }
    const double decodeMs = msSince(decodeStart) / std::min(count, 200);

    // The peer on the same pictures.
    const auto ls = quorvid::platform::findExecutable("ls");
    const auto ffmpeg = quorvid::platform::findExecutable("ffmpeg");
    double lsMs = 0, ffFirst = 0, ffAll = 0;
    if (ls)
        lsMs = runTimed({ls->string(), "-f", folder.string()});
    if (ffmpeg) {
        const fs::path firstScreen = root / "first";
        fs::create_directories(firstScreen);
        for (int i = 0; i < visible; ++i) {
            std::snprintf(name, sizeof name, "rec%04d.jpg", i);
            fs::create_symlink(folder / name, firstScreen / name);
        }
        auto scale = [&](const fs::path& dir) {
            return runTimed({ffmpeg->string(), "-v", "error", "-f", "image2", "-pattern_type", "glob", "-i",
                             (dir / "*.jpg").string(), "-vf", "scale=100:70", "-f", "null", "-"});
        };
        ffFirst = scale(firstScreen);
        ffAll = scale(folder);
    }
    std::printf("pictures %d (%zu bytes each), first screen %d cells, workers %d\n", count, jpeg.size(),
                visible, workerCount);
    std::printf("%-34s %10s\n", "measure", "ms");
    std::printf("%-34s %10.1f\n", "ShowKind's listing (cold)", cold.listing);
    std::printf("%-34s %10.1f\n", "ShowKind -> first screen (cold)", cold.firstScreen);
    std::printf("%-34s %10.1f\n", "ShowKind -> last thumbnail (cold)", cold.last);
    std::printf("%-34s %10.1f\n", "ShowKind's listing (warm)", warm.listing);
    std::printf("%-34s %10.1f\n", "ShowKind -> first screen (warm)", warm.firstScreen);
    std::printf("%-34s %10.1f\n", "browser closed (exit)", exitMs);
    std::printf("%-34s %10.1f\n", "ShowKind -> first screen (restart)", restart.firstScreen);
    std::printf("%-34s %10.1f\n", "ShowKind -> last thumbnail (restart)", restart.last);
    std::printf("%-34s %10.2f\n", "one decode on one thread", decodeMs);
    std::printf("%-34s %10.1f\n", "ls -f", lsMs);
    std::printf("%-34s %10.1f\n", "ffmpeg scale, first screen", ffFirst);
    std::printf("%-34s %10.1f\n", "ffmpeg scale, all", ffAll);
    if (ffFirst > 0)
        std::printf("first screen / (ls + ffmpeg first screen): %.2f\n", cold.firstScreen / (lsMs + ffFirst));
    if (ffAll > 0)
        std::printf("last thumbnail / ffmpeg all: %.2f\n", cold.last / ffAll);
    if (given.empty())
        fs::remove_all(root);
    return 0;
}
