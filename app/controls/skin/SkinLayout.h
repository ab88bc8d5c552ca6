#pragma once
// Where the main window's panels and picture buttons lie, in the window's
// client coordinates (600 x 439). One table serves the skin pictures drawn at
// build time, the window that places its controls, and the tests that click
// them. Each button's four state pictures are drawn at its size.

#include <array>
#include <cstdint>
#include <string_view>

namespace quorvid::app::skin {

inline constexpr int kMainWidth = 600;
inline constexpr int kMainHeight = 439;
// The outline's key colour: pixels of this exact colour are not part of the window.
inline constexpr std::uint32_t kKeyColor = 0xFF00FF; // 0xRRGGBB

struct SkinRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    constexpr int right() const { return x + width; } // exclusive
    constexpr int bottom() const { return y + height; }
    constexpr bool contains(const SkinRect& other) const
    {
        return other.x >= x && other.y >= y && other.right() <= right() && other.bottom() <= bottom();
    }
    constexpr bool overlaps(const SkinRect& other) const
    {
        return other.x < right() && x < other.right() && other.y < bottom() && y < other.bottom();
    }
};

struct SkinPanel {
    std::string_view name;
    std::string_view container; // "form" or another panel
    SkinRect rect;
};

// What a button's pictures show besides its caption (which comes from the
// language table at run time).
enum class Glyph : std::uint8_t {
    Caption, // a plain plate for a caption
    Minimise,
    Close,
    Record,
    Shot,
    Settings,
    DeviceSettings,
    CaptureSettings,
    Volume,
    Motion,
    Tape,
    Head,
    Back,
    Play,
    Pause,
    Stop,
    Rewind,
    FastForward,
    End,
    Region,
};

struct SkinButton {
    std::string_view name;
    std::string_view container;
    SkinRect rect;
    Glyph glyph;
};

// Panels in drawing order; the five command panels share one place at the
// bottom (one shows at a time).
inline constexpr std::array<SkinPanel, 12> kMainPanels{{
    {"lblMainTitle", "form", {14, 5, 300, 20}},
    {"pnlWorkSpace", "form", {6, 30, 588, 403}},
    {"pnlImage", "pnlWorkSpace", {14, 38, 456, 342}},
    {"pnlOP", "pnlWorkSpace", {478, 38, 108, 342}},
    {"pnlCapture", "pnlOP", {478, 106, 108, 190}},
    {"pnlSetting", "pnlOP", {478, 300, 108, 80}},
    {"pnlCommand", "pnlWorkSpace", {14, 386, 572, 40}},
    {"pnlDVCommand", "pnlCommand", {14, 386, 572, 40}},
    {"pnlTVCommand", "pnlCommand", {14, 386, 572, 40}},
    {"pnlODCommand", "pnlCommand", {14, 386, 572, 40}},
    {"pnlBFCommand", "pnlCommand", {14, 386, 572, 40}},
    {"pnlSRCommand", "pnlCommand", {14, 386, 572, 40}},
}};

inline constexpr std::array<SkinButton, 35> kMainButtons{{
    {"btnMin", "form", {548, 6, 20, 18}, Glyph::Minimise},
    {"btnClose", "form", {572, 6, 20, 18}, Glyph::Close},
    {"btnConnect", "pnlOP", {478, 42, 108, 27}, Glyph::Caption},
    {"btnDisconnect", "pnlOP", {478, 42, 108, 27}, Glyph::Caption},
    {"btnShowFileList", "pnlOP", {478, 73, 108, 27}, Glyph::Caption},
    {"btnDV", "pnlCapture", {478, 110, 108, 27}, Glyph::Caption},
    {"btnTV", "pnlCapture", {478, 141, 108, 27}, Glyph::Caption},
    {"btnOD", "pnlCapture", {478, 172, 108, 27}, Glyph::Caption},
    {"btnSR", "pnlCapture", {478, 203, 108, 27}, Glyph::Caption},
    {"btnBF", "pnlCapture", {478, 234, 108, 27}, Glyph::Caption},
    {"btnHelp", "pnlCapture", {478, 265, 108, 27}, Glyph::Caption},
    {"btnSetting", "pnlSetting", {482, 306, 48, 32}, Glyph::Settings},
    {"btnDeviceSetting", "pnlSetting", {534, 306, 48, 32}, Glyph::DeviceSettings},
    {"btnCaptureSetting", "pnlSetting", {482, 344, 48, 32}, Glyph::CaptureSettings},
    {"btnVolumeSetting", "pnlSetting", {534, 344, 48, 32}, Glyph::Volume},
    {"btnDVCommand", "pnlDVCommand", {20, 390, 32, 32}, Glyph::Tape},
    {"btnDVStart", "pnlDVCommand", {240, 390, 120, 32}, Glyph::Record},
    {"btnDVShotFrame", "pnlDVCommand", {370, 390, 32, 32}, Glyph::Shot},
    {"btnTVStart", "pnlTVCommand", {240, 390, 120, 32}, Glyph::Record},
    {"btnTVShotFrame", "pnlTVCommand", {370, 390, 32, 32}, Glyph::Shot},
    {"btnODShotFrame", "pnlODCommand", {370, 390, 32, 32}, Glyph::Shot},
    {"btnODStart", "pnlODCommand", {240, 390, 120, 32}, Glyph::Record},
    {"btnMotinoDetectionSetting", "pnlODCommand", {410, 390, 32, 32}, Glyph::Motion},
    {"btnHead", "pnlBFCommand", {20, 392, 28, 28}, Glyph::Head},
    {"btnBack", "pnlBFCommand", {52, 392, 28, 28}, Glyph::Back},
    {"btnPlay", "pnlBFCommand", {84, 392, 28, 28}, Glyph::Play},
    {"btnPause", "pnlBFCommand", {116, 392, 28, 28}, Glyph::Pause},
    {"btnStop", "pnlBFCommand", {148, 392, 28, 28}, Glyph::Stop},
    {"btnRewinds", "pnlBFCommand", {180, 392, 28, 28}, Glyph::Rewind},
    {"btnFastForwards", "pnlBFCommand", {212, 392, 28, 28}, Glyph::FastForward},
    {"btnEnd", "pnlBFCommand", {244, 392, 28, 28}, Glyph::End},
    {"btnBFShotFrame", "pnlBFCommand", {276, 392, 28, 28}, Glyph::Shot},
    {"btnSRShotFrame", "pnlSRCommand", {370, 390, 32, 32}, Glyph::Shot},
    {"btnSRStart", "pnlSRCommand", {240, 390, 120, 32}, Glyph::Record},
    {"btnSelectRegion", "pnlSRCommand", {100, 390, 120, 32}, Glyph::Region},
}};

// The controls of the command panels that are no picture buttons.
inline constexpr SkinRect kMotionCheckBox{450, 396, 130, 20}; // cekBoxMotionDetection on pnlODCommand
inline constexpr SkinRect kPlaySlider{312, 398, 264, 16};     // trkPlayProccess1 on pnlBFCommand

constexpr const SkinPanel* findPanel(std::string_view name)
{
    for (const SkinPanel& panel : kMainPanels)
        if (panel.name == name)
            return &panel;
    return nullptr;
}

constexpr const SkinButton* findButton(std::string_view name)
{
    for (const SkinButton& button : kMainButtons)
        if (button.name == name)
            return &button;
    return nullptr;
}

} // namespace quorvid::app::skin
