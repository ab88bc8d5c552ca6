/*
 * Places the engine's video on screen. A monitor table is read from Qt's screens, or installed by
 * a test. TVideoWindow holds each window's settings. Each display record has a frameless
 * TDisplayForm whose native child the video sink draws into. TDisplays assigns active windows to
 * attached records, lays forms out full screen, inside the component's panel or free-standing, and
 * turns mouse and key input on the forms into the component's events. A settings change runs
 * WindowChanged, then AssignDisplays, UpdateDisplayLayout and ShowHideDisplays, while Poll handles
 * what has no event of its own. The engine steps at the end connect a video pin to one renderer,
 * to two behind a tee, or to a null renderer, and retry once without mixing before attaching,
 * keying and showing.
 */
#include "orvex/Displays.h"
#include "orvex/FilterStateSaver.h"

#include "orvex/Orvex.h"
#include "orvex/OrvexEngine.h"
#include "orvex/WindowHelpers.h"
#include "orvex/runtime/Startup.h"
#include "platform/log/Log.h"
#include "platform/media/VideoOverlay.h"

#include <QApplication>
#include <QColor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

namespace quorvid::orvex {

namespace {

const platform::LogCategory kLog{"orvex.display"};

// --- monitors ---------------------------------------------------------------------------------

struct TMonitorTable {
    // Taken by every function that reads or fills the table, so a refresh from a screen signal
    // never mixes with a lookup.
    std::mutex Mutex;
    // Slot 0 is the primary screen and the rest follow in Qt's screen order (see ScreenRects); a
    // slot without a screen is not Present.
    std::array<TMonitorInfo, kMonitorSlots> Slots{};
    bool Installed = false; // a test's table: Qt's screens are not read
    // Set once the screen signals are connected, so WatchScreens connects them at most once.
    bool Watching = false;
};

TMonitorTable& Monitors()
{
    // Created on the first call and never freed, so the table stays usable during static
    // destruction.
    static TMonitorTable* Table = new TMonitorTable;
    return *Table;
}

// Writes every slot: slot i takes Rects[i] when that rect exists and is non-empty, otherwise it is
// cleared. A shorter list therefore empties the slots beyond it; for example, two rects fill slots
// 0 and 1 and mark the rest not Present.
void FillSlots(std::array<TMonitorInfo, kMonitorSlots>& Slots, const std::vector<QRect>& Rects)
{
    for (int Index = 0; Index < kMonitorSlots; ++Index) {
        TMonitorInfo& Slot = Slots[std::size_t(Index)];
        Slot.Slot = Index;
        Slot.Present = Index < int(Rects.size()) && !Rects[std::size_t(Index)].isEmpty();
        Slot.Rect = Slot.Present ? Rects[std::size_t(Index)] : QRect();
    }
}

// Returns no rects unless the application is a QGuiApplication, so callers fall back to their
// defaults. The primary screen is pushed first, which gives monitor index 0 its meaning; the
// others follow in Qt's order with the primary skipped.
std::vector<QRect> ScreenRects()
{
    std::vector<QRect> Rects;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return Rects;
    QScreen* Primary = QGuiApplication::primaryScreen();
    if (Primary)
        Rects.push_back(Primary->geometry());
    for (QScreen* Each : QGuiApplication::screens())
        if (Each != Primary)
            Rects.push_back(Each->geometry());
    return Rects;
}

void WatchScreens()
{
    // The flag is checked and set under the lock so only one caller connects; without a GUI
    // application nothing is connected and the flag stays clear, so a later call can try again.
    TMonitorTable& Table = Monitors();
    auto* App = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    {
        std::lock_guard<std::mutex> Lock(Table.Mutex);
        if (Table.Watching || !App)
            return;
        Table.Watching = true;
    }
    // Screens come and go with the desktop; the table follows them.
    QObject::connect(App, &QGuiApplication::screenAdded, App, [] { RefreshMonitorTable(); });
    QObject::connect(App, &QGuiApplication::screenRemoved, App, [] { RefreshMonitorTable(); });
    QObject::connect(App, &QGuiApplication::primaryScreenChanged, App, [] { RefreshMonitorTable(); });
}

// Raises Value to at least Low with no upper bound; used to keep widths, heights and borders from
// going negative.
int Clamp(int Value, int Low)
{
    return Value < Low ? Low : Value;
}

// The program's own X connection (the one its windows were made on); null
// on other platforms.
void* QtXDisplay()
{
    // qGuiApp is null without a GUI application and nativeInterface gives null when Qt is not
    // running on X11, so both cases yield null.
    auto* X11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return X11 ? static_cast<void*>(X11->display()) : nullptr;
}

// The renderer child: a native window the sink draws into; Qt never paints it.
class TRendererWidget : public QWidget {
public:
    TRendererWidget(TDisplays& Owner, QWidget* Parent) : QWidget(Parent), Owner_(Owner)
    {
        setObjectName(QStringLiteral("VideoRenderer"));
        // A native window of its own gives the sink a window handle to draw into; the other
        // attributes stop Qt from filling or painting over the sink's pictures.
        setAttribute(Qt::WA_NativeWindow);
        setAttribute(Qt::WA_PaintOnScreen);
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_OpaquePaintEvent);
        // Mouse and keys go on to the form, which translates them.
        setFocusPolicy(Qt::NoFocus);
    }
    // Together with WA_PaintOnScreen, a null paint engine tells Qt this widget is not painted
    // through QPainter.
    QPaintEngine* paintEngine() const override { return nullptr; }

protected:
    // A Qt paint request on the child makes every attached sink draw its picture again.
    void paintEvent(QPaintEvent*) override { Owner_.RepaintRenderers(); }

private:
    TDisplays& Owner_;
};

} // namespace

// Fails for an index outside the slots or for a slot with no screen. The first lookup starts
// watching screen changes and fills the table from Qt, unless a test table is installed or slot 0
// is already present.
bool MonitorRect(int Index, QRect& Rect)
{
    if (Index < 0 || Index >= kMonitorSlots)
        return false;
    WatchScreens();
    TMonitorTable& Table = Monitors();
    std::lock_guard<std::mutex> Lock(Table.Mutex);
    if (!Table.Installed && !Table.Slots[0].Present) {
        // First use: read the screens.
        FillSlots(Table.Slots, ScreenRects());
    }
    const TMonitorInfo& Slot = Table.Slots[std::size_t(Index)];
    if (!Slot.Present)
        return false;
    Rect = Slot.Rect;
    return true;
}

// Returns monitor 0 when it is known, otherwise the first rect Qt reports, and 640x480 at the
// origin when there is no screen at all (no GUI application).
QRect PrimaryMonitorRect()
{
    QRect Rect;
    if (MonitorRect(0, Rect))
        return Rect;
    const std::vector<QRect> Rects = ScreenRects();
    return Rects.empty() ? QRect(0, 0, 640, 480) : Rects.front();
}

void RefreshMonitorTable()
{
    // The screens are read outside the lock; a table a test installed is kept, so screen signals
    // cannot overwrite the test's monitors.
    const std::vector<QRect> Rects = ScreenRects();
    TMonitorTable& Table = Monitors();
    std::lock_guard<std::mutex> Lock(Table.Mutex);
    if (!Table.Installed)
        FillSlots(Table.Slots, Rects);
}

