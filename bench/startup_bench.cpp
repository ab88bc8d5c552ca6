// Start-up time of quorvid against a minimal Qt Widgets program, both timed
// by one MapNotify watcher on the X server of DISPLAY in one run:
//   quorvid: (exec -> splash mapped) + (splash unmapped -> main window mapped)
//   floor:   exec -> its 600 x 439 window mapped
// quorvid runs in a home of its own with an existing Capture.ini (a first,
// untimed start writes it), or with --first-start 1 as a first start every
// time (no Capture.ini, nothing of the devices stored: its state folder is
// removed before each run).
//
//   startup_bench --quorvid build/app/quorvid --floor build/bench/startup_floor_bench [--runs 10]
//                 [--first-start 1]
#include "x_window_watcher.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace quorvid::bench;

constexpr int kSplashWidth = 527, kSplashHeight = 216;
constexpr int kMainWidth = 600, kMainHeight = 439;

std::optional<double> firstTime(const std::vector<WindowEvent>& events, bool mapped, int width, int height)
{
    if (auto e = firstEvent(events, mapped, width, height))
        return e->ms;
    return std::nullopt;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    std::string quorvid, floor;
    int runs = 10;
    bool firstStart = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--quorvid")
            quorvid = argv[i + 1];
        else if (option == "--floor")
            floor = argv[i + 1];
        else if (option == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--first-start")
            firstStart = std::atoi(argv[i + 1]) != 0;
    }
    if (quorvid.empty() || floor.empty()) {
        std::fprintf(stderr, "usage: startup_bench --quorvid PATH --floor PATH [--runs N]\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display (set DISPLAY)\n");
        return 2;
    }
    XSetErrorHandler(ignoreXErrors);

    namespace fs = std::filesystem;
    const auto made = makePrivateHome("quorvid-startup");
    if (!made)
        return 1;
    const std::string& home = made->home;
    const std::vector<std::string>& env = made->env;

    WindowWatcher watcher(display);
    const std::string stateFolder = home + "/.config/Quorvid";
    // The untimed first start writes Capture.ini and the folder tree.
    watcher.run(quorvid, env, kMainWidth, kMainHeight);
    if (!fs::exists(stateFolder + "/Capture.ini"))
        std::fprintf(stderr, "warning: the first start left no Capture.ini\n");
    if (firstStart)
        std::printf("every run a first start (no Capture.ini, no stored device formats)\n");

    std::vector<double> floors, splashes, mains, totals;
    std::printf("run  floor ms  exec->splash ms  splash->main ms  quorvid ms\n");
    for (int run = 1; run <= runs; ++run) {
        const auto f = watcher.run(floor, env, kMainWidth, kMainHeight);
        if (firstStart) {
            std::error_code gone;
            fs::remove_all(stateFolder, gone);
        }
        const auto q = watcher.run(quorvid, env, kMainWidth, kMainHeight);
        const auto floorMapped = firstTime(f, true, kMainWidth, kMainHeight);
        const auto splashMapped = firstTime(q, true, kSplashWidth, kSplashHeight);
        const auto splashUnmapped = firstTime(q, false, kSplashWidth, kSplashHeight);
        const auto mainMapped = firstTime(q, true, kMainWidth, kMainHeight);
        if (!floorMapped || !splashMapped || !splashUnmapped || !mainMapped) {
            std::printf("%3d  (a window was not seen)\n", run);
            for (const auto* events : {&f, &q})
                for (const WindowEvent& e : *events)
                    std::printf("       %s %dx%d at %.1f ms\n", e.mapped ? "map" : "unmap", e.width, e.height,
                                e.ms);
            continue;
        }
        const double toSplash = *splashMapped, toMain = *mainMapped - *splashUnmapped;
        floors.push_back(*floorMapped);
        splashes.push_back(toSplash);
        mains.push_back(toMain);
        totals.push_back(toSplash + toMain);
        std::printf("%3d  %8.1f  %15.1f  %15.1f  %10.1f\n", run, *floorMapped, toSplash, toMain,
                    toSplash + toMain);
    }
    const double floorMedian = median(floors), totalMedian = median(totals);
    std::printf("median  floor %.1f ms, quorvid %.1f ms (splash %.1f + main %.1f), quorvid/floor %.2f\n",
                floorMedian, totalMedian, median(splashes), median(mains),
                floorMedian > 0 ? totalMedian / floorMedian : 0.0);
    XCloseDisplay(display);
    std::error_code ec;
    fs::remove_all(made->folder, ec);
    return 0;
}
