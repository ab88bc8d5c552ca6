/*
 * Imitates a capture component for tests. Properties live in a map seeded from the component
 * defaults, while device lists, refusal switches and player and recording state are public fields
 * that tests set and read. Most calls append a line to `calls`, so a test can check their order.
 * Every event is queued through later() onto the event loop, so callbacks run after the call that
 * caused them has returned. Recording ends through finishRecording(), which reports completion
 * and, when compressing after recording, a re-encoding that finishes one loop pass later.
 */
#include "tests/app/support/FakeCapture.h"

#include <QFrame>
#include <QImage>
#include <QSlider>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace quorvid::test {

namespace {

// Builds a name stamp from local time (yymmdd_HHMMSS) plus a counter shared by all instances that
// rises on every call, so two recordings in the same second still get distinct names, for example
// a suffix of "_3" on the third call.
std::string stamp()
{
    static int counter = 0;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%y%m%d_%H%M%S", &local);
    return std::string(text) + "_" + std::to_string(++counter);
}

} // namespace

// Events come from the event loop, and never after the component is gone.
template <typename Fn> void FakeCaptureComponent::later(Fn fn)
{
    // A zero delay runs fn on the next pass of the event loop. Using context_ as the timer's
    // context drops the call if context_ is destroyed first.
    QTimer::singleShot(0, &context_, std::move(fn));
}

// Keys only come from the defaults and the lines below, and SetProperty refuses unknown names, so
// this list fixes which properties can be set.
FakeCaptureComponent::FakeCaptureComponent(QWidget* parent)
    : widget_(new QFrame(parent)),
      values_(app::ComponentPropertyDefaults().begin(), app::ComponentPropertyDefaults().end())
{
    widget_->setObjectName("Orvex");
    values_["VideoWidth"] = std::int64_t{320};
    values_["VideoHeight"] = std::int64_t{240};
    // The player's and the frame shot's properties.
    values_["BurstMode"] = false;
    // Stored as int64, so BurstType accepts only int64 values.
    values_["BurstType"] = std::int64_t{app::fc_TBitmap};
    // device settings dialogs: both picture tables start automatic
    values_["VideoQualityAuto"] = true;
    values_["CameraControlAuto"] = true;
}

FakeCaptureComponent::~FakeCaptureComponent()
{
    // A parented frame belongs to its Qt parent; only an unparented one is deleted here, and a
    // null widget_ is skipped.
    if (widget_ && !widget_->parent())
        delete widget_.data();
}

std::optional<app::ComponentValue> FakeCaptureComponent::Property(std::string_view name) const
{
    // Names that were never seeded give nullopt.
    auto it = values_.find(name);
    if (it == values_.end())
        return std::nullopt;
    return it->second;
}

bool FakeCaptureComponent::SetProperty(std::string_view name, const app::ComponentValue& value)
{
    // Every attempt is recorded, including refused ones.
    propertySets.emplace_back(name); // options dialog
    auto it = values_.find(name);
    // Refuses unknown names and values of another variant alternative, for example a bool where an
    // int64 is stored.
    if (it == values_.end() || it->second.index() != value.index())
        return false;
    // The component refuses frame rates it cannot deliver.
    if (name == "FrameRate") {
        // std::get is only reached when value's alternative matches the stored one, so this relies
        // on FrameRate being stored as a double.
        const double rate = std::get<double>(value);
        // NaN, infinities, zero and negative rates, and anything above 240 are refused; 240 is
        // accepted, 240.5 is not.
        if (!std::isfinite(rate) || rate <= 0 || rate > 240)
            return false;
    }
    it->second = value;
    return true;
}

bool FakeCaptureComponent::SetTVFrequencyOverride(int Channel, int Frequency)
{
    calls.push_back("SetTVFrequencyOverride " + std::to_string(Channel) + " " + std::to_string(Frequency));
    return true;
}

bool FakeCaptureComponent::MotionDetector_SetGlobalSensitivity(int Sensitivity)
{
    sensitivity = Sensitivity;
    return true;
}

