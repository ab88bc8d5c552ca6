// The component's display windows: where its video is shown, how it is laid
// out, and the mouse and keys that reach it.
//
// Two video windows (the display window and the dual display window) carry
// the Display_/DualDisplay_ settings. Up to three display records (main,
// second, video port) each hold a renderer of the graph and the form it draws
// into. A form (TDisplayForm) is a frameless widget: a child of the TOrvex
// panel when embedded, else a top-level window. Inside it a native child
// widget named "VideoRenderer" sits at the video rectangle; the renderer
// draws into that child's X window, and the form's background colour fills
// the bands around it.
//
// Monitors: ten process-wide slots from QGuiApplication::screens(), the
// primary screen first, re-read when screens change; a test may install a
// table of its own.
//
// Threads: GUI thread only (the task worker runs there in timer mode).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

#include "orvex/EventSlot.h"

namespace quorvid::platform::media {
class Filter;
class VideoSink;
} // namespace quorvid::platform::media

namespace quorvid::orvex {

class TOrvex;
class TOrvexEngine;
class TDisplays;

// --- monitors ---
inline constexpr int kMonitorSlots = 10;
struct TMonitorInfo {
    int Slot = 0;
    bool Present = false;
    QRect Rect;
};
// Slot Index's rectangle; false for a slot that is absent, negative or past
// the last one.
bool MonitorRect(int Index, QRect& Rect);
// The primary screen: slot 0, or Qt's primary screen when the table is empty.
QRect PrimaryMonitorRect();
// Reads the screens again (unless a test table is installed).
void RefreshMonitorTable();
// Test hook: the given rectangles fill slots 0.. in order; an empty list goes
// back to the screens Qt reports.
void InstallMonitorTable(const std::vector<QRect>& Monitors);
std::array<TMonitorInfo, kMonitorSlots> MonitorTable();

// --- one video window's settings ---
enum TVideoWindowSetting : int {
    vw_Active = 0,
    vw_AutoSize,
    vw_Embedded,
    vw_FullScreen,
    vw_KeepAspectRatio,
    vw_StayOnTop,
    vw_MouseMovesWindow,
    vw_VideoPortEnabled,
    vw_Monitor,
    vw_CurrentWidth,
    vw_CurrentHeight,
    vw_Width,
    vw_Height,
    vw_Left,
    vw_Top,
    vw_WindowNumber,
    vw_SettingCount
};

class TVideoWindow {
public:
    // Number 0: the display window; 1: the dual display window (defaults differ).
    explicit TVideoWindow(int Number);
    int Number() const { return Values_[vw_WindowNumber]; }

    // Settings by index; Booleans are 0 or 1. An index out of range reads 0
    // and is not stored.
    int Get(int Index) const;
    bool Flag(int Index) const { return Get(Index) != 0; }
    // Stores the value; when it changed, calls OnChange(Index, Value). One of
    // the two windows at most is embedded, full screen or on the video port:
    // switching one of those on here switches it off in the partner.
    void Set(int Index, int Value);
    void SetFlag(int Index, bool Value) { Set(Index, Value ? 1 : 0); }

    TVideoWindow* Partner = nullptr;
    std::function<void(TVideoWindow&, int Index, int Value)> OnChange;

    bool Shown = false;
    // Where a drag of the window started (x = -1: none).
    QPoint DragPoint{-1, -1};
    // The character last typed in its form.
    int LastKey = 32;

private:
    std::array<int, vw_SettingCount> Values_{};
};

// --- geometry ---
// The rectangle the video takes in a W x H form: the whole form, or with the
// aspect kept, the largest rectangle of the video's shape, centred. Empty
// sizes give an empty rectangle at 0, 0.
QRect FitVideoRect(int W, int H, int VideoW, int VideoH, bool KeepAspect);
// A point of the form in video pixels: false outside the video rectangle
// (the bands included) or for an empty rectangle.
bool FormToVideo(const QRect& VideoRect, QPoint FormPos, int VideoW, int VideoH, QPoint& Out);
// The capture size at the zoom (percent); 100 or less than 1 keeps it.
QSize ZoomedSize(int W, int H, int Zoom);

// What the display windows need of the engine's settings beyond the windows.
struct TDisplayOptions {
    int PreviewZoomSize = 100;
    bool ColorKeyEnabled = false;
    bool TranslateMouseCoordinates = true;
    std::uint32_t ColorKeyLow = 0x100010;
    std::uint32_t ColorKeyHigh = 0x100010;
    // The panel's border (both sides together), kept free when it is sized.
    int BorderAllowance = 0;
};

// Events of the display windows the component's surface forwards.
struct TDisplayEvents {
    TEventSlot<void(TOrvex*, int SourceWidth, int SourceHeight)> OnResizeVideo;
    TEventSlot<void(TOrvex*, std::uint32_t ColorKey)> OnColorKeyChange;
    // Key: the character typed (the handler may change it; Esc leaves full
    // screen); PhysicalKey: Qt's key code.
    TEventSlot<void(TOrvex*, int VideoWindow, int& Key, int PhysicalKey, Qt::KeyboardModifiers)> OnKeyPress;
};

class TDisplayForm;

// One display record: a renderer of the graph and the form it draws into.
struct TDisplayRecord {
    TVideoWindow* Window = nullptr;
    QPointer<TDisplayForm> Form;
    QRect Placed;
    std::shared_ptr<platform::media::Filter> Renderer;
    std::unique_ptr<platform::media::VideoSink> Sink;
    bool Attached = false;
    bool UsesVideoPort = false;
    QPointer<QWidget> RendererWindow;
    // The renderer window holds an overlay's colour key as its background.
    bool KeyPainted = false;
    // The size of the renderer's pictures, once taken as the capture size.
    QSize PictureSize;
};
enum TDisplayRecordIndex : int { dr_Main = 0, dr_Second = 1, dr_VideoPort = 2, dr_Count = 3 };

class TDisplayForm : public QWidget {
public:
    TDisplayForm(TDisplays& Owner, int Record);
    ~TDisplayForm() override;