// A non-empty list becomes a fixed table that Qt's screen changes leave alone. An empty list drops
// the test table and reads the real screens again at once.
void InstallMonitorTable(const std::vector<QRect>& Rects)
{
    {
        TMonitorTable& Table = Monitors();
        std::lock_guard<std::mutex> Lock(Table.Mutex);
        Table.Installed = !Rects.empty();
        FillSlots(Table.Slots, Rects);
    }
    if (Rects.empty())
        RefreshMonitorTable();
}

std::array<TMonitorInfo, kMonitorSlots> MonitorTable()
{
    QRect Ignored;
    // Called only for its side effects, the first-use fill and the screen watch; the copy below is
    // then taken under the lock.
    MonitorRect(0, Ignored);
    TMonitorTable& Table = Monitors();
    std::lock_guard<std::mutex> Lock(Table.Mutex);
    return Table.Slots;
}

// --- video windows ----------------------------------------------------------------------------

TVideoWindow::TVideoWindow(int Number)
{
    // Window 0 and window 1 differ only in the entries chosen through Display; the last entry
    // stores Number.
    const bool Display = Number == 0;
    Values_ = {Display ? 1 : 0,    1,  Display ? 1 : 0, 0, 1, 0, 1, 1, 0, 320, 240, 320, 240,
               Display ? 10 : 400, 10, Number};
}

int TVideoWindow::Get(int Index) const
{
    // Indices out of range read as 0 instead of failing.
    return Index >= 0 && Index < vw_SettingCount ? Values_[std::size_t(Index)] : 0;
}

void TVideoWindow::Set(int Index, int Value)
{
    if (Index < 0 || Index >= vw_SettingCount)
        return;
    // Indices below vw_Monitor are flags and are stored as 0 or 1, so Set(flag, 5) stores 1.
    if (Index < vw_Monitor)
        Value = Value ? 1 : 0;
    // Turning on embedded, full screen or the video port clears that setting on the partner first,
    // through the partner's own Set and OnChange. The partner clear and the drag reset below
    // happen even when this window's value does not change.
    if (Value && Partner && (Index == vw_Embedded || Index == vw_FullScreen || Index == vw_VideoPortEnabled))
        Partner->Set(Index, 0);
    if (Index == vw_Embedded || Index == vw_FullScreen)
        DragPoint = QPoint(-1, -1);
    // An unchanged value raises no OnChange, so repeated sets cause no relayout.
    if (Values_[std::size_t(Index)] == Value)
        return;
    Values_[std::size_t(Index)] = Value;
    if (OnChange)
        OnChange(*this, Index, Value);
}

// --- geometry ---------------------------------------------------------------------------------

QRect FitVideoRect(int W, int H, int VideoW, int VideoH, bool KeepAspect)
{
    // Negative sizes count as zero, and a place with no area gives an empty rect.
    W = Clamp(W, 0);
    H = Clamp(H, 0);
    if (W == 0 || H == 0)
        return QRect(0, 0, 0, 0);
    // Without aspect keeping, or when the video size is unknown, the picture fills the whole
    // place.
    if (!KeepAspect || VideoW <= 0 || VideoH <= 0)
        return QRect(0, 0, W, H);
    // Tries the full width first and, if that height does not fit, uses the full height with the
    // width centred. E.g. W=800, H=400, video 320x240: the aspect is 1.333 and the full-width
    // height 600 exceeds 400, so the width is round(533.3)=533 and x=(800-533)/2=133, giving
    // (133,0,533,400). With H=700 the height 600 fits and y=50, giving (0,50,800,600).
    const double Aspect = double(VideoW) / double(VideoH);
    const int FullWidthHeight = int(std::lround(W / Aspect));
    if (H < FullWidthHeight) {
        const int Width = int(std::lround(Aspect * H));
        return QRect((W - Width) / 2, 0, Width, H);
    }
    return QRect(0, (H - FullWidthHeight) / 2, W, FullWidthHeight);
}

// Scales the point's offset inside VideoRect to video pixels. Points in the bands outside the rect
// fail, while the right and bottom edges are accepted, so X equal to the width maps to VideoW.
// E.g. rect (133,0,533,400), video 320x240, point (400,200): X=267 and Y=200 give
// (round(160.3),120)=(160,120).
bool FormToVideo(const QRect& VideoRect, QPoint FormPos, int VideoW, int VideoH, QPoint& Out)
{
    if (VideoRect.width() <= 0 || VideoRect.height() <= 0)
        return false;
    const int X = FormPos.x() - VideoRect.left();
    const int Y = FormPos.y() - VideoRect.top();
    if (X < 0 || Y < 0 || X > VideoRect.width() || Y > VideoRect.height())
        return false;
    Out = QPoint(int(std::lround(double(X) * VideoW / VideoRect.width())),
                 int(std::lround(double(Y) * VideoH / VideoRect.height())));
    return true;
}

QSize ZoomedSize(int W, int H, int Zoom)
{
    // Zoom is a percentage; 100 and values below 1 leave the size as it is. E.g. 320x240 at 150
    // gives 480x360.
    if (Zoom == 100 || Zoom < 1)
        return QSize(W, H);
    return QSize(int(std::lround(double(W) * Zoom / 100.0)), int(std::lround(double(H) * Zoom / 100.0)));
}

// --- forms ------------------------------------------------------------------------------------

TDisplayForm::TDisplayForm(TDisplays& Owner, int Record) : QWidget(nullptr), Owner_(Owner), Record_(Record)
{
    setObjectName(QStringLiteral("DisplayForm%1").arg(Record));
    // Starts as a frameless top-level window; PlaceDisplayForm later reparents it into the panel
    // when its window is embedded.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    // Closing only hides the form; TDisplays keeps it and deletes it in its destructor.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAutoFillBackground(true);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    // Starts at the engine's video size at (10,10) until LayoutDisplay places it.
    const QSize Size(Owner.Engine.Settings.VideoWidth, Owner.Engine.Settings.VideoHeight);
    setGeometry(QRect(QPoint(10, 10), Size));
    Renderer_ = new TRendererWidget(Owner, this);
    Renderer_->setMouseTracking(true);
    // The renderer child first covers the whole form; SetVideoRect later shrinks it to the fitted
    // picture.
    Renderer_->setGeometry(rect());
    VideoRect_ = rect();
}

TDisplayForm::~TDisplayForm() = default;

void TDisplayForm::SetVideoRect(const QRect& Rect)
{
    VideoRect_ = Rect;
    // The child is moved only when the rect differs, so repeated layouts with the same result do
    // not resize the native window.
    if (Renderer_->geometry() != Rect)
        Renderer_->setGeometry(Rect);
}

void TDisplayForm::SetBackground(std::uint32_t Rgb)
{
    // The stored colour is in the component's BGR order (red in the low byte).
    const QColor Colour(int(Rgb & 0xFF), int((Rgb >> 8) & 0xFF), int((Rgb >> 16) & 0xFF));
    // Skips setPalette when the colour is already set. E.g. a stored 0x0000FF gives red (255,0,0).
    QPalette Palette = palette();
    if (Palette.color(QPalette::Window) == Colour)
        return;
    Palette.setColor(QPalette::Window, Colour);
    setPalette(Palette);
}