bool FakeCaptureComponent::MotionDetector_SetGridSize(int Width, int Height)
{
    calls.push_back("MotionDetector_SetGridSize " + std::to_string(Width) + " " + std::to_string(Height));
    return true;
}

bool FakeCaptureComponent::IsDigitalVideoIn() const
{
    // A missing VideoDevice gives -1. The index is range-checked before the list is read, so an
    // out-of-range selection gives false.
    const auto i = IntProperty("VideoDevice", -1);
    return i >= 0 && i < VideoDevicesCount() && videoDevices[static_cast<std::size_t>(i)].dv;
}

bool FakeCaptureComponent::IsTVTunerAvailable() const
{
    const auto i = IntProperty("VideoDevice", -1);
    return i >= 0 && i < VideoDevicesCount() && videoDevices[static_cast<std::size_t>(i)].tv;
}

bool FakeCaptureComponent::IsTVAudioAvailable() const
{
    const auto i = IntProperty("AudioDevice", -1);
    return i >= 0 && i < AudioDevicesCount() && audioDevices[static_cast<std::size_t>(i)].tvAudio;
}

std::string FakeCaptureComponent::VideoDeviceName() const
{
    const auto i = IntProperty("VideoDevice", -1);
    // Gives an empty name when nothing valid is selected.
    return i >= 0 && i < VideoDevicesCount() ? videoDevices[static_cast<std::size_t>(i)].name : std::string();
}

std::string FakeCaptureComponent::AudioDeviceName() const
{
    const auto i = IntProperty("AudioDevice", -1);
    return i >= 0 && i < AudioDevicesCount() ? audioDevices[static_cast<std::size_t>(i)].name : std::string();
}

std::vector<app::CaptureComponent::ListedDevice> FakeCaptureComponent::ListedVideoDevices() const
{
    std::vector<ListedDevice> listed;
    for (const FakeVideoDevice& device : videoDevices)
        listed.push_back({device.name, device.dv   ? DeviceKind::DV
                                       : device.tv ? DeviceKind::TV
                                                   : DeviceKind::Other});
    return listed;
}

std::vector<app::CaptureComponent::ListedDevice> FakeCaptureComponent::ListedAudioDevices() const
{
    std::vector<ListedDevice> listed;
    for (const FakeAudioDevice& device : audioDevices)
        listed.push_back({device.name, device.tvAudio ? DeviceKind::TV : DeviceKind::Other});
    return listed;
}

int FakeCaptureComponent::FindVideoDevice(const std::string& Name) const
{
    // Exact match; the lowest index wins among duplicates, and -1 means no match.
    for (std::size_t i = 0; i < videoDevices.size(); ++i)
        if (videoDevices[i].name == Name)
            return static_cast<int>(i);
    return -1;
}

int FakeCaptureComponent::FindAudioDevice(const std::string& Name) const
{
    for (std::size_t i = 0; i < audioDevices.size(); ++i)
        if (audioDevices[i].name == Name)
            return static_cast<int>(i);
    return -1;
}

bool FakeCaptureComponent::StartPreview()
{
    calls.push_back("StartPreview");
    // Refused when refusePreview is set or no video device is selected.
    if (refusePreview || IntProperty("VideoDevice", -1) < 0)
        return false;
    previewing = true;
    later([this] {
        // previewing is checked again when the event runs, so a StopPreview before the loop runs
        // suppresses OnPreviewStarted.
        if (previewing && events_.OnPreviewStarted)
            events_.OnPreviewStarted();
    });
    return true;
}

bool FakeCaptureComponent::StopPreview()
{
    calls.push_back("StopPreview");
    // Reports whether a preview was running.
    const bool was = previewing;
    previewing = false;
    return was;
}

