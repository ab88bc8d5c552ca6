#pragma once
// The alarm dispatcher (the controller's timerAlarmDelayTimer tick): names and
// writes the alarm picture, queues its copies for mail and upload, plays the
// sound, starts the program and appends the alarm log block.
//
// The motion handler re-runs it on every alarm frame; each action keeps its
// own pace:
//   - pictures, their queue copies, the log block and the hint-only stamp
//     happen on due ticks only (the controller decides which are due);
//   - the program starts at most once per alarm period and never while its
//     previous run is alive;
//   - a sound that still plays is not restarted;
//   - mail and uploads are batched by their own timers (the result says to
//     arm them).
// The picture is encoded once and written once, under a temporary name
// renamed into place; its other copies are hard links to that complete file
// (written the same way when the folders lie on different file systems, or
// the link is refused). Each copy is queued only once complete, and no
// existing file is overwritten. A failure goes to the log and to the hint
// window once per kind until that kind works again, and never keeps the
// other targets or the log from being written. GUI thread only.

#include "alarms/AlarmInterfaces.h"
#include "alarms/AlarmQueues.h"
#include "alarms/AlarmStatus.h"
#include "platform/datetime/DateTimeFormat.h"
#include "platform/frame/Frame.h"
#include "platform/shell/ProgramRunner.h"
#include "settings/Globals.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace quorvid::alarms {

struct AlarmTick {
    std::uint64_t period = 0; // alarm periods are numbered from 1
    bool due = false;         // pictures, copies, log block and hint stamp on this tick
    std::shared_ptr<const platform::Frame> frame;
};

struct DispatchResult {
    bool armMail = false;
    bool armUpload = false;
    std::string picturePath; // the picture written on this tick, if any
    std::string stamp;       // the alarm's date stamp
    bool programStarted = false;
    bool logWritten = false;
};

// What the controller asks of the dispatcher (a fake in the controller's tests).
class AlarmActions {
public:
    virtual ~AlarmActions() = default;
    virtual DispatchResult Dispatch(const AlarmTick& tick) = 0;
    // No motion: a playing alarm sound stops.
    virtual void StopSound() = 0;
};

class AlarmDispatcher : public AlarmActions {
public:
    struct Services {
        AlarmQueues* queues = nullptr;
        AlarmSound* sound = nullptr;
        platform::ProgramRunner* programs = nullptr;
        AlarmStatusSink* status = nullptr;
        // The local date and time of now (stamps and day folders).
        std::function<platform::DateTime()> localNow;
    };

    AlarmDispatcher(settings::TGlobalVars& vars, Services services);

    DispatchResult Dispatch(const AlarmTick& tick) override;
    void StopSound() override;

    // The file the alarm log goes to.
    std::filesystem::path LogFile() const;

private:
    enum class Failure { Frame, PictureFolder, Picture, MailCopy, UploadCopy, Log, Program };
    void fail(Failure kind, const std::string& text);
    void cleared(Failure kind);

    struct Written {
        std::string picture, uploadName;
    };
    Written writePictures(const AlarmTick& tick, const platform::DateTime& now, std::string& stamp);
    bool startProgram();
    DispatchResult dispatch(const AlarmTick& tick);

    settings::TGlobalVars& vars_;
    Services services_;
    std::set<Failure> failing_;
    std::string pendingHint_; // this tick's new failures, shown as one hint
    std::optional<std::uint64_t> programPeriod_;
};

} // namespace quorvid::alarms
