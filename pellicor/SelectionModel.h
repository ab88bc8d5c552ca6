#pragma once
// The geometry of a selection in screen pixels, apart from any window: a
// rubber band dragged from an anchor point, then moved or resized by its
// edges and corners. The band's edges lie where the pointer was pressed and
// released (points clamped to the screen), ordered, with right and bottom
// exclusive: dragging from (10, 10) to (13, 12), in any direction, selects
// 3 x 2 pixels, so a caller's right - left is the distance dragged.

#include <optional>

namespace quorvid::pellicor {

struct PixelRect {
    int left = 0;
    int top = 0;
    int right = 0; // exclusive
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool operator==(const PixelRect&) const = default;
};

enum class Stage { Idle, Dragging, Adjusting };

// What a press on the current selection grabs.
enum class Grip { None, Move, Left, Right, Top, Bottom, TopLeft, TopRight, BottomLeft, BottomRight };

class SelectionModel {
public:
    // A selection smaller than this in either direction does not count.
    static constexpr int kMinimumSize = 2;
    // How far from an edge a press still grabs it.
    static constexpr int kGripReach = 4;

    SelectionModel(int screenWidth, int screenHeight);

    Stage stage() const { return stage_; }
    // The rectangle shown now (while dragging or adjusting); empty when idle.
    PixelRect shown() const;
    // The selection as it stands: empty when none or too small.
    std::optional<PixelRect> selection() const;
    Grip gripAt(int x, int y) const;

    // The left button at a pixel.
    void press(int x, int y);
    void move(int x, int y);
    void release(int x, int y);

    int screenWidth() const { return width_; }
    int screenHeight() const { return height_; }

private:
    int clampX(int x) const;
    int clampY(int y) const;
    void startBand(int x, int y);

    int width_;
    int height_;
    Stage stage_ = Stage::Idle;
    Grip grip_ = Grip::None;
    bool buttonDown_ = false;
    // A band or a resize: the fixed pixel and the moving one, per axis.
    int anchorX_ = 0, anchorY_ = 0, cursorX_ = 0, cursorY_ = 0;
    // A move: where the press fell inside the selection.
    int grabDx_ = 0, grabDy_ = 0;
    PixelRect rect_;
};

} // namespace quorvid::pellicor