bool FakeCaptureComponent::StartRecording()
{
    calls.push_back("StartRecording");
    if (refuseRecording)
        return false;
    recording = true;
    // The name is plain concatenation, so StoragePath is expected to end in a separator.
    recordingFile = StoragePath() + AutoFilePrefix() + stamp() + ".avi";
    // Compressed after recording: the capture goes to a ".rec" file and the
    // recording file appears when it has been compressed.
    compressAfter_ = reencodeAfterRecording && CompressionMode() == app::cm_CompressAfterRecording;
    captureFile_ = compressAfter_ ? StoragePath() + "Orvex.rec" : recordingFile;
    // Writes "RIFF" so the file exists and is not empty, since OpenPlayer refuses empty files.
    std::ofstream(captureFile_) << "RIFF";
    later([this, file = recordingFile] {
        if (events_.OnRecordingStarted)
            events_.OnRecordingStarted(file);
    });
    return true;
}

void FakeCaptureComponent::finishRecording()
{
    recording = false;
    completionPending_ = true;
    // Names and the compress flag are copied now, so a later StartRecording cannot change what
    // this completion reports. completionPending_ stays true until the queued completion runs.
    later([this, file = recordingFile, capture = captureFile_, compress = compressAfter_] {
        completionPending_ = false;
        if (events_.OnRecordingCompleted)
            events_.OnRecordingCompleted(file, true);
        if (compress) {
            reencoding_ = true;
            if (events_.OnReencodingStarted)
                events_.OnReencodingStarted(capture, file);
            // Re-encoding finishes one further loop pass later: progress 50, then the final file
            // is written, then completion is reported.
            later([this, file, capture] {
                if (events_.OnReencodingProgress)
                    events_.OnReencodingProgress(50);
                std::ofstream(file) << "RIFF";
                reencoding_ = false;
                if (events_.OnReencodingCompleted)
                    events_.OnReencodingCompleted(capture, file, true);
            });
        }
    });
}

bool FakeCaptureComponent::StopRecording()
{
    calls.push_back("StopRecording");
    // Gives false when no recording is running.
    if (!recording)
        return false;
    finishRecording();
    return true;
}

bool FakeCaptureComponent::StopPlayer()
{
    calls.push_back("StopPlayer");
    // Stop and rewind: the clip stays open at its start.
    playerRunning = false;
    playerPosition = 0;
    return playerOpen;
}

bool FakeCaptureComponent::Stop()
{
    calls.push_back("Stop");
    // With refuseStop set, recording and preview state stay untouched.
    if (refuseStop)
        return false;
    if (recording)
        finishRecording();
    previewing = false;
    return true;
}

bool FakeCaptureComponent::CaptureFrameTo(int Dest, const std::string& FileName)
{
    calls.push_back("CaptureFrameTo " + std::to_string(Dest) + " " + FileName);
    // Only allowed while previewing or recording. The frame uses the VideoWidth and VideoHeight
    // properties, 320x240 by default.
    if ((!previewing && !recording) || refuseFrameCapture)
        return false;
    QImage frame(static_cast<int>(IntProperty("VideoWidth")), static_cast<int>(IntProperty("VideoHeight")),
                 QImage::Format_RGB32);
    frame.fill(Qt::darkCyan);
    const bool saved = frame.save(QString::fromStdString(FileName), "JPG");
    // The call returns true even when saving failed; the failure reaches tests only through the
    // event's flag.
    later([this, FileName, saved] {
        if (events_.OnFrameCaptureCompleted)
            events_.OnFrameCaptureCompleted(FileName, saved);
    });
    return true;
}

// ---- player (playback in the main window) ----

bool FakeCaptureComponent::OpenPlayer(const std::string& FileName)
{
    // Recorded before any check, so refused opens appear in calls too.
    calls.push_back("OpenPlayer " + FileName);
    std::error_code ec;
    // The name must be longer than ".jpg" itself; the check is case-sensitive.
    const bool picture = FileName.size() > 4 && (FileName.ends_with(".jpg") || FileName.ends_with(".bmp"));
    // Refused while previewing or recording, or for a missing, non-regular or empty file. A file
    // that is not regular never reaches file_size.
    if (previewing || recording || !std::filesystem::is_regular_file(FileName, ec) ||
        std::filesystem::file_size(FileName, ec) == 0) {
        playerOpen = false;
        return false;
    }
    playerFile = FileName;
    playerOpen = true;
    // A picture opens paused with one frame, and a clip runs with playerFrames frames.
    playerRunning = !picture;
    playerPosition = 0;
    playerFrameCount_ = picture ? 1 : playerFrames;
    if (trackBar_) {
        // The track bar counts from 1 while playerPosition starts at 0.
        trackBar_->setRange(1, static_cast<int>(playerFrameCount_));
        trackBar_->setValue(1);
    }
    later([this] {
        if (events_.OnPlayerOpened)
            events_.OnPlayerOpened();
    });
    return true;
}

