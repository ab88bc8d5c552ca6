// Where the magnet puts a window after a move: the work area's edges within
// their reach, another window's facing edges when side by side, its same
// edges when already docked to it, the nearest pull on each axis.

#include "app/controls/FormMagnet.h"

#include <QPoint>
#include <QRect>

#include <gtest/gtest.h>

#include <vector>

namespace {

using quorvid::app::TFormMagnet;

TEST(FormMagnet, SnapsEachAxisToTheNearestPullWithinReach)
{
    const QRect area(0, 0, 1280, 720);
    const QRect main(340, 140, 600, 439); // right 940, bottom 579
    struct Case {
        const char* name;
        QRect frame;
        std::vector<QRect> others;
        QPoint expected;
    };
    const Case cases[] = {
        {"far from everything", {500, 300, 100, 100}, {}, {500, 300}},
        {"left edge within 15", {15, 300, 100, 100}, {}, {0, 300}},
        {"left edge just out of reach", {16, 300, 100, 100}, {}, {16, 300}},
        {"right and bottom edges", {1170, 610, 100, 100}, {}, {1180, 620}},
        {"past the edge comes back", {-12, -3, 100, 100}, {}, {0, 0}},
        {"beside the main window within 20", {960, 300, 360, 439}, {main}, {940, 300}},
        {"beside the main window out of reach", {961, 300, 360, 439}, {main}, {961, 300}},
        {"the screen's edge nearer than the main window's", {-8, 200, 360, 300}, {main}, {0, 200}},
        {"docked beside and nearly flush at the top", {945, 150, 360, 439}, {main}, {940, 140}},
        {"not beside on the other axis: no pull", {960, 600, 200, 100}, {main}, {960, 600}},
        {"under the main window, nearly flush left", {350, 590, 300, 100}, {main}, {340, 579}},
        {"another window's edge nearer than the screen's",
         {12, 300, 200, 100},
         {QRect(215, 250, 100, 100)},
         {15, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TFormMagnet::Snapped(c.frame, area, c.others, 15, 20), c.expected);
    }
    // No reach, no pull; no work area (no screen), no edges.
    EXPECT_EQ(TFormMagnet::Snapped({5, 5, 10, 10}, area, {}, 0, 20), QPoint(5, 5));
    EXPECT_EQ(TFormMagnet::Snapped({5, 5, 10, 10}, QRect(), {}, 15, 20), QPoint(5, 5));
}

} // namespace
