// The engine's dialogs and the routines that show them: each builds what it
// needs in a short-lived graph, shows a modal dialog, keeps what the user
// chose in the device's or compressor's stored settings and takes the graph
// away again. A routine's result says whether a dialog was shown.

#include "orvex/Dialogs.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "orvex/Orvex.h"
#include "orvex/OrvexEngine.h"
#include "orvex/TVTuner.h"
#include "orvex/devices/NameTables.h"
#include "orvex/devices/TextLists.h"
#include "orvex/filters/FilterLoader.h"
#include "orvex/log/ProcessLog.h"
#include "orvex/runtime/Reports.h"
#include "orvex/runtime/RuntimeSyncManager.h"
#include "orvex/runtime/Startup.h"
#include "platform/base/Text.h"
#include "platform/codecs/CodecDialog.h"
#include "platform/codecs/Codecs.h"
#include "platform/log/Log.h"
#include "platform/media/CodecEncoderElement.h"
#include "platform/media/EncoderSettings.h"
#include "platform/media/GraphElements.h"
#include "platform/media/StreamConfig.h"
#include "platform/media/devices/AnalogTuner.h"
#include "platform/media/devices/ChannelPlans.h"
#include "platform/media/devices/Crossbar.h"
#include "platform/media/devices/Mixer.h"
#include "platform/media/devices/PictureControls.h"
#include "platform/media/devices/VideoDeviceControls.h"

namespace quorvid::orvex {

namespace media = platform::media;

namespace {

const platform::LogCategory kLog("orvex.dialogs");

std::atomic<int> BusyDepth{0};

std::mutex RunnerMutex;
TDialogRunner Runner;

QString Text(const std::string& Value)
{
    return QString::fromStdString(Value);
}

QDialogButtonBox* AddButtons(QDialog& Dialog, QLayout* Layout)
{
    auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &Dialog);
    Buttons->setObjectName("buttons");
    QObject::connect(Buttons, &QDialogButtonBox::accepted, &Dialog, &QDialog::accept);
    QObject::connect(Buttons, &QDialogButtonBox::rejected, &Dialog, &QDialog::reject);
    Layout->addWidget(Buttons);
    return Buttons;
}

QComboBox* ListBox(QWidget* Parent, const char* Name, const std::vector<std::string>& Items, int Current)
{
    auto* Box = new QComboBox(Parent);
    Box->setObjectName(Name);
    for (const std::string& Item : Items)
        Box->addItem(Text(Item));
    Box->setEnabled(!Items.empty());
    if (Current >= 0 && Current < int(Items.size()))
        Box->setCurrentIndex(Current);
    return Box;
}

} // namespace

// --- busy cursor and modal running ---------------------------------------------------------

namespace {

// The one override cursor the busy cursor keeps on the application (the
// busy shape, or a normal shape other than the arrow), and whether the busy
// shape is up; GUI thread only.
bool ScreenCursorSet = false;
bool BusyShapeShown = false;

void SetScreenCursor(int Shape)
{
    // The arrow is the default: no override, the widgets show their own.
    if (Shape == Qt::ArrowCursor) {
        if (ScreenCursorSet)
            QGuiApplication::restoreOverrideCursor();
        ScreenCursorSet = false;
        return;
    }
    if (ScreenCursorSet)
        QGuiApplication::changeOverrideCursor(Qt::CursorShape(Shape));
    else
        QGuiApplication::setOverrideCursor(Qt::CursorShape(Shape));
    ScreenCursorSet = true;
}

} // namespace

TBusyCursor::TBusyCursor(const TOrvexEngine& Engine)
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) || !IsGuiThread()) {
        platform::logWarning(kLog, "busy cursor asked for off the GUI thread; ignored");
        return;
    }
    Engine_ = &Engine;
    if (BusyDepth.fetch_add(1) == 0 && Engine.Surface.BusyCursor != Qt::ArrowCursor) {
        SetScreenCursor(Engine.Surface.BusyCursor);
        BusyShapeShown = true;
    }
}

TBusyCursor::~TBusyCursor()
{
    if (!Engine_)
        return;
    // Without a busy shape nothing was changed, and nothing is put back.
    if (BusyDepth.fetch_sub(1) == 1 && BusyShapeShown) {
        SetScreenCursor(Engine_->Surface.NormalCursor);
        BusyShapeShown = false;
    }
}

int TBusyCursor::Depth()
{
    return BusyDepth.load();
}

void SetDialogRunner(TDialogRunner Value)
{
    std::lock_guard<std::mutex> Lock(RunnerMutex);
    Runner = std::move(Value);
}

int RunEngineDialog(TOrvexEngine& Engine, QDialog& Dialog)
{
    TDialogRunner Run;
    {
        std::lock_guard<std::mutex> Lock(RunnerMutex);
        Run = Runner;
    }
    Dialog.setModal(true);
    // The user needs the normal cursor while choosing; the busy one comes
    // back with whatever is still building afterwards.
    const bool Busy = BusyDepth.load() > 0 && QGuiApplication::overrideCursor();
    if (Busy)
        QGuiApplication::setOverrideCursor(Qt::CursorShape(Engine.Surface.NormalCursor));
    ++Engine.OpenDialogs;
    const int Result = Run ? Run(Dialog) : Dialog.exec();
    --Engine.OpenDialogs;
    if (Busy)
        QGuiApplication::restoreOverrideCursor();
    return Result;
}

// --- the dialogs -----------------------------------------------------------------------------

