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
    if (!Engine_->Settings.LogoDisplayed || Logo.isNull()) {
        QFrame::paintEvent(Event);
        return;
    }
    QPainter Painter(this);
    switch (Engine_->Settings.LogoLayout) {
    case lg_Centered: {
        Painter.end();
        QFrame::paintEvent(Event);
        Painter.begin(this);
        const int X = std::max(0, (width() - Logo.width()) / 2);
        const int Y = std::max(0, (height() - Logo.height()) / 2);
        Painter.drawImage(X, Y, Logo);
        break;
    }
    case lg_Repeated:
        for (int Y = 0; Y < height(); Y += Logo.height())
            for (int X = 0; X < width(); X += Logo.width())
                Painter.drawImage(X, Y, Logo);
        break;
    default:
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
    if (NotifyType != 0 && Event->type() == static_cast<QEvent::Type>(NotifyType)) {
        if (Created_ && Engine_)
            Engine_->ProcessGraphEvents();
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
    Raise(OnDblClick);
}

// --- identity ----------------------------------------------------------------------

int TOrvex::UniqueID() const
{
    return Engine_->UniqueID();
}

std::string TOrvex::Version() const
{
    return kOrvexVersion;
}

// --- sources and files --------------------------------------------------------------

namespace {
bool InRange(int Value, int Low, int High)
{
    return Value >= Low && Value <= High;
}
} // namespace

int TOrvex::VideoSource() const
{
    return Engine_->Settings.VideoSource;
}
void TOrvex::SetVideoSource(int Value)
{
    if (InRange(Value, vs_VideoCaptureDevice, vs_ExternalSource))
        Engine_->Settings.VideoSource = Value;
}
std::string TOrvex::VideoSource_FileOrURL() const
{
    return Engine_->Settings.VideoSource_FileOrURL;
}
void TOrvex::SetVideoSource_FileOrURL(const std::string& Value)
{
    Engine_->Settings.VideoSource_FileOrURL = Value;
}
int TOrvex::VideoDevice() const
{
    return Engine_->Settings.VideoDevice;
}
void TOrvex::SetVideoDevice(int Value)
{
    Engine_->Settings.VideoDevice = Value;
}
int TOrvex::AudioDevice() const
{
    return Engine_->Settings.AudioDevice;
}
void TOrvex::SetAudioDevice(int Value)
{
    Engine_->Settings.AudioDevice = Value;
}
bool TOrvex::AudioRecording() const
{
    return Engine_->Settings.AudioRecording;
}
void TOrvex::SetAudioRecording(bool Value)
{
    Engine_->Settings.AudioRecording = Value;
}
bool TOrvex::AudioDeviceRendering() const
{
    return Engine_->Settings.AudioDeviceRendering;
}
void TOrvex::SetAudioDeviceRendering(bool Value)
{
    Engine_->Settings.AudioDeviceRendering = Value;
}
int TOrvex::AudioFormat() const
{
    return Engine_->Settings.AudioFormat;
}
void TOrvex::SetAudioFormat(int Value)
{
    if (InRange(Value, 0, 28))
        Engine_->Settings.AudioFormat = Value;
}
std::string TOrvex::StoragePath() const
{
    return Engine_->Settings.StoragePath;
}
void TOrvex::SetStoragePath(const std::string& Value)
{
    Engine_->Settings.StoragePath = Value;
}
int TOrvex::AutoFileName() const
{
    return Engine_->Settings.AutoFileName;
}
void TOrvex::SetAutoFileName(int Value)
{
    if (InRange(Value, fn_Sequential, fn_DateTime))
        Engine_->Settings.AutoFileName = Value;
}
std::string TOrvex::AutoFilePrefix() const
{
    return Engine_->Settings.AutoFilePrefix;
}
void TOrvex::SetAutoFilePrefix(const std::string& Value)
{
    // The magic text switches the process log on and is not kept.
    if (SwitchLogOnIfMagic(Value))
        return;
    Engine_->Settings.AutoFilePrefix = Value;
}
int TOrvex::RecordingMethod() const
{
    return Engine_->Settings.RecordingMethod;
}
void TOrvex::SetRecordingMethod(int Value)
{
    if (InRange(Value, rm_AVI, rm_Stream))
        Engine_->Settings.RecordingMethod = Value;
}
bool TOrvex::HoldRecording() const
{
    return Engine_->Settings.HoldRecording;
}
void TOrvex::SetHoldRecording(bool Value)
{
    Engine_->Settings.HoldRecording = Value;
}
bool TOrvex::RecordingOnMotion_Enabled() const
{
    return Engine_->Settings.RecordingOnMotion_Enabled;
}
void TOrvex::SetRecordingOnMotion_Enabled(bool Value)
{
    Engine_->Settings.RecordingOnMotion_Enabled = Value;
}
bool TOrvex::StoreDeviceSettingsInRegistry() const
{
    return Engine_->Settings.StoreDeviceSettingsInRegistry;
}
void TOrvex::SetStoreDeviceSettingsInRegistry(bool Value)
{
    Engine_->Settings.StoreDeviceSettingsInRegistry = Value;
}
double TOrvex::FrameRate() const
{
    return Engine_->Settings.FrameRate / 100.0;
}
void TOrvex::SetFrameRate(double Value)
{
    if (!std::isfinite(Value) || std::fabs(Value) > 1e6)
        return;
    Engine_->Settings.FrameRate = static_cast<int>(std::lround(Value * 100.0));
    Engine_->Report(Engine_->IsDVDevice(), sev_Warning, "does not apply to DV", w_does_not_apply_to_dv);
}
int TOrvex::VideoSize() const
{
    return Engine_->Settings.VideoSize;
}
void TOrvex::SetVideoSize(int Value)
{
    const int Count = static_cast<int>(Engine_->SizeList().size());
    if (Value >= 0 && (Count == 0 || Value < Count))
        Engine_->Settings.VideoSize = Value;
}
int TOrvex::VideoSubtype() const
{
    return Engine_->Settings.VideoSubtype;
}
void TOrvex::SetVideoSubtype(int Value)
{
    const int Count = static_cast<int>(Engine_->SubtypeList().size());
    if (Value >= 0 && (Count == 0 || Value < Count))
        Engine_->Settings.VideoSubtype = Value;
}
int TOrvex::VideoWidth() const
{
    return Engine_->Settings.VideoWidth;
}
int TOrvex::VideoHeight() const
{
    return Engine_->Settings.VideoHeight;
}
std::string TOrvex::VideoSizes() const
{
    return Engine_->VideoSizesText();
}
std::string TOrvex::VideoSubtypes() const
{
    return Engine_->VideoSubtypesText();
}

// --- frame grabber and captures ------------------------------------------------------

int TOrvex::FrameGrabber() const
{
    return Engine_->Settings.FrameGrabber;
}
void TOrvex::SetFrameGrabber(int Value)
{
    if (InRange(Value, fg_BothStreams, fg_Disabled))
        Engine_->Settings.FrameGrabber = Value;
}
int TOrvex::FrameGrabberRGBFormat() const
{
    return Engine_->Settings.FrameGrabberRGBFormat;
}
void TOrvex::SetFrameGrabberRGBFormat(int Value)
{
    if (InRange(Value, fgf_Default, fgf_RGB8))
        Engine_->Settings.FrameGrabberRGBFormat = Value;
}
bool TOrvex::FrameCaptureWithoutOverlay() const
{
    return Engine_->Settings.FrameCaptureWithoutOverlay;
}
void TOrvex::SetFrameCaptureWithoutOverlay(bool Value)
{
    Engine_->Settings.FrameCaptureWithoutOverlay = Value;
}
int TOrvex::FrameCaptureZoomSize() const
{
    return Engine_->Settings.FrameCaptureZoomSize;
}
void TOrvex::SetFrameCaptureZoomSize(int Value)
{
    Engine_->Settings.FrameCaptureZoomSize = Value;
}
bool TOrvex::BurstMode() const
{
    return Engine_->BurstMode();
}
void TOrvex::SetBurstMode(bool Value)
{
    Engine_->SetBurstMode(Value);
}
int TOrvex::BurstCount() const
{
    return Engine_->Settings.BurstCount;
}
void TOrvex::SetBurstCount(int Value)
{
    if (Value >= 0)
        Engine_->Settings.BurstCount = Value;
}
int TOrvex::BurstInterval() const
{
    return Engine_->Settings.BurstInterval;
}
void TOrvex::SetBurstInterval(int Value)
{
    if (Value >= 0)
        Engine_->Settings.BurstInterval = Value;
}
int TOrvex::BurstType() const
{
    return Engine_->Settings.BurstType;
}
void TOrvex::SetBurstType(int Value)
{
    if (InRange(Value, fc_TBitmap, fc_JpegFile))
        Engine_->Settings.BurstType = Value;
}
int TOrvex::JPEGQuality() const
{
    return Engine_->Settings.JPEGQuality;
}
void TOrvex::SetJPEGQuality(int Value)
{
    if (InRange(Value, 1, 100))
        Engine_->Settings.JPEGQuality = Value;
}
int TOrvex::JPEGPerformance() const
{
    return Engine_->Settings.JPEGPerformance;
}
void TOrvex::SetJPEGPerformance(int Value)
{
    if (InRange(Value, jpBestQuality, jpBestSpeed))
        Engine_->Settings.JPEGPerformance = Value;
}
bool TOrvex::JPEGProgressiveDisplay() const
{
    return Engine_->Settings.JPEGProgressiveDisplay;
}
void TOrvex::SetJPEGProgressiveDisplay(bool Value)
{
    Engine_->Settings.JPEGProgressiveDisplay = Value;
}
int TOrvex::SampleCapture_Video() const
{
    return Engine_->Settings.SampleCapture_Video;
}
void TOrvex::SetSampleCapture_Video(int Value)
{
    if (InRange(Value, sc_Disabled, sc_AfterCompression))
        Engine_->Settings.SampleCapture_Video = Value;
}
int TOrvex::SampleCapture_Audio() const
{
    return Engine_->Settings.SampleCapture_Audio;
}
void TOrvex::SetSampleCapture_Audio(int Value)
{
    if (InRange(Value, sc_Disabled, sc_AfterCompression))
        Engine_->Settings.SampleCapture_Audio = Value;
}
bool TOrvex::SampleCaptureAsyncEvent() const
{
    return Engine_->Settings.SampleCaptureAsyncEvent;
}
void TOrvex::SetSampleCaptureAsyncEvent(bool Value)
{
    Engine_->Settings.SampleCaptureAsyncEvent = Value;
}
bool TOrvex::MotionDetector_Enabled() const
{
    return Engine_->Settings.MotionDetector_Enabled;
}
void TOrvex::SetMotionDetector_Enabled(bool Value)
{
    Engine_->Settings.MotionDetector_Enabled = Value;
}
bool TOrvex::CaptureFrameTo(int Dest, const std::string& FileName)
{
    return Engine_->CaptureFrameTo(Dest, FileName);
}

// --- overlays -----------------------------------------------------------------------

bool TOrvex::TextOverlay_Enabled() const
{
    return Engine_->Overlay.Current()->TextEnabled;
}
void TOrvex::SetTextOverlay_Enabled(bool Value)
{
    Engine_->Overlay.Update([&](TOverlaySettings& S) { S.TextEnabled = Value; });
    Engine_->UpdateOverlayNeeded();
}
int TOrvex::TextOverlay_Left() const
{
    return Engine_->Overlay.Current()->TextLeft;
}
void TOrvex::SetTextOverlay_Left(int Value)
{
    Engine_->Overlay.Update([&](TOverlaySettings& S) { S.TextLeft = Value; });
}
int TOrvex::TextOverlay_Top() const
{
    return Engine_->Overlay.Current()->TextTop;
}
void TOrvex::SetTextOverlay_Top(int Value)
{
    Engine_->Overlay.Update([&](TOverlaySettings& S) { S.TextTop = Value; });
}
int TOrvex::TextOverlay_Right() const
{
    return Engine_->Overlay.Current()->TextRight;
}
void TOrvex::SetTextOverlay_Right(int Value)
{
    Engine_->Overlay.Update([&](TOverlaySettings& S) { S.TextRight = Value; });
}
int TOrvex::TextOverlay_Align() const
{
    return Engine_->Overlay.Current()->TextAlign;
}
void TOrvex::SetTextOverlay_Align(int Value)
{
    if (InRange(Value, tf_Left, tf_Right))
        Engine_->Overlay.Update(
            [&](TOverlaySettings& S) { S.TextAlign = static_cast<TTextOverlayAlign>(Value); });
}
bool TOrvex::TextOverlay_Transparent() const
{
    return Engine_->Overlay.Current()->TextTransparent;
}
void TOrvex::SetTextOverlay_Transparent(bool Value)
{
    Engine_->Overlay.Update([&](TOverlaySettings& S) { S.TextTransparent = Value; });
}
std::uint32_t TOrvex::TextOverlay_BkColor() const
{
    const QColor C = Engine_->Overlay.Current()->TextBkColor;
    return std::uint32_t(C.red()) | (std::uint32_t(C.green()) << 8) | (std::uint32_t(C.blue()) << 16);
}
void TOrvex::SetTextOverlay_BkColor(std::uint32_t Value)
{
    Engine_->Overlay.Update([&](TOverlaySettings& S) { S.TextBkColor = ColorFromTColor(Value); });
}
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
std::string TOrvex::TextOverlay_String() const
{
    return Engine_->TextOverlayString();
}
void TOrvex::SetTextOverlay_String(const std::string& Value)
{
    Engine_->SetTextOverlayString(Value);
}
void TOrvex::SetShapeOverlay(QWidget* ShapeWidget, const TShapeOverlay& Shape)
{
    if (ShapeWidget)
        ShapeWidget->hide();
    Engine_->Overlay.Update([&](TOverlaySettings& S) { S.Shape = Shape; });
}
void TOrvex::ClearShapeOverlay()
{
    Engine_->Overlay.Update([](TOverlaySettings& S) { S.Shape.reset(); });
}
bool TOrvex::ShapeOverlayEnabled() const
{
    return Engine_->Overlay.Current()->ShapeEnabled;
}
void TOrvex::SetShapeOverlayEnabled(bool Value)
{
    Engine_->Overlay.Update([&](TOverlaySettings& S) { S.ShapeEnabled = Value; });
    Engine_->UpdateOverlayNeeded();
}
void TOrvex::SetCustomText(int Index, const std::string& Text)
{
    Engine_->SetCustomText(Index, Text);
}

// --- video processing -------------------------------------------------------------------

namespace {
template <class Change> void ChangeProcessing(TOrvexEngine& Engine, Change Apply)
{
    TVideoProcessing Value = Engine.VideoProcessing();
    Apply(Value);
    Engine.SetVideoProcessing(Value);
}
} // namespace

int TOrvex::VideoProcessing_Brightness() const
{
    return Engine_->VideoProcessing().Brightness;
}
void TOrvex::SetVideoProcessing_Brightness(int Value)
{
    ChangeProcessing(*Engine_, [&](TVideoProcessing& P) { P.Brightness = Value; });
}
int TOrvex::VideoProcessing_Contrast() const
{
    return Engine_->VideoProcessing().Contrast;
}
void TOrvex::SetVideoProcessing_Contrast(int Value)
{
    ChangeProcessing(*Engine_, [&](TVideoProcessing& P) { P.Contrast = Value; });
}
int TOrvex::VideoProcessing_Saturation() const
{
    return Engine_->VideoProcessing().Saturation;
}
void TOrvex::SetVideoProcessing_Saturation(int Value)
{
    ChangeProcessing(*Engine_, [&](TVideoProcessing& P) { P.Saturation = Value; });
}
int TOrvex::VideoProcessing_Hue() const
{
    return Engine_->VideoProcessing().Hue;
}
void TOrvex::SetVideoProcessing_Hue(int Value)
{
    ChangeProcessing(*Engine_, [&](TVideoProcessing& P) { P.Hue = Value; });
}
bool TOrvex::VideoProcessing_GrayScale() const
{
    return Engine_->VideoProcessing().GrayScale;
}
void TOrvex::SetVideoProcessing_GrayScale(bool Value)
{
    ChangeProcessing(*Engine_, [&](TVideoProcessing& P) { P.GrayScale = Value; });
}
bool TOrvex::VideoProcessing_InvertColors() const
{
    return Engine_->VideoProcessing().InvertColors;
}
void TOrvex::SetVideoProcessing_InvertColors(bool Value)
{
    ChangeProcessing(*Engine_, [&](TVideoProcessing& P) { P.InvertColors = Value; });
}
bool TOrvex::VideoProcessing_FlipHorizontal() const
{
    return Engine_->VideoProcessing().FlipHorizontal;
}
void TOrvex::SetVideoProcessing_FlipHorizontal(bool Value)
{
    ChangeProcessing(*Engine_, [&](TVideoProcessing& P) { P.FlipHorizontal = Value; });
}
bool TOrvex::VideoProcessing_FlipVertical() const
{
    return Engine_->VideoProcessing().FlipVertical;
}
void TOrvex::SetVideoProcessing_FlipVertical(bool Value)
{
    ChangeProcessing(*Engine_, [&](TVideoProcessing& P) { P.FlipVertical = Value; });
}
int TOrvex::VideoProcessing_Deinterlacing() const
{
    return Engine_->Settings.VideoProcessing_Deinterlacing;
}
void TOrvex::SetVideoProcessing_Deinterlacing(int Value)
{
    if (!InRange(Value, di_Disabled, di_FullSize))
        return;
    Engine_->Settings.VideoProcessing_Deinterlacing = Value;
    ChangeProcessing(*Engine_, [&](TVideoProcessing& P) { P.LineDoubling = Value == di_FullSize; });
}

// --- logo ------------------------------------------------------------------------------

bool TOrvex::LogoDisplayed() const
{
    return Engine_->Settings.LogoDisplayed;
}
void TOrvex::SetLogoDisplayed(bool Value)
{
    if (Engine_->Settings.LogoDisplayed == Value)
        return;
    Engine_->Settings.LogoDisplayed = Value;
    if (!Engine_->Destroying.load())
        update();
}
int TOrvex::LogoLayout() const
{
    return Engine_->Settings.LogoLayout;
}
void TOrvex::SetLogoLayout(int Value)
{
    if (InRange(Value, lg_Centered, lg_Repeated))
        Engine_->Settings.LogoLayout = Value;
}
void TOrvex::SetLogo(const QImage& Picture)
{
    Engine_->Logo = Picture;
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