void TDisplayForm::paintEvent(QPaintEvent* Event)
{
    // Qt's own paint runs first, and then every attached sink draws again; the sinks are skipped
    // once the engine's Destroying flag is set.
    QWidget::paintEvent(Event);
    if (!Owner_.Engine.Destroying.load())
        Owner_.RepaintRenderers();
}

void TDisplayForm::resizeEvent(QResizeEvent* Event)
{
    QWidget::resizeEvent(Event);
    // LayoutDisplay's InLayout_ guard stops the resize it makes here from recursing into another
    // layout.
    if (!Owner_.Engine.Destroying.load())
        Owner_.LayoutDisplay(Record_);
}

void TDisplayForm::moveEvent(QMoveEvent* Event)
{
    QWidget::moveEvent(Event);
    if (!Owner_.Engine.Destroying.load())
        Owner_.RepaintRenderers();
}

void TDisplayForm::mousePressEvent(QMouseEvent* Event)
{
    // Both positions go to the owner: the form-local one becomes the component's coordinates, and
    // the screen one drives dragging of a movable window.
    Owner_.MouseDown(this, Event->button(), Event->modifiers(), Event->position().toPoint(),
                     Event->globalPosition().toPoint());
}

void TDisplayForm::mouseReleaseEvent(QMouseEvent* Event)
{
    Owner_.MouseUp(this, Event->button(), Event->modifiers(), Event->position().toPoint());
    // A left-button release inside the form also counts as a click, raised after MouseUp.
    if (Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint()))
        Owner_.Click(this);
}

void TDisplayForm::mouseMoveEvent(QMouseEvent* Event)
{
    Owner_.MouseMove(this, Event->modifiers(), Event->position().toPoint(),
                     Event->globalPosition().toPoint());
}

void TDisplayForm::mouseDoubleClickEvent(QMouseEvent* Event)
{
    (void)Event;
    Owner_.DblClick(this);
}

void TDisplayForm::keyPressEvent(QKeyEvent* Event)
{
    const QString Text = Event->text();
    // Only the first character of the typed text is kept, and 0 when the key produces no text; the
    // component hears it on release, in KeyReleased.
    Owner_.KeyTyped(this, Text.isEmpty() ? 0 : int(Text.at(0).unicode()));
}

void TDisplayForm::keyReleaseEvent(QKeyEvent* Event)
{
    // Auto-repeats are ignored, so a held key is reported once, on its real release.
    if (Event->isAutoRepeat())
        return;
    Owner_.KeyReleased(this, Event->key(), Event->modifiers());
}

// --- the displays -----------------------------------------------------------------------------

TDisplays::TDisplays(TOrvexEngine& Owner) : Engine(Owner)
{
    // The two windows are each other's partner, which Set uses to keep embedded, full screen and
    // the video port on one window at a time.
    Windows[0].Partner = &Windows[1];
    Windows[1].Partner = &Windows[0];
    // Every settings change goes through WindowChanged, which reassigns, relayouts and shows or
    // hides the displays.
    for (TVideoWindow& Window : Windows)
        Window.OnChange = [this](TVideoWindow& Changed, int Index, int Value) {
            WindowChanged(Changed, Index, Value);
        };
}

TDisplays::~TDisplays()
{
    for (TDisplayRecord& Record : Records) {
        // Each sink and renderer reference is released before the form whose native child the sink
        // draws into is deleted.
        Record.Sink.reset();
        Record.Renderer.reset();
        // data() is null when Form holds no widget, and deleting null does nothing.
        delete Record.Form.data();
    }
}

QWidget* TDisplays::Panel() const
{
    return Engine.Owner;
}

bool TDisplays::GraphShowsVideo() const
{
    // The preview, recording and player states always count as showing video. In any other state
    // there must be a graph with at least one attached display.
    const int State = Engine.EngineState.load();
    if (State == es_Preview || State == es_Recording || State == es_Player)
        return true;
    if (!Engine.FilterGraph)
        return false;
    return std::any_of(Records.begin(), Records.end(), [](const TDisplayRecord& R) { return R.Attached; });
}

void TDisplays::WindowChanged(TVideoWindow& Window, int Index, int Value)
{
    if (Index == vw_Active && Value && !Window.Shown) {
        // A window switched on that never showed anything needs a renderer of
        // its own: the preview is built again.
        Engine.Trace("vwn");
        // The window is marked Shown in AssignDisplays, so this rebuild happens only once per
        // window.
        Engine.RefreshPreview("vwn");
    }
    // Turning on mouse moving drops any earlier drag start.
    if (Index == vw_MouseMovesWindow && Value)
        Window.DragPoint = QPoint(-1, -1);
    // While a full-screen window shows video, changes that only matter for its windowed placement
    // are stored but not applied. A later change of full screen runs the full update below.
    if ((Index == vw_AutoSize || Index == vw_Embedded || Index == vw_WindowNumber ||
         Index == vw_MouseMovesWindow) &&
        Window.Flag(vw_FullScreen) && GraphShowsVideo())
        return;
    // Video port changes do nothing when the engine has no video port.
    if (Index == vw_VideoPortEnabled && !Engine.HasVideoPort)
        return;
    // The order matters: layout needs each record's window from the assignment, and showing uses
    // the rect the layout placed.
    AssignDisplays();
    UpdateDisplayLayout();
    ShowHideDisplays();
}

int TDisplays::ChooseRenderer() const
{
    // Starts from the build's choice. vr_AutoSelect becomes vr_VMR7 for the player and
    // vr_StandardRenderer otherwise.
    int Kind = Engine.Build.VideoRenderer;
    const bool Player = Engine.EngineState.load() == es_Player;
    const bool GrabberOffPreview =
        Engine.Build.FrameGrabber == fg_CaptureStream || Engine.Build.FrameGrabber == fg_Disabled;
    // A full-size DV picture is too big for the software path.
    if (GrabberOffPreview && !Player && Engine.IsDVDevice() && Engine.Settings.VideoSize == 4 &&
        (Kind == vr_AutoSelect || Kind == vr_VMR9))
        Kind = vr_VMR7;
    if (Kind == vr_AutoSelect)
        Kind = Player ? vr_VMR7 : vr_StandardRenderer;
    return Kind;
}

bool TDisplays::CreateRenderer(int Index, int Kind, const std::string& Name)
{
    TDisplayRecord& Record = Records[std::size_t(Index)];
    namespace media = platform::media;
    // vr_VMR7 maps to the XVideo sink, vr_VMR9 to the OpenGL sink and any other kind to the
    // standard sink.
    const media::VideoSinkKind SinkKind = Kind == vr_VMR7   ? media::VideoSinkKind::XVideo
                                          : Kind == vr_VMR9 ? media::VideoSinkKind::OpenGL
                                                            : media::VideoSinkKind::Standard;
    std::string Error;
    auto Sink = media::VideoSink::create(SinkKind, &Error);
    // The accelerated sinks are tried first so a refusal can still fall back;
    // the standard one is the last resort and reports its own failure on start.
    if (Sink && SinkKind != media::VideoSinkKind::Standard && !Sink->probe(&Error))
        Sink.reset();
    if (!Sink) {
        Engine.Trace("renderer " + Name + ": " + Error);
        return false;
    }
    // The sink draws into the form's renderer child from its first picture on.
    TDisplayForm* Form = EnsureForm(Index);
    // Without a QApplication there is no form, and the sink gets its window later in
    // AttachRenderers.
    if (Form)
        Sink->setWindow(std::uintptr_t(Form->RendererWidget()->winId()));
    // The sink's element is added to the graph under Name. On any failure the sink is dropped and
    // the record keeps what it held before.
    auto Filter =
        Engine.FilterGraph ? Engine.FilterGraph->addElement(Sink->element(), Name, &Error) : nullptr;
    if (!Filter) {
        Engine.Trace("renderer " + Name + ": " + Error);
        return false;
    }
    // The record takes the renderer and the sink only after both steps have succeeded.
    Record.Renderer = Filter;
    Record.Sink = std::move(Sink);
    return true;
}