TPropertyPageDialog::TPropertyPageDialog(media::PropertySheet& Sheet, const QString& Title, QWidget* Parent)
    : QDialog(Parent), Sheet_(Sheet)
{
    setWindowTitle(Title);
    auto* Layout = new QVBoxLayout(this);
    auto* Form = new QFormLayout;
    Layout->addLayout(Form);
    for (const media::PropertyInfo& Info : Sheet.properties()) {
        const std::string Current = Sheet.value(Info.name);
        QWidget* Editor = nullptr;
        switch (Info.kind) {
        case media::PropertyKind::Boolean: {
            auto* Box = new QCheckBox(this);
            Box->setChecked(Current == "true");
            Editor = Box;
            break;
        }
        case media::PropertyKind::Choice: {
            auto* Box = new QComboBox(this);
            for (const media::PropertyChoice& C : Info.choices) {
                Box->addItem(Text(C.description.empty() ? C.nick : C.description), Text(C.nick));
                if (C.nick == Current)
                    Box->setCurrentIndex(Box->count() - 1);
            }
            Editor = Box;
            break;
        }
        default: {
            // Numbers of every width and texts: a line checked on accepting.
            auto* Line = new QLineEdit(Text(Current), this);
            if (Info.kind != media::PropertyKind::Text)
                Line->setToolTip(QString("%1 .. %2").arg(Info.minimum).arg(Info.maximum));
            Editor = Line;
            break;
        }
        }
        Editor->setObjectName(Text(Info.name));
        if (!Info.description.empty() && Editor->toolTip().isEmpty())
            Editor->setToolTip(Text(Info.description));
        Form->addRow(Text(Info.name), Editor);
        Editors_.emplace_back(Info.name, Editor);
    }
    auto* Problem = new QLabel(this);
    Problem->setObjectName("problem");
    Problem->hide();
    Layout->addWidget(Problem);
    AddButtons(*this, Layout);
}

void TPropertyPageDialog::accept()
{
    // All or nothing: a value the element cannot take keeps the page open.
    media::PropertySheet Trial = Sheet_;
    for (const auto& [Name, Editor] : Editors_) {
        std::string Value;
        if (auto* Box = qobject_cast<QCheckBox*>(Editor))
            Value = Box->isChecked() ? "true" : "false";
        else if (auto* Choice = qobject_cast<QComboBox*>(Editor))
            Value = Choice->currentData().toString().toStdString();
        else if (auto* Line = qobject_cast<QLineEdit*>(Editor))
            Value = Line->text().toStdString();
        std::string Why;
        if (!Trial.setValue(Name, Value, &Why)) {
            auto* Problem = findChild<QLabel*>("problem");
            Problem->setText(Text(Name + ": " + Why));
            Problem->show();
            return;
        }
    }
    Sheet_ = Trial;
    QDialog::accept();
}

TStreamFormatDialog::TStreamFormatDialog(const std::vector<std::string>& Sizes,
                                         const std::vector<std::string>& Subtypes, int SizeIndex,
                                         int SubtypeIndex, double FrameRate, QWidget* Parent)
    : QDialog(Parent)
{
    setWindowTitle(tr("Stream format"));
    auto* Layout = new QVBoxLayout(this);
    auto* Form = new QFormLayout;
    Layout->addLayout(Form);
    Size_ = ListBox(this, "size", Sizes, SizeIndex);
    Subtype_ = ListBox(this, "subtype", Subtypes, SubtypeIndex);
    Rate_ = new QDoubleSpinBox(this);
    Rate_->setObjectName("frameRate");
    Rate_->setRange(0.01, 1000);
    Rate_->setDecimals(3);
    Rate_->setValue(FrameRate > 0 ? FrameRate : 29.97);
    Form->addRow(tr("Size"), Size_);
    Form->addRow(tr("Subtype"), Subtype_);
    Form->addRow(tr("Frames per second"), Rate_);
    AddButtons(*this, Layout);
}

int TStreamFormatDialog::SizeIndex() const
{
    return Size_->currentIndex();
}
int TStreamFormatDialog::SubtypeIndex() const
{
    return Subtype_->currentIndex();
}
double TStreamFormatDialog::FrameRate() const
{
    return Rate_->value();
}

TAudioSourceDialog::TAudioSourceDialog(const std::vector<std::string>& Inputs, int Input, int Level,
                                       QWidget* Parent)
    : QDialog(Parent)
{
    setWindowTitle(tr("Audio capture"));
    auto* Layout = new QVBoxLayout(this);
    auto* Form = new QFormLayout;
    Layout->addLayout(Form);
    Input_ = ListBox(this, "input", Inputs, Input);
    Level_ = new QSlider(Qt::Horizontal, this);
    Level_->setObjectName("level");
    Level_->setRange(0, 65535);
    Level_->setValue(std::clamp(Level, 0, 65535));
    Form->addRow(tr("Input"), Input_);
    Form->addRow(tr("Capture level"), Level_);
    AddButtons(*this, Layout);
}

int TAudioSourceDialog::Input() const
{
    return Input_->currentIndex();
}
int TAudioSourceDialog::Level() const
{
    return Level_->value();
}

TPropertyFrame::TPropertyFrame(const QString& Title, QWidget* Parent) : QDialog(Parent)
{
    setWindowTitle(Title);
    auto* Layout = new QVBoxLayout(this);
    Tabs_ = new QTabWidget(this);
    Tabs_->setObjectName("pages");
    // Every page's tab in sight: the frame widens rather than hide some.
    Tabs_->setUsesScrollButtons(false);
    Layout->addWidget(Tabs_);
    QDialogButtonBox* Buttons = AddButtons(*this, Layout);
    QPushButton* Apply = Buttons->addButton(QDialogButtonBox::Apply);
    QObject::connect(Apply, &QPushButton::clicked, this, [this] { ApplyPages(); });
}

void TPropertyFrame::AddPage(TPropertyPage* Page, const QString& Title)
{
    Tabs_->addTab(Page, Title);
    Pages_.push_back(Page);
    Page->Refresh();
}

