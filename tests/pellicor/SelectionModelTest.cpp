// The selection's geometry: bands in every direction, clipping, the
// minimum size, moving and resizing by grips.
#include "pellicor/SelectionModel.h"

#include <gtest/gtest.h>

using namespace quorvid::pellicor;

namespace {

std::optional<PixelRect> drag(SelectionModel& model, int x0, int y0, int x1, int y1)
{
    model.press(x0, y0);
    model.move((x0 + x1) / 2, (y0 + y1) / 2);
    model.release(x1, y1);
    return model.selection();
}

} // namespace

// The edges are the pressed and released points, so width and height are
// the distances dragged (a pixel-inclusive band would be one wider).
TEST(SelectionModel, BandsInEveryDirectionGiveOrderedEdgesAtThePointer)
{
    struct Case {
        int x0, y0, x1, y1;
    };
    for (const Case& c : {Case{100, 80, 300, 180}, Case{300, 80, 100, 180}, Case{100, 180, 300, 80},
                          Case{300, 180, 100, 80}}) {
        SelectionModel model(640, 480);
        const auto selected = drag(model, c.x0, c.y0, c.x1, c.y1);
        ASSERT_TRUE(selected.has_value()) << c.x0 << "," << c.y0;
        EXPECT_EQ(*selected, (PixelRect{100, 80, 300, 180}));
        EXPECT_EQ(model.stage(), Stage::Adjusting);
    }
}

TEST(SelectionModel, PointsBeyondTheScreenAreClipped)
{
    SelectionModel model(640, 480);
    EXPECT_EQ(drag(model, -50, -20, 900, 700), (PixelRect{0, 0, 640, 480}));
    SelectionModel corner(640, 480);
    EXPECT_EQ(drag(corner, 630, 470, 639, 479), (PixelRect{630, 470, 639, 479}));
    // An edge may lie on the far border, one past the last pixel.
    SelectionModel border(640, 480);
    EXPECT_EQ(drag(border, 630, 470, 700, 500), (PixelRect{630, 470, 640, 480}));
}

TEST(SelectionModel, AClickOrASliverSelectsNothing)
{
    struct Case {
        int x0, y0, x1, y1;
    };
    for (const Case& c :
         {Case{50, 50, 50, 50}, Case{50, 50, 200, 50}, Case{50, 50, 50, 200}, Case{50, 50, 51, 51}}) {
        SelectionModel model(640, 480);
        EXPECT_FALSE(drag(model, c.x0, c.y0, c.x1, c.y1).has_value());
        EXPECT_EQ(model.stage(), Stage::Idle);
    }
    SelectionModel model(640, 480);
    EXPECT_EQ(drag(model, 50, 50, 52, 52), (PixelRect{50, 50, 52, 52})); // 2 x 2 counts
    EXPECT_FALSE(SelectionModel(640, 480).selection().has_value());
}

TEST(SelectionModel, MovingKeepsTheSizeAndStaysOnTheScreen)
{
    SelectionModel model(640, 480);
    drag(model, 100, 80, 300, 180);
    ASSERT_EQ(model.gripAt(150, 120), Grip::Move);
    model.press(150, 120);
    model.move(170, 130);
    model.release(170, 130);
    EXPECT_EQ(model.selection(), (PixelRect{120, 90, 320, 190}));
    model.press(150, 120);
    model.release(2000, -500); // pushed against the top-right corner
    EXPECT_EQ(model.selection(), (PixelRect{440, 0, 640, 100}));
}

TEST(SelectionModel, GripsResizeEdgesAndCornersAndMayCrossOver)
{
    struct Case {
        int px, py;
        Grip grip;
        int tx, ty;
        PixelRect result;
    };
    // From {100, 80, 300, 180}: a grabbed edge follows the pointer.
    const Case cases[] = {
        {100, 130, Grip::Left, 50, 10, {50, 80, 300, 180}},
        {300, 130, Grip::Right, 400, 10, {100, 80, 400, 180}},
        {200, 80, Grip::Top, 0, 20, {100, 20, 300, 180}},
        {200, 180, Grip::Bottom, 0, 300, {100, 80, 300, 300}},
        {100, 80, Grip::TopLeft, 90, 70, {90, 70, 300, 180}},
        {300, 180, Grip::BottomRight, 310, 190, {100, 80, 310, 190}},
        {300, 80, Grip::TopRight, 50, 200, {50, 180, 100, 200}}, // dragged across the far corner
        {102, 178, Grip::BottomLeft, 350, 30, {300, 30, 350, 80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.grip));
        SelectionModel model(640, 480);
        drag(model, 100, 80, 300, 180);
        EXPECT_EQ(model.gripAt(c.px, c.py), c.grip);
        model.press(c.px, c.py);
        model.move(c.tx, c.ty);
        model.release(c.tx, c.ty);
        EXPECT_EQ(model.selection(), c.result);
    }
}

TEST(SelectionModel, APressAwayFromTheSelectionStartsANewBand)
{
    SelectionModel model(640, 480);
    drag(model, 100, 80, 300, 180);
    EXPECT_EQ(model.gripAt(500, 400), Grip::None);
    EXPECT_EQ(drag(model, 500, 400, 450, 350), (PixelRect{450, 350, 500, 400}));
    // Squeezing a selection below the minimum drops it.
    model.press(450, 375);
    model.release(500, 375);
    EXPECT_FALSE(model.selection().has_value());
    EXPECT_EQ(model.stage(), Stage::Idle);
}