bool TDisplays::CheckDualDisplay()
{
    // A window uses a video port only when it enables one and the engine has one.
    const auto UsesPort = [this](const TVideoWindow& W) {
        return W.Flag(vw_VideoPortEnabled) && Engine.HasVideoPort;
    };
    // Dual display means both windows are active and neither uses a video port. It cannot be
    // combined with the colour key: that case is reported as an error and returns false.
    const bool Dual = Windows[0].Flag(vw_Active) && Windows[1].Flag(vw_Active) && !UsesPort(Windows[0]) &&
                      !UsesPort(Windows[1]);
    if (Dual && Options.ColorKeyEnabled) {
        Engine.Report(true, sev_Error, "window transparency incompatible with dual display",
                      e_incompatible_options);
        return false;
    }
    return Dual;
}

TDisplayForm* TDisplays::EnsureForm(int Index)
{
    TDisplayRecord& Record = Records[std::size_t(Index)];
    // The form is created lazily and only under a QApplication, since widgets need one; the
    // renderer child is recorded once the form exists.
    if (!Record.Form && qobject_cast<QApplication*>(QCoreApplication::instance()))
        Record.Form = new TDisplayForm(*this, Index);
    if (Record.Form && !Record.RendererWindow)
        Record.RendererWindow = Record.Form->RendererWidget();
    return Record.Form.data();
}

void TDisplays::AssignDisplays()
{
    // Nothing is reassigned while no record is attached, so windows keep their old records until a
    // graph brings renderers.
    if (std::none_of(Records.begin(), Records.end(), [](const TDisplayRecord& R) { return R.Attached; }))
        return;
    // All records are cleared first, then filled in a fixed order: the video-port record, then the
    // main record, then the second.
    for (TDisplayRecord& Record : Records)
        Record.Window = nullptr;
    const auto HasDisplay = [this](const TVideoWindow* W) {
        return std::any_of(Records.begin(), Records.end(),
                           [W](const TDisplayRecord& R) { return R.Window == W; });
    };
    std::vector<TVideoWindow*> Got;
    TDisplayRecord& Port = Records[dr_VideoPort];
    // The port record takes the first active window that enables the port.
    if (Port.Attached) {
        for (TVideoWindow& Window : Windows)
            if (Window.Flag(vw_Active) && Window.Flag(vw_VideoPortEnabled)) {
                Port.Window = &Window;
                Got.push_back(&Window);
                break;
            }
        if (!Port.Window) {
            // Placed and laid out once so its renderer has a home, then let go.
            Port.Window = &Windows[0];
            PlaceDisplayForm(dr_VideoPort, false);
            LayoutDisplay(dr_VideoPort);
            Port.Window = nullptr;
        }
    }
    // The main and second records each take the first active window that no record holds yet. E.g.
    // with both windows active and no port, main gets window 0 and second gets window 1.
    for (int Index : {int(dr_Main), int(dr_Second)}) {
        TDisplayRecord& Record = Records[std::size_t(Index)];
        if (!Record.Attached)
            continue;
        for (TVideoWindow& Window : Windows)
            if (Window.Flag(vw_Active) && !HasDisplay(&Window)) {
                Record.Window = &Window;
                Got.push_back(&Window);
                break;
            }
    }
    // Each record that got a window is placed, and its window is marked Shown so WindowChanged
    // does not rebuild the preview for it again.
    for (int Index = 0; Index < dr_Count; ++Index)
        if (TVideoWindow* Window = Records[std::size_t(Index)].Window) {
            PlaceDisplayForm(Index, false);
            Window->Shown = true;
        }
}

void TDisplays::PlaceDisplayForm(int Index, bool Detach)
{
    TDisplayRecord& Record = Records[std::size_t(Index)];
    TDisplayForm* Form = EnsureForm(Index);
    // Detach returns the form to a free top-level window even when the record has no window.
    if (!Form || (!Record.Window && !Detach))
        return;
    const TVideoWindow* Window = Record.Window;
    const bool FullScreen = Window && Window->Flag(vw_FullScreen);
    const bool Embedded = Window && Window->Flag(vw_Embedded) && !FullScreen;
    // A full-screen form stays visible while its parent and flags change; the others are hidden
    // here and shown again by ShowHideDisplays.
    if (!FullScreen)
        Form->hide();
    if (Detach || !Embedded) {
        Qt::WindowFlags Flags = Qt::Window | Qt::FramelessWindowHint;
        if (Window && Window->Flag(vw_StayOnTop) && !Detach)
            Flags |= Qt::WindowStaysOnTopHint;
        // Reparents only when the form has a parent or different flags, and keeps its geometry
        // across the change.
        if (Form->parentWidget() || Form->windowFlags() != Flags) {
            const QRect Keep = Form->geometry();
            Form->setParent(nullptr, Flags);
            Form->setGeometry(Keep);
        }
    } else {
        // Embedded: the form becomes a child of the component's panel and fills its contents rect
        // until LayoutDisplay refines it.
        QWidget* Parent = Panel();
        if (Parent && Form->parentWidget() != Parent) {
            Form->setParent(Parent, Qt::Widget);
        }
        if (Parent)
            Form->setGeometry(Parent->contentsRect());
    }
    Form->SetBackground(Engine.Settings.BackgroundColor);
    if (Record.Sink && Record.RendererWindow) {
        Record.RendererWindow->show();
        // Reparenting may give the child a new native window: the sink follows.
        const auto Handle = std::uintptr_t(Record.RendererWindow->winId());
        if (Record.Sink->window() != Handle)
            Record.Sink->setWindow(Handle);
    }
}

QSize TDisplays::VideoDisplaySize() const
{
    // The capture size scaled by the preview zoom percentage.
    return ZoomedSize(Engine.Settings.VideoWidth, Engine.Settings.VideoHeight, Options.PreviewZoomSize);
}

bool TDisplays::AutoSizes(const TVideoWindow& Window) const
{
    // Only an embedded, non-full-screen window with auto size drives the panel's size.
    if (!Window.Flag(vw_Embedded) || Window.Flag(vw_FullScreen) || !Window.Flag(vw_AutoSize))
        return false;
    // A panel its parent's layout sizes cannot follow the video.
    QWidget* P = Panel();
    // A panel that sits in its parent's layout is sized by that layout, so it does not auto size.
    if (P && P->parentWidget() && P->parentWidget()->layout() && P->parentWidget()->layout()->indexOf(P) >= 0)
        return false;
    return true;
}