void TPropertyFrame::ApplyPages()
{
    for (TPropertyPage* Page : Pages_)
        Page->Apply();
    // A page's change may move what another shows (the tuner's picture
    // follows the input), and a device may not take all it was given.
    for (TPropertyPage* Page : Pages_)
        Page->Refresh();
    Applied_ = true;
}

// --- the routines ------------------------------------------------------------------------------

namespace {

// The frame every device routine shares: start-up done, a device listed, a
// graph state that allows it. The temporary graph goes with the frame, and
// the engine state is put back.
class TDeviceDialogFrame {
public:
    TDeviceDialogFrame(TOrvexEngine& Engine, bool Audio) : Engine_(Engine)
    {
        if (GlobalStartupState() != ss_Done)
            return;
        const auto List = Audio ? AudioCaptureDevices() : VideoCaptureDevices();
        const bool Empty = !List || List->DeviceCount() == 0;
        if (Engine.Report(Empty, sev_Error, Audio ? "no Audio capture device" : "no video capture device",
                          Audio ? e_no_audio_input_device : e_no_video_input_device))
            return;
        if (!CheckGraphState(&Engine, StateBit(es_Idle) | StateBit(es_Preview), sev_Error, true))
            return;
        SavedState_ = Engine.EngineState.load();
        WasPreview_ = SavedState_ == es_Preview;
        Engine.ClearGraph(true);
        Ok_ = Engine.CheckBuildOptions(false);
    }
    ~TDeviceDialogFrame()
    {
        if (SavedState_ < 0)
            return;
        Engine_.ClearGraph(true);
        Engine_.EngineState = es_Idle;
        // The preview made way for the dialog's graph: it comes back.
        if (WasPreview_) {
            Engine_.PreviewPending = true;
            Engine_.PostTask(tc_RestartPreview);
        }
    }
    bool Ok() const { return Ok_; }

private:
    TOrvexEngine& Engine_;
    int SavedState_ = -1;
    bool WasPreview_ = false;
    bool Ok_ = false;
};

std::vector<std::string> WithoutDefaultEntry(const std::vector<std::string>& List)
{
    // The first entry of a format list names the default among the others.
    std::vector<std::string> Shown;
    for (std::size_t I = 1; I < List.size(); ++I)
        Shown.emplace_back(platform::trimBlanks(List[I]));
    return Shown;
}

bool ShowStreamFormatPages(TOrvexEngine& Engine)
{
    if (Engine.IsDV)
        return false;
    TDeviceDialogFrame Frame(Engine, false);
    if (!Frame.Ok())
        return false;
    {
        TBusyCursor Busy(Engine);
        if (!Engine.BuildBaseGraph() || !Engine.StreamConfig)
            return false;
    }
    const auto& SizeList = Engine.SizeList();
    const auto& SubtypeList = Engine.SubtypeList();
    if (SizeList.size() < 2 || SubtypeList.size() < 2)
        return false;
    int Rate = 0;
    Engine.GetCurrentFrameRate(Rate);
    // Subtypes by name (YUY2, MJPG, RGB24), as the component lists them,
    // never as the identifiers the device tables keep.
    TStreamFormatDialog Dialog(WithoutDefaultEntry(SizeList),
                               WithoutDefaultEntry(SplitLines(Engine.VideoSubtypesText())),
                               std::max(0, Engine.Settings.VideoSize - 1),
                               std::max(0, Engine.Settings.VideoSubtype - 1), Rate / 1000.0, Engine.Owner);
    if (RunEngineDialog(Engine, Dialog) != QDialog::Accepted)
        return true;
    TBusyCursor Busy(Engine);
    Engine.Settings.VideoSize = Dialog.SizeIndex() + 1;
    Engine.Settings.VideoSubtype = Dialog.SubtypeIndex() + 1;
    Engine.Settings.FrameRate = int(std::lround(Dialog.FrameRate() * 100));
    Engine.Build.FrameRate = Engine.Settings.FrameRate;
    Engine.ApplyStoredFormat();
    Engine.SyncSelectionFromFormat();
    if (Engine.GetCurrentFrameRate(Rate))
        Engine.CurrentFrameRate = Rate;
    int Width = 0, Height = 0;
    if (Engine.SizeOfCurrentIndex(-1, Width, Height)) {
        Engine.Settings.VideoWidth = Width;
        Engine.Settings.VideoHeight = Height;
    }
    // The next build reads the device's stored table.
    Engine.SaveSelectedDeviceTables();
    return true;
}

// --- the video device's own pages ---------------------------------------------------------

// The graph the device pages act on: a running preview, or the device's
// display that the routine built for itself while the component was idle.
// The pages hold nothing of it: they ask the engine each time, since a
// change the device takes only while it does not stream (its video input,
// its standard) is applied by building that graph again.
class TPagesGraph {
public:
    TPagesGraph(TOrvexEngine& Engine, bool Own) : Engine_(Engine), Own_(Own) {}
    bool Own() const { return Own_; }
    // The routine's own graph: the device with its display, or, where no
    // display can be made, the device alone (the pages need no picture).
    bool Build()
    {
        TBusyCursor Busy(Engine_);
        if (Engine_.BuildDisplayOnlyGraph())
            return true;
        Engine_.ClearGraph(false);
        return Engine_.CheckBuildOptions(false) && Engine_.BuildBaseGraph();
    }
    void Rebuild(const std::string& Tag)
    {
        if (!Own_) {
            // The preview's rebuild reads the device's state back first.
            TBusyCursor Busy(Engine_);
            Engine_.RefreshPreview(Tag);
            return;
        }
        Engine_.SaveDeviceState();
        Engine_.ClearGraph(false);
        Build();
    }

private:
    TOrvexEngine& Engine_;
    const bool Own_;
};

bool IsAudioConnector(int Type)
{
    return Type > 4095;
}

// A crossbar input as the user knows it: its connector and, where the
// driver names it, the driver's name ("Video Tuner (Television)").
std::string CrossbarInputName(const TOrvexEngine& Engine, int Input, int Type)
{
    std::string Name = PhysicalConnectorName(Type);
    if (!Engine.VideoControls)
        return Name;
    // The device's crossbar lists its video inputs first, then its sound inputs.
    const auto Video = Engine.VideoControls->inputs();
    std::string Own;
    if (!IsAudioConnector(Type) && Input < int(Video.size()))
        Own = Video[std::size_t(Input)].name;
    else if (IsAudioConnector(Type)) {
        const auto Audio = Engine.VideoControls->audioInputs();
        const int At = Input - int(Video.size());
        if (At >= 0 && At < int(Audio.size()))
            Own = Audio[std::size_t(At)].name;
    }
    return Own.empty() ? Name : Name + " (" + Own + ")";
}

// The routing of a crossbar's video outputs ("input") or sound outputs
// ("audioInput"; a second output of the kind adds its number): one list
// per output with the inputs it can take.
class TCrossbarPage : public TPropertyPage {
public:
    TCrossbarPage(TOrvexEngine& Engine, TPagesGraph& Live, bool Audio, QWidget* Parent = nullptr)
        : TPropertyPage(Parent), Engine_(Engine), Live_(Live), Audio_(Audio)
    {
        setObjectName(Audio ? "audioCrossbarPage" : "videoCrossbarPage");
        auto* Form = new QFormLayout(this);
        const std::shared_ptr<media::Crossbar> Crossbar = Engine.VideoCrossbar.Crossbar;
        int Outputs = 0, Inputs = 0;
        if (!Crossbar || !Crossbar->pinCounts(Outputs, Inputs))
            return;
        for (int Out = 0; Out < Outputs; ++Out) {
            media::CrossbarPinInfo OutInfo;
            if (!Crossbar->pinInfo(false, Out, OutInfo) || IsAudioConnector(OutInfo.physicalType) != Audio)
                continue;
            auto* Box = new QComboBox(this);
            const std::string Name = std::string(Audio ? "audioInput" : "input") +
                                     (Outputs_.empty() ? "" : std::to_string(Outputs_.size() + 1));
            Box->setObjectName(Text(Name));
            for (int In = 0; In < Inputs; ++In) {
                media::CrossbarPinInfo InInfo;
                if (Crossbar->pinInfo(true, In, InInfo) && IsAudioConnector(InInfo.physicalType) == Audio &&
                    Crossbar->canRoute(Out, In))
                    Box->addItem(Text(CrossbarInputName(Engine, In, InInfo.physicalType)), In);
            }
            Form->addRow(Text(PhysicalConnectorName(OutInfo.physicalType)), Box);
            Outputs_.emplace_back(Out, Box);
        }
    }
    bool Empty() const { return Outputs_.empty(); }

