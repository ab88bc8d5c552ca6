/*
 * A QFrame that owns a TOrvexEngine and passes it what the widget sees. The constructor makes and
 * starts the engine and wires the player's end-of-stream and buffering callbacks to this
 * component's handlers; the destructor stops the engine before releasing it. Created_ is true only
 * between those two points, so painting, graph notifications and parent changes that arrive during
 * construction or teardown leave the engine alone. Mouse input becomes raised handler calls, and
 * the remaining members forward properties and calls to the engine.
 */
#include "orvex/Orvex.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

#include "orvex/OrvexEngine.h"
#include "orvex/WindowHelpers.h"
#include "orvex/devices/DeviceLists.h"
#include "orvex/log/ProcessLog.h"
#include "orvex/runtime/Startup.h"

namespace quorvid::orvex {

// --- construction and destruction ---------------------------------------------

TOrvex::TOrvex(QWidget* Parent) : QFrame(Parent)
{
    Created_ = false;
    Engine_ = std::make_unique<TOrvexEngine>(this);
    // The player's graph events reach this component's handlers (task 4,
    // GUI thread); Raise does nothing while a handler is unassigned.
    Engine_->RaisePlayerEndOfStream = [this] { Raise(OnPlayerEndOfStream); };
    Engine_->RaisePlayerBufferingData = [this](bool Buffering) { Raise(OnPlayerBufferingData, Buffering); };
    Engine_->StartEngine();
    // Taller than wide until the form lays it out.
    setLineWidth(0);
    resize(240, 320);
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    Created_ = true;
}

TOrvex::~TOrvex()
{
    // Cleared before StopEngine, so a paint or graph notification delivered while the engine stops
    // is not handed to it.
    Created_ = false;
    // The engine stops its runtime and its graph (joining the streaming
    // threads) before the handlers below and the font go.
    Engine_->StopEngine();
    Engine_.reset();
}

// --- painting -------------------------------------------------------------------

void TOrvex::paintEvent(QPaintEvent* Event)
{
    if (!Created_ || !Engine_)
        return;
    // Nothing is painted over a running graph.
    if (Engine_->GraphState.load() == 2)
        return;
    const QImage& Logo = Engine_->Logo;
    // Without a logo to show, the panel paints as a plain QFrame.
    if (!Engine_->Settings.LogoDisplayed || Logo.isNull()) {
        QFrame::paintEvent(Event);
        return;
    }
    QPainter Painter(this);
    switch (Engine_->Settings.LogoLayout) {
    case lg_Centered: {
        // Qt allows only one active painter on a widget, so this one ends while QFrame draws the
        // frame and begins again for the logo.
        Painter.end();
        QFrame::paintEvent(Event);
        Painter.begin(this);
        // The offset is clamped at 0: a 300-pixel-wide logo in a 240-pixel panel gives (240 - 300)
        // / 2 = -30, so it is drawn from x 0 and its right part is cut off.
        const int X = std::max(0, (width() - Logo.width()) / 2);
        const int Y = std::max(0, (height() - Logo.height()) / 2);
        Painter.drawImage(X, Y, Logo);
        break;
    }
    case lg_Repeated:
        // Tiles start at the top-left corner; a non-null image has a positive size, so both loops
        // always advance. This layout and the stretched one draw no frame.
        for (int Y = 0; Y < height(); Y += Logo.height())
            for (int X = 0; X < width(); X += Logo.width())
                Painter.drawImage(X, Y, Logo);
        break;
    default:
        // Any other layout scales the logo to fill the whole panel.
        Painter.drawImage(rect(), Logo);
        break;
    }
}

void TOrvex::UpdateBackgroundErasing()
{
    // While a graph shows video in the panel its background is not erased.
    setAttribute(Qt::WA_OpaquePaintEvent, Engine_ && Engine_->GraphState.load() != 0);
}

bool TOrvex::event(QEvent* Event)
{
    const int NotifyType = GraphNotifyEventType();
    // A type of 0 means no notification type is known, so no event can match. A matching event is
    // consumed here and never reaches QFrame.
    if (NotifyType != 0 && Event->type() == static_cast<QEvent::Type>(NotifyType)) {
        if (Created_ && Engine_)
            Engine_->ProcessGraphEvents();
        // Runs even when the engine is skipped, so the opaque-paint flag follows the graph state
        // after each notification.
        UpdateBackgroundErasing();
        return true;
    }
    switch (Event->type()) {
    case QEvent::ParentAboutToChange:
        ParentAboutToChange();
        break;
    case QEvent::ParentChange:
        ParentChanged();
        break;
    default:
        break;
    }
    return QFrame::event(Event);
}

void TOrvex::ParentAboutToChange()
{
    // The display windows come off their parent first; they follow the
    // component to its new one.
}

void TOrvex::ParentChanged()
{
    // Without a parent of its own the component's displays live in the
    // hidden global window, so a graph always has a window to show video in.
    if (!Created_ || !Engine_ || Engine_->Destroying.load())
        return;
    Engine_->DisplayParent = parentWidget() ? parentWidget() : GlobalParentWindow();
}

// --- mouse -----------------------------------------------------------------------

void TOrvex::mousePressEvent(QMouseEvent* Event)
{
    PressedInside_ = true;
    const QPoint At = Event->position().toPoint();
    Raise(OnMouseDown, 0, Event->button(), Event->modifiers(), At.x(), At.y());
}

void TOrvex::mouseReleaseEvent(QMouseEvent* Event)
{
    const QPoint At = Event->position().toPoint();
    Raise(OnMouseUp, 0, Event->button(), Event->modifiers(), At.x(), At.y());
    // Qt sends the release to the widget that got the press even when the pointer has left it. A
    // press inside followed by a release outside therefore raises OnMouseUp but no OnClick.
    if (PressedInside_ && rect().contains(At))
        Raise(OnClick);
    PressedInside_ = false;
}

void TOrvex::mouseMoveEvent(QMouseEvent* Event)
{
    const QPoint At = Event->position().toPoint();
    Raise(OnMouseMove, 0, Event->modifiers(), At.x(), At.y());
}

void TOrvex::mouseDoubleClickEvent(QMouseEvent* Event)
{
    (void)Event;
    // Overriding this keeps the second press of a double click from being handled as a press, so
    // it raises no OnMouseDown and does not set PressedInside_. The release that follows raises
    // OnMouseUp without OnClick.
    Raise(OnDblClick);
}

// --- object references ---------------------------------------------------------------

QFont TOrvex::TextOverlay_Font() const
{
    return Engine_->Overlay.Current()->TextFont;
}
QColor TOrvex::TextOverlay_FontColor() const
{
    return Engine_->Overlay.Current()->TextFontColor;
}
void TOrvex::SetTextOverlay_Font(const QFont& Font, const QColor& Color)
{
    Engine_->Overlay.Update([&](TOverlaySettings& S) {
        S.TextFont = Font;
        S.TextFontColor = Color;
    });
}
void TOrvex::SetShapeOverlay(QWidget* ShapeWidget, const TShapeOverlay& NewShape)
{
    // A given shape widget is hidden before the shape is stored; a null widget is allowed.
    if (ShapeWidget)
        ShapeWidget->hide();
    Engine_->Overlay.Update([&](TOverlaySettings& S) { S.Shape = NewShape; });
}
void TOrvex::ClearShapeOverlay()
{
    Engine_->Overlay.Update([](TOverlaySettings& S) { S.Shape.reset(); });
}
void TOrvex::SetCustomText(int Index, const std::string& Text)
{
    Engine_->SetCustomText(Index, Text);
}
QSlider* TOrvex::PlayerTrackBar() const
{
    return Engine_->Surface.PlayerTrackBar.data();
}
void TOrvex::SetPlayerTrackBar(QSlider* TrackBar)
{
    Engine_->Surface.PlayerTrackBar = TrackBar;
}
QObject* TOrvex::PropertyPageSaver() const
{
    return Engine_->Surface.PropertyPageSaver.data();
}
void TOrvex::SetPropertyPageSaver(QObject* Saver)
{
    // Only an object whose class name starts with "TPropertyPageSaver" is kept; any other object,
    // or null, clears the saver held before.
    const bool Fits =
        Saver && QString::fromLatin1(Saver->metaObject()->className()).startsWith("TPropertyPageSaver");
    Engine_->Surface.PropertyPageSaver = Fits ? Saver : nullptr;
}
void TOrvex::SetLogo(const QImage& Picture)
{
    Engine_->Logo = Picture;
    // The panel is repainted only while the logo is displayed; otherwise the picture is just
    // stored.
    if (Engine_->Settings.LogoDisplayed)
        update();
}

// --- user filters -----------------------------------------------------------------------

bool TOrvex::ThirdPartyFilter_ClearList(int Location)
{
    return Engine_->ThirdPartyFilter_ClearList(Location);
}
bool TOrvex::ThirdPartyFilter_AddToList(int Location, int Index, const std::string& Factory,
                                        const std::string& DisplayName)
{
    return Engine_->ThirdPartyFilter_AddToList(Location, Index, Factory, DisplayName, false);
}

// --- methods ------------------------------------------------------------------------------

bool TOrvex::LoadWMVCore()
{
    return Engine_->LoadWMVCore();
}

int TOrvex::FindVideoDevice(const std::string& Name) const
{
    const auto List = VideoCaptureDevices();
    // -1 when no device list can be had; otherwise the result comes from matching Name against the
    // list's names text.
    return List ? TOrvexEngine::FindIndexByPattern(List->NamesText(), Name) : -1;
}

int TOrvex::FindAudioDevice(const std::string& Name) const
{
    const auto List = AudioCaptureDevices();
    return List ? TOrvexEngine::FindIndexByPattern(List->NamesText(), Name) : -1;
}

std::string TOrvex::VideoInputs()
{
    std::string Text;
    Engine_->BuildVideoInputsList(Text);
    return Text;
}

} // namespace quorvid::orvex