void TDisplays::LayoutDisplay(int Index)
{
    TDisplayRecord& Record = Records[std::size_t(Index)];
    // Does nothing for a record with no window or form.
    if (!Record.Window || !Record.Form || InLayout_)
        return;
    // InLayout_ blocks re-entry from the form's resizeEvent and from UpdateDisplayLayout while the
    // geometry changes.
    InLayout_ = true;
    const TVideoWindow& Window = *Record.Window;
    QRect Place;
    QRect Monitor;
    // A monitor index with no screen leaves a free window's position relative to the desktop
    // origin.
    const bool OnMonitor = MonitorRect(Window.Get(vw_Monitor), Monitor);
    if (Window.Flag(vw_FullScreen)) {
        // Full screen covers the window's monitor, or the primary monitor when that monitor is
        // missing.
        Place = OnMonitor ? Monitor : PrimaryMonitorRect();
    } else if (Window.Flag(vw_Embedded)) {
        QWidget* P = Panel();
        const int Border = Clamp(Options.BorderAllowance, 0);
        // An auto-sizing window takes the zoomed video size and resizes the panel to it plus the
        // border. A fixed panel instead gives its size minus the border.
        if (AutoSizes(Window)) {
            const QSize Size = VideoDisplaySize();
            Place = QRect(QPoint(0, 0), Size);
            if (P)
                P->resize(Size.width() + Border, Size.height() + Border);
        } else if (P) {
            Place = QRect(0, 0, Clamp(P->width() - Border, 0), Clamp(P->height() - Border, 0));
        }
    } else {
        // A free window takes the zoomed video size or its own stored size, never less than 1x1,
        // at its stored left and top on its monitor.
        const QSize Size = Window.Flag(vw_AutoSize)
                               ? VideoDisplaySize()
                               : QSize(Clamp(Window.Get(vw_Width), 1), Clamp(Window.Get(vw_Height), 1));
        QPoint Pos(Window.Get(vw_Left), Window.Get(vw_Top));
        if (OnMonitor)
            Pos += Monitor.topLeft();
        Place = QRect(Pos, Size);
    }
    // The picture is then fitted inside the place, with bands when the aspect ratio is kept.
    const QRect Video = FitVideoRect(Place.width(), Place.height(), Engine.Settings.VideoWidth,
                                     Engine.Settings.VideoHeight, Window.Flag(vw_KeepAspectRatio));
    if (Record.Form->geometry() != Place)
        Record.Form->setGeometry(Place);
    Record.Placed = Place;
    Record.Form->SetVideoRect(Video);
    InLayout_ = false;
    if (Record.Sink) {
        // The sink reads its window's new size on its own connection, once
        // the server has resized the window.
        platform::media::SyncWindowRequests(QtXDisplay());
        Record.Sink->expose();
    }
}

void TDisplays::UpdateDisplayLayout()
{
    // Nothing happens before the component has been created.
    if (InLayout_ || !Engine.Owner || !Engine.Owner->Created())
        return;
    // While video shows, every record is laid out again. Otherwise only an auto-sizing window
    // resizes the panel, to the size of the current size index plus the border.
    if (GraphShowsVideo()) {
        for (int Index = 0; Index < dr_Count; ++Index)
            LayoutDisplay(Index);
    } else if (AutoSizes(Windows[0]) || AutoSizes(Windows[1])) {
        int W = 0, H = 0;
        if (Engine.SizeOfCurrentIndex(Engine.Settings.VideoSize, W, H) && W > 0 && H > 0) {
            Engine.Settings.VideoWidth = W;
            Engine.Settings.VideoHeight = H;
        }
        const QSize Size = VideoDisplaySize();
        const int Border = Clamp(Options.BorderAllowance, 0);
        Panel()->resize(Size.width() + Border, Size.height() + Border);
    }
    // The application's handler sits on the component, the surface's on the displays: both hear it.
    Engine.Owner->Raise(Engine.Owner->OnResizeVideo, Engine.Settings.VideoWidth, Engine.Settings.VideoHeight);
    Engine.Owner->Raise(Events.OnResizeVideo, Engine.Settings.VideoWidth, Engine.Settings.VideoHeight);
    Engine.Owner->update();
}

void TDisplays::AttachRenderers()
{
    // Binds each record whose renderer is in the graph to its form's renderer child and marks it
    // attached; AssignDisplays and ShowHideDisplays act only on attached records.
    for (int Index = 0; Index < dr_Count; ++Index) {
        TDisplayRecord& Record = Records[std::size_t(Index)];
        if (!Record.Renderer || !Record.Sink || !Record.Renderer->inGraph())
            continue;
        TDisplayForm* Form = EnsureForm(Index);
        if (!Form)
            continue;
        Record.RendererWindow = Form->RendererWidget();
        const auto Handle = std::uintptr_t(Record.RendererWindow->winId());
        if (Record.Sink->window() != Handle)
            Record.Sink->setWindow(Handle);
        Record.Attached = true;
    }
}

void TDisplays::DetachDisplay(int Index)
{
    TDisplayRecord& Record = Records[std::size_t(Index)];
    // Unless the window is full screen, the form is freed from the panel and hidden; during engine
    // destruction the form is left alone. The form itself is kept for reuse.
    if (Record.Form && !Engine.Destroying.load()) {
        if (!(Record.Window && Record.Window->Flag(vw_FullScreen)))
            PlaceDisplayForm(Index, true);
        Record.Form->hide();
    }
    // Only the record's references are released here; the filter in the graph is handled by the
    // caller.
    Record.Sink.reset();
    Record.Renderer.reset();
    Record.Attached = false;
    Record.UsesVideoPort = false;
    Record.PictureSize = QSize();
}

void TDisplays::DetachAll()
{
    for (int Index = 0; Index < dr_Count; ++Index)
        DetachDisplay(Index);
}

void TDisplays::ShowHideDisplays()
{
    // Nothing happens before the component has been created.
    if (!Engine.Owner || !Engine.Owner->Created())
        return;
    for (TDisplayRecord& Record : Records) {
        if (!Record.Form)
            continue;
        // A form shows only while it is attached to an active window.
        const bool Visible = Record.Attached && Record.Window && Record.Window->Flag(vw_Active);
        if (Visible) {
            // A free window gets its last laid-out rect back before it is shown, and is raised
            // above other windows.
            if (!Record.Window->Flag(vw_Embedded) && !Record.Placed.isEmpty())
                Record.Form->setGeometry(Record.Placed);
            Record.Form->show();
            if (!Record.Window->Flag(vw_Embedded))
                Record.Form->raise();
        } else {
            Record.Form->hide();
        }
    }
    // Renderers are re-bound and the layout updated after the forms are shown or hidden.
    AttachRenderers();
    UpdateDisplayLayout();
}

void TDisplays::RepaintRenderers()
{
    if (Engine.Destroying.load())
        return;
    // Called from the forms' paint and move events and from the renderer child's paint event.
    for (TDisplayRecord& Record : Records)
        if (Record.Attached && Record.Sink)
            Record.Sink->expose();
}