    void Refresh() override
    {
        const std::shared_ptr<media::Crossbar> Crossbar = Engine_.VideoCrossbar.Crossbar;
        for (const auto& [Out, Box] : Outputs_) {
            int Input = -1;
            const QSignalBlocker Quiet(Box);
            Box->setCurrentIndex(Crossbar && Crossbar->isRoutedTo(Out, Input) ? Box->findData(Input) : -1);
        }
    }

    void Apply() override
    {
        for (const auto& [Out, Box] : Outputs_) {
            const std::shared_ptr<media::Crossbar> Crossbar = Engine_.VideoCrossbar.Crossbar;
            int Current = -1;
            const int Wanted = Box->currentData().isValid() ? Box->currentData().toInt() : -1;
            if (!Crossbar || Wanted < 0 || (Crossbar->isRoutedTo(Out, Current) && Current == Wanted))
                continue;
            if (!Audio_ && Out == 0) {
                // The picture's input is the component's VideoInput: routed
                // with its sound, and tuned when it is the tuner.
                Engine_.Settings.VideoInput = Wanted;
                if (Engine_.RouteVideoInput() == media::DeviceStatus::Busy)
                    Live_.Rebuild("svi");
                continue;
            }
            // A rebuild would not help a route the device refuses while it
            // streams: the build restores the routing the device had.
            const media::DeviceStatus Status = Crossbar->routeStatus(Out, Wanted);
            Engine_.Report(
                Status != media::DeviceStatus::Ok, sev_Warning,
                std::string(Audio_ ? "cannot route audio crossbar" : "Cannot route video crossbar input") +
                    ": " + media::DeviceStatusText(Status),
                Audio_ ? w_cannot_route_audio_crossbar : e_failed_to_connect_crossbar_pin);
        }
    }

private:
    TOrvexEngine& Engine_;
    TPagesGraph& Live_;
    const bool Audio_;
    std::vector<std::pair<int, QComboBox*>> Outputs_;
};

// The TV tuner: "country" (a telephone calling code; 0 = where the user
// is), "inputType" (cable, antenna) and "channel", with the frequency the
// tuner is on ("frequency") and whether a picture is received ("signal").
class TTunerPage : public TPropertyPage {
public:
    TTunerPage(TOrvexEngine& Engine, QWidget* Parent = nullptr) : TPropertyPage(Parent), Engine_(Engine)
    {
        setObjectName("tunerPage");
        auto* Form = new QFormLayout(this);
        Country_ = new QSpinBox(this);
        Country_->setObjectName("country");
        Country_->setRange(0, 99999);
        InputType_ = new QComboBox(this);
        InputType_->setObjectName("inputType");
        InputType_->addItem(tr("Cable"));
        InputType_->addItem(tr("Antenna"));
        Channel_ = new QSpinBox(this);
        Channel_->setObjectName("channel");
        Frequency_ = new QLabel(this);
        Frequency_->setObjectName("frequency");
        Signal_ = new QLabel(this);
        Signal_->setObjectName("signal");
        Form->addRow(tr("Country code"), Country_);
        Form->addRow(tr("Input type"), InputType_);
        Form->addRow(tr("Channel"), Channel_);
        Form->addRow(tr("Frequency"), Frequency_);
        Form->addRow(tr("Signal"), Signal_);
        // The channel range is the plan's of the country and input type shown.
        QObject::connect(Country_, &QSpinBox::valueChanged, this, [this] { UpdateChannelRange(); });
        QObject::connect(InputType_, &QComboBox::currentIndexChanged, this, [this] { UpdateChannelRange(); });
        // The tuner locks a moment after a change: what it receives is read
        // again while the page is up.
        auto* Poll = new QTimer(this);
        QObject::connect(Poll, &QTimer::timeout, this, [this] { ShowReception(); });
        Poll->start(250);
    }