    int Record() const { return Record_; }
    QWidget* RendererWidget() const { return Renderer_; }
    QRect VideoRect() const { return VideoRect_; }
    void SetVideoRect(const QRect& Rect);
    void SetBackground(std::uint32_t Rgb);

protected:
    void paintEvent(QPaintEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void moveEvent(QMoveEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void keyReleaseEvent(QKeyEvent* Event) override;

private:
    TDisplays& Owner_;
    int Record_;
    QWidget* Renderer_ = nullptr;
    QRect VideoRect_;
};

class TDisplays {
public:
    explicit TDisplays(TOrvexEngine& Engine);
    ~TDisplays();
    TDisplays(const TDisplays&) = delete;
    TDisplays& operator=(const TDisplays&) = delete;

    TOrvexEngine& Engine;
    TDisplayOptions Options;
    TDisplayEvents Events;
    std::array<TVideoWindow, 2> Windows{TVideoWindow(0), TVideoWindow(1)};
    std::array<TDisplayRecord, dr_Count> Records;

    // A window setting changed (the windows' change callback).
    void WindowChanged(TVideoWindow& Window, int Index, int Value);

    // Renderers. The renderer kind a build would use (vr_None included).
    int ChooseRenderer() const;
    // A renderer of Kind in record Index with its input pin; false when the
    // kind cannot be made or cannot show anything here.
    bool CreateRenderer(int Record, int Kind, const std::string& Name);
    bool CheckDualDisplay();

    void AssignDisplays();
    void UpdateDisplayLayout();
    void LayoutDisplay(int Record);
    void PlaceDisplayForm(int Record, bool Detach);
    // After a build: each record with a renderer gets its form and window.
    void AttachRenderers();
    void DetachDisplay(int Record);
    void DetachAll();
    void ShowHideDisplays();
    QSize VideoDisplaySize() const;
    // Asks every attached renderer to draw its picture again.
    void RepaintRenderers();
    // The periodic poll: embedded forms follow the panel; the pictures'
    // size, once they come, is the capture size.
    void Poll();
    // Whether Poll has anything to watch: an embedded form that follows the
    // panel, a renderer whose pictures' size is not taken yet, or renderers
    // of a graph that is gone.
    bool NeedsPoll() const;

    // Input from the forms.
    void MouseDown(TDisplayForm* Form, Qt::MouseButton Button, Qt::KeyboardModifiers Mods, QPoint Pos,
                   QPoint Global);
    void MouseUp(TDisplayForm* Form, Qt::MouseButton Button, Qt::KeyboardModifiers Mods, QPoint Pos);
    void MouseMove(TDisplayForm* Form, Qt::KeyboardModifiers Mods, QPoint Pos, QPoint Global);
    void Click(TDisplayForm* Form);
    void DblClick(TDisplayForm* Form);
    void KeyTyped(TDisplayForm* Form, int Key);
    void KeyReleased(TDisplayForm* Form, int PhysicalKey, Qt::KeyboardModifiers Mods);

    bool AutoSizes(const TVideoWindow& Window) const;
    TDisplayForm* EnsureForm(int Record);

private:
    bool Movable(const TVideoWindow& Window) const;
    bool TranslatePoint(TDisplayForm* Form, QPoint Pos, QPoint& Out) const;
    bool GraphShowsVideo() const;
    QWidget* Panel() const;
    bool FollowsPanel(const TDisplayRecord& Record) const;
    void TakePictureSize();
    bool InLayout_ = false;
};

} // namespace quorvid::orvex