bool TDisplays::FollowsPanel(const TDisplayRecord& Record) const
{
    // An embedded form is sized by the panel, whose resizes reach no handler here, so Poll checks
    // it.
    return Record.Attached && Record.Window && Record.Form && Record.Window->Flag(vw_Embedded) &&
           !Record.Window->Flag(vw_FullScreen);
}

bool TDisplays::NeedsPoll() const
{
    const TDisplayRecord& Main = Records[dr_Main];
    // Polling is needed while the main picture size is still unknown, while a form follows the
    // panel, or while a renderer remains after its graph is gone.
    return (Main.Attached && Main.Sink && Main.PictureSize.isEmpty()) ||
           std::any_of(Records.begin(), Records.end(), [this](const TDisplayRecord& R) {
               return FollowsPanel(R) || (R.Renderer && !Engine.FilterGraph);
           });
}

void TDisplays::TakePictureSize()
{
    // Built, a renderer's input has the size the graph expects; a decoder's
    // pictures have theirs only once it decodes. The pictures' own size is
    // what the connection carries, and the capture size the layout keeps.
    TDisplayRecord& Main = Records[dr_Main];
    int Width = 0, Height = 0;
    // Returns early unless the sink reports a size that differs from the last one seen, so the
    // graph's size is read once per change.
    if (!Main.Attached || !Main.Sink || !Main.Renderer || !Engine.FilterGraph ||
        !Main.Sink->pictureSize(Width, Height) || Main.PictureSize == QSize(Width, Height))
        return;
    Main.PictureSize = QSize(Width, Height);
    const QSize Before(Engine.Settings.VideoWidth, Engine.Settings.VideoHeight);
    // Reads the size from the main renderer's first input pin; the layout is redone only when the
    // engine's video size actually changed.
    Engine.ReadVideoSize(Engine.FindPinByDirection(Main.Renderer, PinDirection::Input, 0));
    if (QSize(Engine.Settings.VideoWidth, Engine.Settings.VideoHeight) != Before)
        UpdateDisplayLayout();
}

void TDisplays::Poll()
{
    // Renderers of a graph that is gone are let go.
    if (!Engine.FilterGraph &&
        std::any_of(Records.begin(), Records.end(), [](const TDisplayRecord& R) { return bool(R.Renderer); }))
        DetachAll();
    TakePictureSize();
    // An embedded form is laid out again only when its size no longer matches the panel minus the
    // border. Auto-sizing windows drive the panel themselves and are skipped.
    for (int Index = 0; Index < dr_Count; ++Index) {
        TDisplayRecord& Record = Records[std::size_t(Index)];
        if (!FollowsPanel(Record))
            continue;
        QWidget* P = Panel();
        const int Border = Clamp(Options.BorderAllowance, 0);
        if (P && !AutoSizes(*Record.Window) &&
            Record.Form->size() != QSize(Clamp(P->width() - Border, 0), Clamp(P->height() - Border, 0)))
            LayoutDisplay(Index);
    }
}

// --- input ------------------------------------------------------------------------------------

bool TDisplays::Movable(const TVideoWindow& Window) const
{
    // Only free-standing windows with mouse moving on are dragged; a drag takes the mouse instead
    // of raising events.
    return Window.Flag(vw_MouseMovesWindow) && !Window.Flag(vw_FullScreen) && !Window.Flag(vw_Embedded);
}

bool TDisplays::TranslatePoint(TDisplayForm* Form, QPoint Pos, QPoint& Out) const
{
    // With translation off, every point is accepted unchanged.
    if (!Options.TranslateMouseCoordinates) {
        Out = Pos;
        return true;
    }
    // Only the picture counts: the bands around it are no video pixels.
    return FormToVideo(Form->VideoRect(), Pos, Engine.Settings.VideoWidth, Engine.Settings.VideoHeight, Out);
}

void TDisplays::MouseDown(TDisplayForm* Form, Qt::MouseButton Button, Qt::KeyboardModifiers Mods, QPoint Pos,
                          QPoint Global)
{
    TOrvex* Component = Engine.Owner;
    TVideoWindow* Window = Form ? Records[std::size_t(Form->Record())].Window : nullptr;
    if (!Component)
        return;
    // Outside a graph that shows video, or on a form with no window, the event goes out with
    // window -1 and raw form coordinates.
    if (!Window || !GraphShowsVideo()) {
        Component->Raise(Component->OnMouseDown, -1, Button, Mods, Pos.x(), Pos.y());
        return;
    }
    if (Movable(*Window)) {
        // Starts a drag one pixel up and left of the press; MouseMove moves the form by the
        // pointer's travel from this point.
        Window->DragPoint = Global - QPoint(1, 1);
        return;
    }
    QPoint At;
    // Untranslated press coordinates are reported one pixel up and left of the form position.
    if (!Options.TranslateMouseCoordinates)
        At = Pos - QPoint(1, 1);
    else if (!TranslatePoint(Form, Pos, At))
        return;
    Component->Raise(Component->OnMouseDown, Window->Number(), Button, Mods, At.x(), At.y());
}

void TDisplays::MouseUp(TDisplayForm* Form, Qt::MouseButton Button, Qt::KeyboardModifiers Mods, QPoint Pos)
{
    TOrvex* Component = Engine.Owner;
    TVideoWindow* Window = Form ? Records[std::size_t(Form->Record())].Window : nullptr;
    if (!Component)
        return;
    if (!Window || !GraphShowsVideo()) {
        Component->Raise(Component->OnMouseUp, -1, Button, Mods, Pos.x(), Pos.y());
        return;
    }
    if (Movable(*Window)) {
        // Releasing the button ends the drag.
        Window->DragPoint = QPoint(-1, -1);
        return;
    }
    QPoint At;
    if (!TranslatePoint(Form, Pos, At))
        return;
    Component->Raise(Component->OnMouseUp, Window->Number(), Button, Mods, At.x(), At.y());
}

void TDisplays::MouseMove(TDisplayForm* Form, Qt::KeyboardModifiers Mods, QPoint Pos, QPoint Global)
{
    TOrvex* Component = Engine.Owner;
    TVideoWindow* Window = Form ? Records[std::size_t(Form->Record())].Window : nullptr;
    if (!Component)
        return;
    if (!Window || !GraphShowsVideo()) {
        Component->Raise(Component->OnMouseMove, -1, Mods, Pos.x(), Pos.y());
        return;
    }
    if (Movable(*Window)) {
        // A DragPoint x of -1 means no drag is in progress.
        if (Window->DragPoint.x() == -1)
            return;
        // The form moves by the pointer's travel since the last event, and DragPoint is then
        // updated so the next move adds only the new travel. E.g. form at (100,100), DragPoint
        // (500,300), pointer at (510,305): the form moves to (110,105).
        const QPoint Moved = Form->pos() + (Global - Window->DragPoint);
        Form->move(Moved);
        TDisplayRecord& Record = Records[std::size_t(Form->Record())];
        Record.Placed.moveTopLeft(Moved);
        QRect Monitor;
        // Stored relative to the window's monitor when it has one, matching LayoutDisplay, which
        // adds the monitor's origin back.
        const QPoint Stored =
            MonitorRect(Window->Get(vw_Monitor), Monitor) ? Moved - Monitor.topLeft() : Moved;
        // Stored quietly: the form is already where the settings say.
        auto Change = std::move(Window->OnChange);
        Window->Set(vw_Left, Stored.x());
        Window->Set(vw_Top, Stored.y());
        // The handler is put back once the position is stored, so later changes relayout again.
        Window->OnChange = std::move(Change);
        Window->DragPoint = Global;
        return;
    }
    QPoint At;
    if (!TranslatePoint(Form, Pos, At))
        return;
    Component->Raise(Component->OnMouseMove, Window->Number(), Mods, At.x(), At.y());
}