    void Refresh() override
    {
        {
            const QSignalBlocker Quiet1(Country_);
            const QSignalBlocker Quiet2(InputType_);
            Country_->setValue(Engine_.Surface.TVCountryCode);
            InputType_->setCurrentIndex(Engine_.Surface.TVInputType == 0 ? 0 : 1);
        }
        UpdateChannelRange();
        Channel_->setValue(Engine_.Surface.TVChannel);
        ShowReception();
    }

    void Apply() override
    {
        TSurfaceSettings& S = Engine_.Surface;
        const int Country = Country_->value();
        const int InputType = InputType_->currentIndex();
        const int Channel = Channel_->value();
        if (Country == S.TVCountryCode && InputType == S.TVInputType && Channel == S.TVChannel)
            return;
        // A scan owns the tuner (and says so).
        if (Engine_.TVCommandRefused())
            return;
        S.TVCountryCode = Country;
        S.TVInputType = InputType;
        S.TVChannel = Channel;
        Engine_.Report(!Engine_.TunerInputSelected(), sev_Warning,
                       "the tuner is not the routed video input: the channel is tuned when it is",
                       e_tuner_input_not_selected);
        Engine_.RetuneCurrentChannel();
    }

private:
    void UpdateChannelRange()
    {
        const auto Range = media::ChannelMinMax(
            media::ResolveCountry(Country_->value()),
            InputType_->currentIndex() == 0 ? media::TunerInputType::Cable : media::TunerInputType::Antenna);
        Channel_->setRange(Range ? Range->minimum : 0, Range ? Range->maximum : 9999);
    }

    void ShowReception()
    {
        media::AnalogTuner* Tuner = Engine_.Tuner->Device.get();
        std::int64_t Hz = 0;
        if (!Tuner || Tuner->frequency(Hz) != media::DeviceStatus::Ok) {
            Frequency_->setText(tr("unknown"));
            Signal_->setText(tr("unknown"));
            return;
        }
        Frequency_->setText(QString::number(Hz / 1e6, 'f', 2) + " MHz");
        bool Locked = false;
        media::AnalogTunerInfo Info;
        const bool Present = Tuner->locked(Locked) == media::DeviceStatus::Ok
                                 ? Locked
                                 : Tuner->info(Info) == media::DeviceStatus::Ok && Info.signal > 0;
        Signal_->setText(Present ? tr("present") : tr("none"));
    }

    TOrvexEngine& Engine_;
    QSpinBox* Country_ = nullptr;
    QComboBox* InputType_ = nullptr;
    QSpinBox* Channel_ = nullptr;
    QLabel* Frequency_ = nullptr;
    QLabel* Signal_ = nullptr;
};

// The analog video decoder: its "standard" and, where the decoder has
// them, "vcrLocking" (horizontal locking for a tape's unsteady sync) and
// "outputEnable".
class TDecoderPage : public TPropertyPage {
public:
    TDecoderPage(TOrvexEngine& Engine, TPagesGraph& Live, QWidget* Parent = nullptr)
        : TPropertyPage(Parent), Engine_(Engine), Live_(Live)
    {
        setObjectName("decoderPage");
        auto* Form = new QFormLayout(this);
        Standard_ = new QComboBox(this);
        Standard_->setObjectName("standard");
        if (Engine.VideoControls) {
            const media::AnalogStandardMask Supported = Engine.VideoControls->supportedStandards();
            for (int Bit = 0; Bit < 32; ++Bit)
                if (Supported & (1u << Bit))
                    Standard_->addItem(Text(AnalogStandardName(1u << Bit)), QVariant::fromValue(1u << Bit));
        }
        VcrLocking_ = new QCheckBox(tr("VCR horizontal locking"), this);
        VcrLocking_->setObjectName("vcrLocking");
        OutputEnable_ = new QCheckBox(tr("Output enabled"), this);
        OutputEnable_->setObjectName("outputEnable");
        Form->addRow(tr("Video standard"), Standard_);
        Form->addRow(VcrLocking_);
        Form->addRow(OutputEnable_);
    }

    void Refresh() override
    {
        const auto& Controls = Engine_.VideoControls;
        // A standard asked for while the device streamed is the one it gets next.
        std::uint32_t Current = Engine_.RequestedStandard;
        if (Current == 0 && Controls)
            Current = Controls->currentStandard().value_or(0);
        Standard_->setCurrentIndex(Standard_->findData(QVariant::fromValue(Current)));
        const std::optional<bool> Vcr = Controls ? Controls->vcrLocking() : std::nullopt;
        const std::optional<bool> Output = Controls ? Controls->outputEnabled() : std::nullopt;
        VcrLocking_->setEnabled(Vcr.has_value());
        VcrLocking_->setChecked(Vcr.value_or(false));
        OutputEnable_->setEnabled(Output.has_value());
        OutputEnable_->setChecked(Output.value_or(false));
    }

