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
#include <QSlider>
#include <QVBoxLayout>

#include "orvex/Orvex.h"
#include "orvex/OrvexEngine.h"
#include "orvex/devices/NameTables.h"
#include "orvex/devices/TextLists.h"
#include "orvex/filters/CodecBridge.h"
#include "orvex/filters/FilterLoader.h"
#include "orvex/log/ProcessLog.h"
#include "orvex/runtime/Reports.h"
#include "orvex/runtime/RuntimeSyncManager.h"
#include "orvex/runtime/Startup.h"
#include "platform/base/Text.h"
#include "platform/codecs/CodecDialog.h"
#include "platform/codecs/Codecs.h"
#include "platform/log/Log.h"
#include "platform/media/EncoderSettings.h"
#include "platform/media/Mixer.h"
#include "platform/media/StreamConfig.h"
#include "platform/media/VideoDeviceControls.h"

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

TBusyCursor::TBusyCursor()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) || !IsGuiThread()) {
        platform::logWarning(kLog, "busy cursor asked for off the GUI thread; ignored");
        return;
    }
    Counted_ = true;
    if (BusyDepth.fetch_add(1) == 0)
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

TBusyCursor::~TBusyCursor()
{
    if (!Counted_)
        return;
    if (BusyDepth.fetch_sub(1) == 1)
        QGuiApplication::restoreOverrideCursor();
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
        QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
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

TVideoSourceDialog::TVideoSourceDialog(const std::vector<std::string>& Inputs, int Input,
                                       const std::vector<std::string>& Standards, int Standard,
                                       QWidget* Parent)
    : QDialog(Parent)
{
    setWindowTitle(tr("Video source"));
    auto* Layout = new QVBoxLayout(this);
    auto* Form = new QFormLayout;
    Layout->addLayout(Form);
    Input_ = ListBox(this, "input", Inputs, Input);
    Standard_ = ListBox(this, "standard", Standards, Standard);
    Form->addRow(tr("Input"), Input_);
    Form->addRow(tr("Video standard"), Standard_);
    AddButtons(*this, Layout);
}

int TVideoSourceDialog::Input() const
{
    return Input_->currentIndex();
}
int TVideoSourceDialog::Standard() const
{
    return Standard_->currentIndex();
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
        TBusyCursor Busy;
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
    TBusyCursor Busy;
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

bool ShowVideoDeviceDialog(TOrvexEngine& Engine)
{
    TDeviceDialogFrame Frame(Engine, false);
    if (!Frame.Ok())
        return false;
    {
        TBusyCursor Busy;
        if (!Engine.BuildBaseGraph())
            return false;
    }
    const auto Controls = Engine.VideoControls;
    std::vector<std::string> Inputs;
    std::vector<std::string> StandardNames;
    std::vector<media::AnalogStandardMask> Standards;
    int Input = -1;
    int Standard = -1;
    if (Controls) {
        for (const media::VideoInputInfo& Each : Controls->inputs())
            Inputs.push_back(Each.name);
        Input = Controls->currentInput().value_or(-1);
        const media::AnalogStandardMask Supported = Controls->supportedStandards();
        const auto Current = Controls->currentStandard();
        for (int Bit = 0; Bit < 32; ++Bit) {
            const media::AnalogStandardMask One = 1u << Bit;
            if (!(Supported & One))
                continue;
            if (Current && *Current == One)
                Standard = int(Standards.size());
            Standards.push_back(One);
            StandardNames.push_back(AnalogStandardName(One));
        }
    }
    if (Inputs.empty() && Standards.empty()) {
        Engine.Report(true, sev_Warning, "the video capture device offers no settings page", w_information);
        return false;
    }
    TVideoSourceDialog Dialog(Inputs, Input, StandardNames, Standard, Engine.Owner);
    if (RunEngineDialog(Engine, Dialog) == QDialog::Accepted) {
        TBusyCursor Busy;
        if (Dialog.Input() >= 0 && Dialog.Input() != Input && Controls->selectInput(Dialog.Input()))
            Engine.Settings.VideoInput = Dialog.Input();
        if (Dialog.Standard() >= 0 && Dialog.Standard() != Standard &&
            Controls->setStandard(Standards[std::size_t(Dialog.Standard())]))
            Engine.CurrentStandard = Standards[std::size_t(Dialog.Standard())];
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
        TBusyCursor Busy;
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
    // component's encoder element for the compressors the program codes itself.
    std::string Factory = Compressor.gstFactory;
    if (!Audio &&
        filters::RunsOnOwnEncoder(Compressor.fourcc, Compressor.fromCodecTable, Compressor.gstFactory))
        Factory = filters::EnsureFilterLibrary(&Engine, "TOrvexEncoder", Engine.ImageSource)
                      ? kTorvexEncoderFactory
                      : "";
    std::optional<media::PropertySheet> Sheet;
    bool Stored = false;
    if (!Factory.empty()) {
        TBusyCursor Busy;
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
    } else if (Sheet && !Sheet->properties().empty() && Factory != kTorvexEncoderFactory) {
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
    case 11:
        return Settings.VideoSource == vs_VideoCaptureDevice && Settings.AudioDevice >= 0;
    default:
        // The legacy capture-driver dialogs (4 to 6) do not exist here; the
        // crossbar, tuner and decoder pages (7 to 10) are not offered yet.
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
        return ShowVideoDeviceDialog(*this);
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