void TDisplays::Click(TDisplayForm*)
{
    // Raised for any form, with or without a window.
    if (TOrvex* Component = Engine.Owner)
        Component->Raise(Component->OnClick);
}

void TDisplays::DblClick(TDisplayForm*)
{
    if (TOrvex* Component = Engine.Owner)
        Component->Raise(Component->OnDblClick);
}

void TDisplays::KeyTyped(TDisplayForm* Form, int Key)
{
    // The typed character is kept until release, where KeyReleased reports it.
    if (TVideoWindow* Window = Records[std::size_t(Form->Record())].Window)
        Window->LastKey = Key;
}

void TDisplays::KeyReleased(TDisplayForm* Form, int PhysicalKey, Qt::KeyboardModifiers Mods)
{
    TVideoWindow* Window = Records[std::size_t(Form->Record())].Window;
    TOrvex* Component = Engine.Owner;
    if (!Window || !Component)
        return;
    int Key = Window->LastKey;
    // The component's handler takes a byte: a character beyond Latin-1 reaches it as 0, and only a
    // change it makes replaces the key.
    const char Typed = Key > 0 && Key < 256 ? char(Key) : '\0';
    char Changed = Typed;
    // Changed is passed by reference so the component's handler can replace the key; the result
    // feeds the displays' own event.
    Component->Raise(Component->OnKeyPress, Window->Number(), Changed, PhysicalKey, Mods);
    if (Changed != Typed)
        Key = static_cast<unsigned char>(Changed);
    Component->Raise(Events.OnKeyPress, Window->Number(), Key, PhysicalKey, Mods);
    // Escape (27) ends full screen after both handlers have seen the key.
    if (Key == 27)
        Window->SetFlag(vw_FullScreen, false);
}

// --- the engine's renderer steps --------------------------------------------------------------

void TDisplaysDeleter::operator()(TDisplays* Displays) const
{
    // Deleting here, where TDisplays is a complete type, lets the engine hold Displays_ with only
    // a forward declaration.
    delete Displays;
}

TDisplays& TOrvexEngine::Displays()
{
    // Created on first use, so the engine builds no displays until something needs them.
    if (!Displays_)
        Displays_.reset(new TDisplays(*this));
    return *Displays_;
}

bool TOrvexEngine::InsertNullRenderer(TPinRef& PinVar)
{
    // A null renderer never holds the graph's start back: a branch whose
    // stream is held (a held start) may bring it nothing for a long time.
    std::string Error;
    TFilterRef Renderer =
        FilterGraph ? FilterGraph->addFilter(media::GuidToText(media::CLSID_NullRenderer),
                                             RandomName("Null Renderer"), {{"async", "false"}}, &Error)
                    : nullptr;
    // The filter is removed again when it has no free input or the connection fails, so a failed
    // insert leaves the graph's filters as before.
    const TPinRef Input = Renderer ? FirstFreePin(Renderer, PinDirection::Input) : nullptr;
    if (!Input || !ConnectPins(PinVar, Input)) {
        if (Renderer)
            FilterGraph->removeFilter(Renderer);
        return false;
    }
    // Clearing the caller's pin marks it as used up.
    PinVar.reset();
    return true;
}

bool TOrvexEngine::InsertOverlayMixer(TPinRef& Pin)
{
    (void)Pin;
    // The colour key is drawn by an overlay (Xv) sink; where there is no Xv
    // port nothing can key the picture.
    std::string Error;
    auto Probe = media::VideoSink::create(media::VideoSinkKind::XVideo, &Error);
    if (!Probe || !Probe->probe(&Error) || !Probe->colorKey()) {
        Report(
            true, sev_Error,
            "window transparency failed, try FrameGrabber = fg_Disabled or FrameGrabber = fg_CaptureStream",
            e_window_transparency_failed);
        // ColorKeyOverlay_ tells InsertVideoDisplay whether to skip its second, unmixed attempt,
        // and tells ApplyColorKey whether keying is possible.
        ColorKeyOverlay_ = false;
        return false;
    }
    ColorKeyOverlay_ = true;
    return true;
}

bool TOrvexEngine::InsertVideoPortOverlay()
{
    // No capture device here has a video port.
    HasVideoPort = false;
    return false;
}

bool TOrvexEngine::InstallDisplay(TPinRef Pin, bool AllowMixing)
{
    // Connects Pin to the display. For an MPEG stream without a frame grabber, a frame-notify
    // grabber goes in first. Then comes a null renderer when no renderer is chosen, otherwise one
    // renderer, or two behind an infinite tee for dual display.
    Trace("installing display");
    if (Pin)
        Trace("installing display/2");
    TDisplays& D = Displays();
    // Done logs each failure once, so every early return reports the same message.
    const auto Done = [&](bool Ok) {
        if (!Ok)
            Report(true, sev_LogOnly, "installing display done", e_failed);
        return Ok;
    };
    if (!Pin || !FilterGraph)
        return Done(false);
    const int Kind = D.ChooseRenderer();
    if (IsMPEGStream && !OwnFilter(slot_FrameGrabber).Filter &&
        !InsertGrabber(Pin, GRB_Notify, nullptr, slot_FrameNotify, fgf_Default))
        return Done(false);
    if (Kind == vr_None) {
        Trace("installing display/3");
        return Done(InsertNullRenderer(Pin));
    }
    TFilterRef Tee;
    if (D.CheckDualDisplay()) {
        Trace("installing display/3");
        Trace("installing display/4");
        Tee = FilterGraph->addFilter(media::CLSID_InfTee, RandomName("Inf Tee 2nd rnd"));
        TPinRef TeeIn = Tee ? FindPinByDirection(Tee, PinDirection::Input, 0) : nullptr;
        if (!TeeIn || !ConnectPins(Pin, TeeIn)) {
            if (Tee)
                FilterGraph->removeFilter(Tee);
            return Done(false);
        }
        Trace("installing display/5");
        // The main renderer connects to the tee's first free output; the second renderer takes the
        // next one.
        Pin = FirstFreePin(Tee, PinDirection::Output);
        if (!Pin)
            return Done(false);
    } else if (D.Windows[0].Flag(vw_Active) && D.Windows[1].Flag(vw_Active) && D.Options.ColorKeyEnabled) {
        return Done(false); // reported by the dual display check
    }
    Trace("IVR add rend");
    TPinRef Input;
    // Fail removes the main renderer only when RendererAdded says this call added it, clears its
    // slot and detaches the main record.
    const auto Fail = [&] {
        if (RendererSlots[0] && RendererAdded[0])
            FilterGraph->removeFilter(RendererSlots[0]);
        RendererSlots[0].reset();
        RendererAdded[0] = false;
        D.DetachDisplay(dr_Main);
        return Done(false);
    };
    if (!AddRendererGetInput(RandomName("rndr"), RendererSlots[0], RendererAdded[0], AllowMixing, Input) ||
        !ConnectPins(Pin, Input))
        return Fail();
    Trace("IVR cx ok");
    if (Tee) {
        TPinRef Second = FirstFreePin(Tee, PinDirection::Output);
        TPinRef SecondIn;
        if (!Second ||
            !AddRendererGetInput(RandomName("rndr"), RendererSlots[1], RendererAdded[1], AllowMixing,
                                 SecondIn) ||
            !ConnectPins(Second, SecondIn)) {
            // A failed second branch is undone the same way, and then the main branch as well.
            if (RendererSlots[1] && RendererAdded[1])
                FilterGraph->removeFilter(RendererSlots[1]);
            RendererSlots[1].reset();
            RendererAdded[1] = false;
            D.DetachDisplay(dr_Second);
            return Fail();
        }
    }
    return Done(true);
}

