/*
 * Keeps the selection's geometry as a small state machine: Idle, then Dragging while a new band is
 * pulled from a fixed anchor, then Adjusting once a large enough band is released. In Adjusting,
 * press asks gripAt what lies under the pointer and records either a grab offset for a move or an
 * anchor and cursor pair for a resize, so move redraws a resize exactly like a band. release ends
 * each gesture, and a result smaller than kMinimumSize falls back to Idle. Every input point is
 * first clamped to the screen, so rect_ always lies within 0..width_ and 0..height_.
 */
#include "pellicor/SelectionModel.h"

#include <algorithm>
#include <cstdlib>

namespace quorvid::pellicor {
namespace {

// Turns two corner points into a rectangle whatever the drag direction: (13, 12) and (10, 10) give
// left 10, top 10, right 13, bottom 12.
PixelRect ordered(int ax, int ay, int bx, int by)
{
    return {std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
}

} // namespace

// At least 1 x 1 even for an empty picture, so the clamp bounds stay valid for std::clamp.
SelectionModel::SelectionModel(int screenWidth, int screenHeight)
    : width_(std::max(screenWidth, 1)), height_(std::max(screenHeight, 1))
{
}

// An edge may lie on the screen's far border, one past its last pixel.
int SelectionModel::clampX(int x) const
{
    // On a 1920-pixel-wide screen x ends up in 0..1920; 1920 is a valid exclusive right edge.
    return std::clamp(x, 0, width_);
}

int SelectionModel::clampY(int y) const
{
    return std::clamp(y, 0, height_);
}

// While Idle, rect_ may still hold an old value, so it is hidden behind an empty rectangle.
PixelRect SelectionModel::shown() const
{
    return stage_ == Stage::Idle ? PixelRect{} : rect_;
}

std::optional<PixelRect> SelectionModel::selection() const
{
    // Re-checks the minimum, because a drag in progress may still be 0 or 1 pixel wide.
    if (stage_ == Stage::Idle || rect_.width() < kMinimumSize || rect_.height() < kMinimumSize)
        return std::nullopt;
    return rect_;
}

// Grips exist only in Adjusting. A point counts as near an edge within kGripReach pixels on either
// side of it, and only inside the selection grown by the same reach.
Grip SelectionModel::gripAt(int x, int y) const
{
    if (stage_ != Stage::Adjusting)
        return Grip::None;
    const PixelRect& r = rect_;
    const bool nearLeft = std::abs(x - r.left) <= kGripReach;
    const bool nearRight = std::abs(x - r.right) <= kGripReach;
    const bool nearTop = std::abs(y - r.top) <= kGripReach;
    const bool nearBottom = std::abs(y - r.bottom) <= kGripReach;
    const bool withinX = x >= r.left - kGripReach && x <= r.right + kGripReach;
    const bool withinY = y >= r.top - kGripReach && y <= r.bottom + kGripReach;
    if (!withinX || !withinY)
        return Grip::None;
    // Corners first, then edges; a small selection is moved from inside.
    if (nearTop && nearLeft)
        return Grip::TopLeft;
    if (nearTop && nearRight)
        return Grip::TopRight;
    if (nearBottom && nearLeft)
        return Grip::BottomLeft;
    if (nearBottom && nearRight)
        return Grip::BottomRight;
    // For example, a 10 x 10 selection at (100, 100): a press at (104, 105) is near only the left
    // edge, but because the box is at most 12 pixels each way it moves the box rather than
    // resizing it.
    if (r.contains(x, y) && r.width() <= 3 * kGripReach && r.height() <= 3 * kGripReach)
        return Grip::Move;
    if (nearLeft)
        return Grip::Left;
    if (nearRight)
        return Grip::Right;
    if (nearTop)
        return Grip::Top;
    if (nearBottom)
        return Grip::Bottom;
    return r.contains(x, y) ? Grip::Move : Grip::None;
}

// Starting a band discards any previous selection; the rectangle begins with zero size at the
// pressed pixel.
void SelectionModel::startBand(int x, int y)
{
    stage_ = Stage::Dragging;
    grip_ = Grip::None;
    anchorX_ = cursorX_ = x;
    anchorY_ = cursorY_ = y;
    rect_ = ordered(x, y, x, y);
}

void SelectionModel::press(int x, int y)
{
    x = clampX(x);
    y = clampY(y);
    buttonDown_ = true;
    // A press outside every grip, or any press while not Adjusting, starts a new band.
    const Grip grip = gripAt(x, y);
    if (grip == Grip::None) {
        startBand(x, y);
        return;
    }
    grip_ = grip;
    const PixelRect r = rect_;
    // A move keeps the offset from the top-left corner, so the box does not jump to the pointer.
    if (grip == Grip::Move) {
        grabDx_ = x - r.left;
        grabDy_ = y - r.top;
        return;
    }
    // A resize is a band anchored at the far edges; an edge grip keeps the
    // other direction as it is.
    const bool movesLeft = grip == Grip::Left || grip == Grip::TopLeft || grip == Grip::BottomLeft;
    const bool movesTop = grip == Grip::Top || grip == Grip::TopLeft || grip == Grip::TopRight;
    // For a Left grip on (100, 100, 200, 150), the anchor is x = 200 and the cursor x = 100; the
    // untouched y pair, 100 and 150, keeps the height as it is.
    anchorX_ = movesLeft ? r.right : r.left;
    cursorX_ = movesLeft ? r.left : r.right;
    anchorY_ = movesTop ? r.bottom : r.top;
    cursorY_ = movesTop ? r.top : r.bottom;
}

void SelectionModel::move(int x, int y)
{
    // Motion without the button held changes nothing; the overlay calls this on every move.
    if (!buttonDown_)
        return;
    x = clampX(x);
    y = clampY(y);
    if (stage_ == Stage::Dragging) {
        cursorX_ = x;
        cursorY_ = y;
        rect_ = ordered(anchorX_, anchorY_, cursorX_, cursorY_);
        return;
    }
    if (stage_ != Stage::Adjusting)
        return;
    switch (grip_) {
    case Grip::Move: {
        const int w = rect_.width(), h = rect_.height();
        // The box keeps its size and stops at the screen border: with w = 200 on a 1920-wide
        // screen, its left edge never goes past 1720.
        const int left = std::clamp(x - grabDx_, 0, width_ - w);
        const int top = std::clamp(y - grabDy_, 0, height_ - h);
        rect_ = {left, top, left + w, top + h};
        return;
    }
    case Grip::Left:
    case Grip::Right:
        // Only the cursor of the moving axis changes; the anchors set in press stay fixed.
        cursorX_ = x;
        break;
    case Grip::Top:
    case Grip::Bottom:
        cursorY_ = y;
        break;
    case Grip::TopLeft:
    case Grip::TopRight:
    case Grip::BottomLeft:
    case Grip::BottomRight:
        cursorX_ = x;
        cursorY_ = y;
        break;
    case Grip::None:
        return;
    }
    // Re-ordering lets a resize pass over the opposite edge, so the rectangle flips rather than
    // turning negative.
    rect_ = ordered(anchorX_, anchorY_, cursorX_, cursorY_);
}

void SelectionModel::release(int x, int y)
{
    if (!buttonDown_)
        return;
    // The release position counts as a last move before the gesture ends.
    move(x, y);
    buttonDown_ = false;
    grip_ = Grip::None;
    // A click without a drag (or a band squeezed below the minimum) selects nothing.
    if (rect_.width() < kMinimumSize || rect_.height() < kMinimumSize) {
        stage_ = Stage::Idle;
        rect_ = {};
        return;
    }
    // Adjusting also follows a move or resize, so the selection stays editable until the overlay
    // ends it.
    stage_ = Stage::Adjusting;
}

} // namespace quorvid::pellicor