bool FakeCaptureComponent::RunPlayer()
{
    calls.push_back("RunPlayer");
    // Runs only when a player is open.
    playerRunning = playerOpen;
    return playerOpen;
}

bool FakeCaptureComponent::PausePlayer()
{
    calls.push_back("PausePlayer");
    playerRunning = false;
    return playerOpen;
}

bool FakeCaptureComponent::PlayerBackwards()
{
    // Direction and speed are not modelled: each of these records the call and sets running.
    calls.push_back("PlayerBackwards");
    playerRunning = playerOpen;
    return playerOpen;
}

bool FakeCaptureComponent::PlayerFastBackwards()
{
    calls.push_back("PlayerFastBackwards");
    playerRunning = playerOpen;
    return playerOpen;
}

bool FakeCaptureComponent::PlayerFastForwards()
{
    calls.push_back("PlayerFastForwards");
    playerRunning = playerOpen;
    return playerOpen;
}

bool FakeCaptureComponent::SetPlayerFramePosition(std::int64_t Frame)
{
    calls.push_back("PlayerFramePosition " + std::to_string(Frame));
    if (!playerOpen)
        return false;
    // The frame is not range-checked and is narrowed to int for the track bar.
    playerPosition = Frame;
    if (trackBar_)
        trackBar_->setValue(static_cast<int>(Frame));
    return true;
}

bool FakeCaptureComponent::SetPlayerTimePosition(std::int64_t Time)
{
    calls.push_back("PlayerTimePosition " + std::to_string(Time));
    // The time is not stored.
    return playerOpen;
}

void FakeCaptureComponent::finishClip()
{
    playerRunning = false;
    // Running stops at once; end of stream is reported on the next loop pass.
    later([this] {
        if (events_.OnPlayerEndOfStream)
            events_.OnPlayerEndOfStream();
    });
}

void FakeCaptureComponent::closePlayer()
{
    // Closes without an event, and playerFile keeps the last name.
    playerOpen = false;
    playerRunning = false;
}

// ---- device settings dialogs ----

app::CaptureComponent::PictureControl FakeCaptureComponent::PictureControlOf(PictureTable Table,
                                                                             int Index) const
{
    const auto& table = Table == PictureTable::VideoQuality ? videoQuality : cameraControl;
    const auto it = table.find(Index);
    // An index not in the table gives a default PictureControl.
    return it == table.end() ? PictureControl{} : it->second;
}

bool FakeCaptureComponent::SetPictureControl(PictureTable Table, int Index, int Value)
{
    // The table is recorded as 0 for VideoQuality and 1 for CameraControl.
    const int number = Table == PictureTable::VideoQuality ? 0 : 1;
    calls.push_back("SetPictureControl " + std::to_string(number) + " " + std::to_string(Index) + " " +
                    std::to_string(Value));
    auto& table = Table == PictureTable::VideoQuality ? videoQuality : cameraControl;
    const auto it = table.find(Index);
    // The call is recorded even when refused. Min and Max are inclusive: with Min 0 and Max 10, 10
    // is accepted and 11 is refused.
    if (it == table.end() || !it->second.Available || Value < it->second.Min || Value > it->second.Max)
        return false;
    it->second.Value = Value;
    return true;
}

// ---- DV transport menu (hotkeys, tray and menus) ----

bool FakeCaptureComponent::DVCommand(int Command)
{
    calls.push_back("DVCommand " + std::to_string(Command));
    // The result depends only on refuseDV; the command value is recorded but not checked.
    return !refuseDV;
}

} // namespace quorvid::test