bool TOrvexEngine::InsertVideoDisplay(TPinRef Pin)
{
    TDisplays& D = Displays();
    // Reset on each build so an earlier build's keying does not carry over; InsertOverlayMixer
    // sets it again.
    ColorKeyOverlay_ = false;
    if (D.Options.ColorKeyEnabled) {
        Trace("ck enabled");
        Trace("ck: insert ov");
        // Without an overlay that can key the picture, a colour-keyed display is not built at all.
        if (!InsertOverlayMixer(Pin))
            return false;
    }
    // What the graph held before, so a failed try can be taken out again
    // and the second one start from the same pin.
    TSaveFilterState Saved;
    if (FilterGraph)
        Saved.Record(*FilterGraph, Pin);
    if (InstallDisplay(Pin, true))
        return true;
    // The first attempt's records are detached before the graph is restored.
    D.DetachAll();
    if (FilterGraph)
        if (TPinRef Restored = Saved.Restore(*FilterGraph))
            Pin = Restored;
    // Both renderer slots are cleared so the second attempt starts with nothing marked as added.
    for (int Index = 0; Index < 2; ++Index) {
        RendererSlots[std::size_t(Index)].reset();
        RendererAdded[std::size_t(Index)] = false;
    }
    // The unmixed attempt is skipped when the colour-key overlay is on.
    if (!ColorKeyOverlay_ && InstallDisplay(Pin, false)) {
        Trace("GRAPH RESTORED...");
        return true;
    }
    D.DetachAll();
    Report(true, sev_LogOnly, "insert video renderer", e_failed);
    Report(true, sev_LogOnly, "insert video display", e_failed);
    return false;
}

void TOrvexEngine::ApplyColorKey()
{
    TDisplays& D = Displays();
    const bool Keyed = D.Options.ColorKeyEnabled && ColorKeyOverlay_;
    // A window keyed by an earlier build has a sink now that draws every
    // pixel itself.
    for (int Index = 0; Index < dr_Count; ++Index) {
        TDisplayRecord& Record = D.Records[std::size_t(Index)];
        // A window that an earlier build painted with the key has its background cleared. The main
        // window is the exception when keying stays on.
        if (Record.KeyPainted && (!Keyed || Index != dr_Main)) {
            if (Record.RendererWindow)
                media::PaintColorKeyBackground(QtXDisplay(), std::uintptr_t(Record.RendererWindow->winId()),
                                               std::nullopt);
            Record.KeyPainted = false;
        }
    }
    if (!Keyed)
        return;
    TDisplayRecord& Main = D.Records[dr_Main];
    // The stored key is in the component's colour order (red in the low
    // byte); the sink and the X server take 0xRRGGBB.
    const std::uint32_t Low = D.Options.ColorKeyLow & 0xFFFFFF;
    // Swaps the outer bytes: a stored 0x0000FF, red in the low byte, becomes 0xFF0000.
    const std::uint32_t Rgb = ((Low & 0xFF) << 16) | (Low & 0xFF00) | (Low >> 16);
    const bool Set = Main.Sink && Main.Sink->setColorKey(Rgb);
    const auto Read = Main.Sink ? Main.Sink->colorKey() : std::nullopt;
    // The sink shows its picture only where its window holds the key and
    // paints no key itself: the window's background is the key.
    Main.KeyPainted =
        Set && Read && *Read == Rgb && Main.RendererWindow &&
        media::PaintColorKeyBackground(QtXDisplay(), std::uintptr_t(Main.RendererWindow->winId()), Rgb);
    if (Main.KeyPainted) {
        // The application hears it through the component's published event
        // (the displays' own slot serves the surface's tests).
        if (Owner) {
            Owner->Raise(Owner->OnColorKeyChange, Low);
            Owner->Raise(D.Events.OnColorKeyChange, Low);
        }
        return;
    }
    // Any other outcome leaves the key unpainted and only warns.
    Report(true, sev_Warning, "cannot use color key", w_cannot_use_color_key);
}

void TOrvexEngine::AttachDisplays()
{
    TDisplays& D = Displays();
    // AttachRenderers marks records attached, which AssignDisplays needs; the colour key is
    // applied before the displays are assigned and shown.
    D.AttachRenderers();
    ApplyColorKey();
    D.AssignDisplays();
    D.ShowHideDisplays();
}

void TOrvexEngine::DetachDisplays()
{
    if (Displays_)
        Displays_->DetachAll();
    // Also forgets the overlay, so nothing later treats the displays as keyed.
    ColorKeyOverlay_ = false;
}

bool TOrvexEngine::BuildDisplayOnlyGraph()
{
    Trace("bnvvg");
    // The audio rendering option is saved here and restored by Finish on every exit path.
    const bool AudioRendering = Build.AudioDeviceRendering;
    const auto Finish = [&](bool Ok) {
        Build.AudioDeviceRendering = AudioRendering;
        return Ok;
    };
    if (Report(SelectedVideoDevice() < 0, sev_Error, "no video device selected", e_failed))
        return Finish(false);
    // Builds the base graph for the selected video device; only the display is added to it here.
    if (!CheckBuildOptions(false) || !BuildBaseGraph())
        return Finish(false);
    if (!VideoSourceFilter || !VideoSourcePin)
        return Finish(true); // nothing to show (the device has no separate picture)
    // A graph that cannot show or start lets its device go again.
    const auto Abandon = [&] {
        DetachDisplays();
        ClearGraph(false);
        return Finish(false);
    };
    if (!InsertVideoDisplay(VideoSourcePin))
        return Abandon();
    AttachDisplays();
    // A graph whose state cannot be changed is torn down like one that cannot show.
    if (!ChangeGraphState(2))
        return Abandon();
    return Finish(true);
}

void TOrvexEngine::EnsureGraphWindow()
{
    // A component without a parent shows its free-standing windows over the
    // hidden global window.
    if (!DisplayParent)
        DisplayParent = (Owner && Owner->parentWidget()) ? Owner->parentWidget() : GlobalParentWindow();
}

void TOrvexEngine::RefreshDisplayWindows()
{
    // The displays are polled only once they exist, so polling never creates them.
    if (Displays_)
        Displays_->Poll();
}

} // namespace quorvid::orvex