    void Apply() override
    {
        const auto& Controls = Engine_.VideoControls;
        if (!Controls)
            return;
        const std::uint32_t Wanted = Standard_->currentData().toUInt();
        const std::uint32_t Current =
            Engine_.RequestedStandard ? Engine_.RequestedStandard : Controls->currentStandard().value_or(0);
        if (Wanted != 0 && Wanted != Current) {
            // As the AnalogVideoStandard property does: the engine's standard
            // goes to the decoder now, or at the build a streaming device needs.
            Engine_.CurrentStandard = Wanted;
            Engine_.Surface.AnalogVideoStandard = Standard_->currentIndex();
            if (Controls->setStandard(Wanted)) {
                Engine_.RequestedStandard = 0;
            } else {
                Engine_.RequestedStandard = Wanted;
                Live_.Rebuild("savs");
            }
        }
        // The switches work while the device streams; a rebuild above may
        // have given the engine new controls.
        const auto& Now = Engine_.VideoControls;
        if (!Now)
            return;
        const auto Switch = [this](bool SwitchOn, std::optional<bool> IsOn, int Row, const char* What,
                                   const std::function<media::DeviceStatus(bool)>& Set) {
            if (!IsOn || *IsOn == SwitchOn)
                return;
            const media::DeviceStatus Status = Set(SwitchOn);
            if (!Engine_.Report(Status != media::DeviceStatus::Ok, sev_Warning,
                                std::string(What) + " not applied: " + media::DeviceStatusText(Status),
                                e_failed))
                Engine_.VideoTable[std::size_t(Row)].IntValue = SwitchOn ? 1 : 0;
        };
        Switch(VcrLocking_->isChecked(), Now->vcrLocking(), vr_ANVVCRHorzLocking, "VCR horizontal locking",
               [&Now](bool On) { return Now->setVcrLocking(On); });
        Switch(OutputEnable_->isChecked(), Now->outputEnabled(), vr_ANVOutputEnable, "decoder output enable",
               [&Now](bool On) { return Now->setOutputEnabled(On); });
    }

private:
    TOrvexEngine& Engine_;
    TPagesGraph& Live_;
    QComboBox* Standard_ = nullptr;
    QCheckBox* VcrLocking_ = nullptr;
    QCheckBox* OutputEnable_ = nullptr;
};

// The device's picture settings (table 0, "videoQualityPage") or camera
// settings (table 1, "cameraControlPage"): a value for each entry the device
// has, named after the entry ("brightness", "white balance", "pan"), in the
// device's own units and range. A changed value is written at once, with
// the entry's automatic mode off, as the component's own setters do.
class TPicturePage : public TPropertyPage {
public:
    TPicturePage(TOrvexEngine& Engine, int Table, QWidget* Parent = nullptr)
        : TPropertyPage(Parent), Engine_(Engine), Table_(Table)
    {
        setObjectName(Table == 0 ? "videoQualityPage" : "cameraControlPage");
        auto* Form = new QFormLayout(this);
        const int Count = Table == 0 ? media::kVideoQualityCount : media::kCameraControlCount;
        for (int Index = 0; Index < Count; ++Index) {
            const TOrvexEngine::TPictureEntry Entry = Engine.PictureEntry(Table, Index);
            if (!Entry.Available)
                continue;
            const QString Name = Text(TOrvexEngine::PictureEntryName(Table, Index));
            auto* Box = new QSpinBox(this);
            Box->setObjectName(Name);
            Box->setRange(Entry.Min, Entry.Max);
            Box->setSingleStep(std::max(1, Entry.Step));
            Form->addRow(Name.left(1).toUpper() + Name.mid(1), Box);
            Entries_.emplace_back(Index, Box);
        }
    }
    bool Empty() const { return Entries_.empty(); }

    void Refresh() override
    {
        for (const auto& [Index, Box] : Entries_)
            Box->setValue(Engine_.PictureEntry(Table_, Index).Value);
    }

