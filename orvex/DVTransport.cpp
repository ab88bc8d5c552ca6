// A DV camcorder's tape transport as the engine drives it: the component's
// DV commands, sent synchronously from the GUI thread (under the busy
// cursor), and the transport's mode, which the task worker's poll follows
// to tell the application about changes the deck makes itself (the end of
// the tape). A transaction on a busy IEEE 1394 bus can block, so the poll
// reads a mode that a thread of the transport's own keeps fresh.

#include "orvex/DVTransport.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "orvex/Dialogs.h"
#include "orvex/OrvexEngine.h"
#include "orvex/devices/NameTables.h"
#include "orvex/log/ProcessLog.h"
#include "orvex/runtime/Reports.h"
#include "platform/media/devices/TapeTransport.h"

namespace quorvid::orvex {

namespace {
namespace media = quorvid::platform::media;
constexpr auto kModeRefresh = std::chrono::milliseconds(100);
// Rows of the video table.
constexpr int kRowExtTransportAvail = 29;
constexpr int kRowTimeCodeReaderAvail = 30;
} // namespace

class TTapeModeReader {
public:
    explicit TTapeModeReader(std::unique_ptr<media::TapeTransport> Transport)
        : Transport_(std::move(Transport)), Thread_([this] { Run(); })
    {
    }
    ~TTapeModeReader()
    {
        {
            std::lock_guard<std::mutex> Lock(Mutex_);
            Stop_ = true;
        }
        Wake_.notify_all();
        Thread_.join();
    }
    TTapeModeReader(const TTapeModeReader&) = delete;
    TTapeModeReader& operator=(const TTapeModeReader&) = delete;

    // The last mode read; false while none could be read (no answer, the
    // deck unplugged).
    bool Mode(int& Mode) const
    {
        std::lock_guard<std::mutex> Lock(Mutex_);
        if (!Valid_)
            return false;
        Mode = Mode_;
        return true;
    }
    // A command changed the mode: a reading begun before it is stale.
    void Commanded(int Mode)
    {
        std::lock_guard<std::mutex> Lock(Mutex_);
        ++Generation_;
        Mode_ = Mode;
        Valid_ = true;
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> Lock(Mutex_);
        while (!Stop_) {
            const std::uint64_t Generation = Generation_;
            Lock.unlock();
            int Read = 0;
            const bool Ok = Transport_->mode(Read) == media::DeviceStatus::Ok;
            Lock.lock();
            if (Generation == Generation_) {
                Valid_ = Ok;
                if (Ok)
                    Mode_ = Read;
            }
            Wake_.wait_for(Lock, kModeRefresh, [this] { return Stop_; });
        }
    }

    const std::unique_ptr<media::TapeTransport> Transport_;
    mutable std::mutex Mutex_;
    std::condition_variable Wake_;
    bool Stop_ = false;
    bool Valid_ = false;
    int Mode_ = 0;
    std::uint64_t Generation_ = 0;
    std::thread Thread_; // last: it starts once everything above exists
};

void TDVTransportStateDeleter::operator()(TDVTransportState* State) const
{
    delete State;
}

std::unique_ptr<TDVTransportState, TDVTransportStateDeleter> NewDVTransportState()
{
    return std::unique_ptr<TDVTransportState, TDVTransportStateDeleter>(new TDVTransportState);
}

std::unique_ptr<media::TapeTransport> TOrvexEngine::OpenDeviceTapeTransport() const
{
    if (!IsDeviceSource())
        return nullptr;
    const auto List = VideoCaptureDevices();
    const auto Entry = List ? List->InfoAt(Settings.VideoDevice) : std::nullopt;
    if (!Entry || !Entry->Device || !media::IsDvCamcorder(*Entry->Device))
        return nullptr;
    return media::OpenTapeTransport(*Entry->Device);
}

void TOrvexEngine::FindTapeTransport()
{
    std::unique_ptr<media::TapeTransport> Transport = OpenDeviceTapeTransport();
    ExtTransportAvailable = LogYesNo(Transport != nullptr, kLogGrey, "find ext transport");
    std::shared_ptr<TTapeModeReader> Reader =
        Transport ? std::make_shared<TTapeModeReader>(std::move(Transport)) : nullptr;
    {
        std::lock_guard<std::mutex> Lock(DVTransport->ReaderMutex);
        std::swap(DVTransport->ModeReader, Reader);
    }
    // The old reader's thread ends here, outside the lock.
    Reader.reset();
    VideoTable[kRowExtTransportAvail].BoolValue = ExtTransportAvailable;
    VideoTable[kRowTimeCodeReaderAvail].BoolValue = TimecodeReaderAvailable;
}

void TOrvexEngine::ReleaseTapeTransport()
{
    // Only a graph on the camcorder is polled for the deck's mode: without
    // one the reader would wake ten times a second for nobody.
    std::shared_ptr<TTapeModeReader> Reader;
    {
        std::lock_guard<std::mutex> Lock(DVTransport->ReaderMutex);
        std::swap(DVTransport->ModeReader, Reader);
    }
    // Its thread ends here, outside the lock.
    Reader.reset();
}

bool TOrvexEngine::RunDVCommand(int Command)
{
    // Before any graph the transport is opened for the command.
    std::unique_ptr<media::TapeTransport> Transport = OpenDeviceTapeTransport();
    if (Report(!Transport, sev_Error, "the video device has no DV tape transport", e_failed))
        return false;
    TBusyCursor Busy(*this);
    const int Mode = DVCommandToMode(Command);
    int Before = 0;
    Transport->mode(Before);
    const media::DeviceStatus Status = Transport->setMode(Mode);
    if (Report(Status != media::DeviceStatus::Ok, sev_Warning,
               "DV command \"" + DVModeName(Mode) + "\": " + media::DeviceStatusText(Status), e_failed))
        return false;
    int After = Mode;
    if (Transport->mode(After) != media::DeviceStatus::Ok)
        After = Mode;
    if (const std::shared_ptr<TTapeModeReader> Reader = TapeReader())
        Reader->Commanded(After);
    // The poll reports what the deck does by itself; the command's own
    // outcome is reported here, once.
    LastDVTransportMode = After;
    DeliverDVCommandCompleted(After);
    return true;
}

std::shared_ptr<TTapeModeReader> TOrvexEngine::TapeReader() const
{
    std::lock_guard<std::mutex> Lock(DVTransport->ReaderMutex);
    return DVTransport->ModeReader;
}

bool TOrvexEngine::HasExternalTransport() const
{
    return TapeReader() != nullptr;
}

bool TOrvexEngine::ReadDVTransportMode(int& Mode)
{
    const std::shared_ptr<TTapeModeReader> Reader = TapeReader();
    return Reader && Reader->Mode(Mode);
}

} // namespace quorvid::orvex