    void Apply() override
    {
        for (const auto& [Index, Box] : Entries_)
            if (Box->value() != Engine_.PictureEntry(Table_, Index).Value)
                Engine_.SetPictureControl(Table_, Index, Box->value());
    }

private:
    TOrvexEngine& Engine_;
    const int Table_;
    std::vector<std::pair<int, QSpinBox*>> Entries_;
};

// What the selected video device offers of its own pages: read from the
// bound device, or from the device itself while nothing is bound (a device
// needs no graph to say what it has).
struct TDevicePages {
    bool VideoCrossbar = false;
    bool AudioCrossbar = false;
    bool Tuner = false;
    bool Decoder = false;
};

TDevicePages OfferedDevicePages(const TOrvexEngine& Engine)
{
    TDevicePages Pages;
    if (Engine.Settings.VideoSource != vs_VideoCaptureDevice ||
        Engine.Settings.MultiplexedRole == mr_MultiplexedSlave)
        return Pages;
    std::shared_ptr<media::VideoDeviceControls> Controls = Engine.VideoControls;
    std::shared_ptr<media::Crossbar> Crossbar = Engine.VideoCrossbar.Crossbar;
    if (!Controls) {
        const auto List = VideoCaptureDevices();
        const auto Entry = List ? List->InfoAt(Engine.SelectedVideoDevice()) : std::nullopt;
        if (!Entry || !Entry->IsPresent || !Entry->Device)
            return Pages;
        Controls = media::OpenVideoDeviceControls(*Entry->Device);
        if (!Controls)
            return Pages;
        Crossbar = media::MakeDeviceCrossbar(Controls);
    }
    Pages.Tuner = Controls->capabilities().hasTuner;
    Pages.Decoder = Controls->supportedStandards() != 0;
    int Outputs = 0, Inputs = 0;
    if (Crossbar && Crossbar->pinCounts(Outputs, Inputs))
        for (int Out = 0; Out < Outputs; ++Out) {
            media::CrossbarPinInfo Info;
            if (!Crossbar->pinInfo(false, Out, Info))
                continue;
            (IsAudioConnector(Info.physicalType) ? Pages.AudioCrossbar : Pages.VideoCrossbar) = true;
        }
    return Pages;
}

// Dialog 0 (every page the device has) and 7 to 10 (one page each), on the
// running preview, or, while the component is idle, on a display of the
// device built for the dialog and taken away after it.
bool ShowDevicePages(TOrvexEngine& Engine, int Dialog)
{
    if (GlobalStartupState() != ss_Done)
        return false;
    const auto List = VideoCaptureDevices();
    if (Engine.Report(!List || List->DeviceCount() == 0, sev_Error, "no video capture device",
                      e_no_video_input_device))
        return false;
    if (!CheckGraphState(&Engine, StateBit(es_Idle) | StateBit(es_Preview), sev_Error, true))
        return false;
    const bool Own = Engine.EngineState.load() == es_Idle;
    if (Engine.Report(!Own && !Engine.GraphActive.load(), sev_Warning, "the preview is not running",
                      e_start_preview_first))
        return false;
    TPagesGraph Live(Engine, Own);
    struct TTakeAway {
        TOrvexEngine& Engine;
        bool Own;
        ~TTakeAway()
        {
            if (Own)
                Engine.ClearGraph(true);
        }
    } TakeAway{Engine, Own};
    if (Own && !Live.Build())
        return false;
    const TDevicePages Offered = OfferedDevicePages(Engine);
    const auto Entry = List->InfoAt(Engine.SelectedVideoDevice());
    TPropertyFrame Frame(Entry ? Text(Entry->ListName) : QObject::tr("Video device"), Engine.Owner);
    if ((Dialog == 0 || Dialog == 7) && Offered.VideoCrossbar)
        Frame.AddPage(new TCrossbarPage(Engine, Live, false), QObject::tr("Video Crossbar"));
    if ((Dialog == 0 || Dialog == 8) && Offered.AudioCrossbar)
        Frame.AddPage(new TCrossbarPage(Engine, Live, true), QObject::tr("Audio Crossbar"));
    if ((Dialog == 0 || Dialog == 9) && Offered.Tuner)
        Frame.AddPage(new TTunerPage(Engine), QObject::tr("TV Tuner"));
    if ((Dialog == 0 || Dialog == 10) && Offered.Decoder)
        Frame.AddPage(new TDecoderPage(Engine, Live), QObject::tr("Video Decoder"));
    // The device's picture and camera settings have no number of their own:
    // they are the rest of the device's pages.
    for (int Table = 0; Dialog == 0 && Table < 2; ++Table) {
        auto Page = std::make_unique<TPicturePage>(Engine, Table);
        if (!Page->Empty())
            Frame.AddPage(Page.release(),
                          Table == 0 ? QObject::tr("Video Proc Amp") : QObject::tr("Camera Control"));
    }
    if (Frame.PageCount() == 0) {
        Engine.Report(true, sev_Warning, "the video capture device offers no settings page", w_information);
        return false;
    }
    if (RunEngineDialog(Engine, Frame) == QDialog::Accepted)
        Frame.ApplyPages();
    if (Frame.Applied()) {
        // What the device runs with now is what its next selection gets back.
        TBusyCursor Busy(Engine);
        Engine.SaveDeviceState();
        Engine.SyncSelectionFromFormat();
        Engine.SaveSelectedDeviceTables();
        Engine.FireEvent({TOrvexEvent::OnVideoDeviceSelected, {}});
    }
    return true;
}

bool ShowAudioDevicePages(TOrvexEngine& Engine)
{
    const auto List = AudioCaptureDevices();
    if (!List || Engine.Settings.AudioDevice < 0 || Engine.Settings.AudioDevice >= List->DeviceCount())
        return false;
    TDeviceDialogFrame Frame(Engine, true);
    if (!Frame.Ok())
        return false;
    std::shared_ptr<media::AlsaMixer> Mixer;
    {
        TBusyCursor Busy(Engine);
        int Index = Engine.Settings.AudioDevice;
        if (!Engine.CreateFilterGraph() ||
            !Engine.BindDeviceMoniker(dk_AudioCapture, "", false, false, Engine.AudioSourceFilter, "", Index))
            return false;
        Mixer = Engine.AudioSourceFilter->mixer();
    }
    std::vector<std::string> Inputs;
    if (Mixer)
        for (const media::MixerElement& Each : Mixer->elements())
            if (Each.captureSwitch || Each.captureVolume)
                Inputs.push_back(Each.name);
    TAudioSourceDialog Dialog(Inputs, Engine.Settings.AudioInput, Engine.Settings.AudioInputLevel,
                              Engine.Owner);
    if (RunEngineDialog(Engine, Dialog) == QDialog::Accepted) {
        Engine.Settings.AudioInputLevel = Dialog.Level();
        if (Dialog.Input() >= 0)
            Engine.Settings.AudioInput = Dialog.Input();
        if (Mixer && Dialog.Input() >= 0 && Dialog.Input() < int(Inputs.size())) {
            const std::string& Element = Inputs[std::size_t(Dialog.Input())];
            Mixer->selectCaptureSource(Element);
            Mixer->setCaptureVolume(Element, Dialog.Level(), Dialog.Level());
        }
        Engine.SaveSelectedDeviceTables();
        Engine.FireEvent({TOrvexEvent::OnAudioDeviceSelected, {}});
    }
    return true;
}

bool ShowCompressorDialog(TOrvexEngine& Engine, bool Audio)
{
    if (GlobalStartupState() != ss_Done)
        return false;
    const int ListKind = Audio ? dk_AudioCompressor : dk_VideoCompressor;
    const int Index = Audio ? Engine.Settings.AudioCompressor : Engine.Settings.VideoCompressor;
    const auto List = Audio ? AudioCompressors() : VideoCompressors();
    const auto Entry = List ? List->InfoAt(Index) : std::nullopt;
    const std::string Kind = Audio ? "audio" : "video";
    if (Engine.Report(!Entry || !Entry->Compressor, sev_Error,
                      "index of " + Kind + " compressor out of range", e_index_out_of_range))
        return false;
    const media::CompressorDescriptor& Compressor = *Entry->Compressor;

    // The settings are kept as the state of the element that will code: the
    // codec table's encoder element for the compressors the program codes itself.
    std::string Factory = Compressor.gstFactory;
    const bool Own = !Audio && media::RunsOnCodecEncoder(Compressor.fourcc, Compressor.fromCodecTable,
                                                         Compressor.gstFactory);
    if (Own)
        Factory = media::RegisterMediaElements() ? media::kCodecEncoderFactory : "";
    std::optional<media::PropertySheet> Sheet;
    bool Stored = false;
    if (!Factory.empty()) {
        TBusyCursor Busy(Engine);
        std::string Error;
        Sheet = media::PropertySheet::ofFactory(Factory, &Error);
        if (Engine.Report(!Sheet, sev_Error, Kind + " compressor not suitable: " + Error,
                          Audio ? e_audio_compressor_not_suitable : e_video_compressor_not_suitable))
            return false;
        Stored = LoadCompressorSheet(*Sheet, ListKind, Index);
    }

    bool Shown = false;
    const platform::CodecDescriptor* Codec =
        Compressor.fromCodecTable ? platform::findCodec(Compressor.fourcc) : nullptr;
    if (Codec && platform::codecIsConfigurable(*Codec)) {
        // The codec's own dialog; its values reach the element through the
        // encoder table and the element's stored state.
        platform::CodecConfigDialog Dialog(*Codec, Engine.Owner);
        platform::CodecSettings Current = platform::codecSettings(Codec->fourcc);
        if (Sheet && Stored) {
            // What the element keeps is what the next recording uses.
            const media::EncoderValues Kept = media::readEncoderValues(*Sheet);
            if (Kept.quality >= 0) {
                Current.quality = Kept.quality;
                Current.bitRate = 0;
            } else if (Kept.bitRate > 0) {
                Current.bitRate = Kept.bitRate;
            }
        }
        Dialog.setSettings(Current);
        Shown = true;
        if (RunEngineDialog(Engine, Dialog) == QDialog::Accepted) {
            const platform::CodecSettings Chosen = Dialog.settings();
            platform::setCodecSettings(Codec->fourcc, Chosen);
            if (Sheet) {
                media::applyEncoderValues(*Sheet, {Chosen.quality, Chosen.bitRate, 0});
                SaveCompressorSheet(*Sheet, ListKind, Index);
            }
        }
    } else if (Sheet && !Sheet->properties().empty() && !Own) {
        // (The program's own encoder element has no page of its own: a codec
        // it codes that has nothing to configure shows nothing.)
        TPropertyPageDialog Dialog(*Sheet, Text(Compressor.shownName), Engine.Owner);
        Shown = true;
        if (RunEngineDialog(Engine, Dialog) == QDialog::Accepted)
            SaveCompressorSheet(*Sheet, ListKind, Index);
    }
    Engine.Report(!Shown, sev_Warning, "no dialog for this " + Kind + " compressor",
                  e_no_dialog_for_this_compressor);
    return Shown;
}

} // namespace

bool TOrvexEngine::HasDialog(int Dialog) const
{
    switch (Dialog) {
    case 0:
    case 3:
        return Settings.VideoSource == vs_VideoCaptureDevice && !(Dialog == 3 && IsDV);
    case 1:
        return Settings.VideoCompressor >= 0;
    case 2:
        return Settings.AudioCompressor >= 0;
    case 7:
        return OfferedDevicePages(*this).VideoCrossbar;
    case 8:
        return OfferedDevicePages(*this).AudioCrossbar;
    case 9:
        return OfferedDevicePages(*this).Tuner;
    case 10:
        return OfferedDevicePages(*this).Decoder;
    case 11:
        return Settings.VideoSource == vs_VideoCaptureDevice && Settings.AudioDevice >= 0;
    default:
        // The legacy capture-driver dialogs (4 to 6) do not exist here.
        return false;
    }
}

bool TOrvexEngine::ShowDialog(int Dialog)
{
    if (!IsGuiThread()) {
        Report(true, sev_LogOnly, "dialogs open on the GUI thread only", e_failed);
        return false;
    }
    if (!HasDialog(Dialog))
        return false;
    switch (Dialog) {
    case 0:
    case 7:
    case 8:
    case 9:
    case 10:
        return ShowDevicePages(*this, Dialog);
    case 1:
        return ShowCompressorDialog(*this, false);
    case 2:
        return ShowCompressorDialog(*this, true);
    case 3:
        return ShowStreamFormatPages(*this);
    case 11:
        return ShowAudioDevicePages(*this);
    default:
        return false;
    }
}

} // namespace quorvid::orvex
