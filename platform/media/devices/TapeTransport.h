#pragma once
// The tape transport of a DV camcorder: send it a mode (accepted or not),
// read the mode it is in and the time code under the head.
//
// Modes are the capture component's external-device mode numbers (play
// 4296 ... slowest reverse 5032, 0 when there is no tape). Real decks are AV/C
// tape subunits on IEEE 1394: every command is one explicit AV/C CONTROL
// transaction (never the convenience calls that pick a command by the deck's
// state), and only an ACCEPTED answer counts. The deck is found by its GUID
// for every command, since node numbers change at each bus reset.
//
// A provider's camcorder brings a transport of its own
// (CaptureDeviceProviders.h).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/devices/CaptureDevices.h"
#include "platform/media/devices/DeviceStatus.h"

namespace quorvid::platform::media {

namespace tape {
inline constexpr int kNoTape = 0;
inline constexpr int kPlay = 4296;
inline constexpr int kStop = 4297;
inline constexpr int kFreeze = 4298;
inline constexpr int kThaw = 4299;
inline constexpr int kFastForward = 4300;
inline constexpr int kRewind = 4301;
inline constexpr int kRecord = 4302;
inline constexpr int kRecordStrobe = 4303;
inline constexpr int kStepForward = 4304;
inline constexpr int kShuttle = 4305;
inline constexpr int kRecordFreeze = 4904;
inline constexpr int kStepReverse = 4905;
inline constexpr int kFastestForward = 5029;
inline constexpr int kSlowestForward = 5030;
inline constexpr int kFastestReverse = 5031;
inline constexpr int kSlowestReverse = 5032;
} // namespace tape

struct TapeTimeCode {
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int frames = 0;
    bool operator==(const TapeTimeCode&) const = default;
};

class TapeTransport {
public:
    virtual ~TapeTransport() = default;
    // Ok only when the deck accepted the mode; Refused for a mode it does
    // not take (strobe and shuttle included), nothing being sent for those.
    virtual DeviceStatus setMode(int Mode) = 0;
    virtual DeviceStatus mode(int& Mode) const = 0;
    virtual DeviceStatus timeCode(TapeTimeCode& Code) const = 0;
};

// --- AV/C ------------------------------------------------------------------------------------

// One AV/C transaction with the deck: the request's quadlets out, the
// response's back (nullopt when nothing came back).
using AvcTransaction =
    std::function<std::optional<std::vector<std::uint32_t>>(const std::vector<std::uint32_t>&)>;

// The transport of an AV/C tape subunit behind Transaction.
std::unique_ptr<TapeTransport> MakeAvcTapeTransport(AvcTransaction Transaction);

// The AV/C CONTROL command for a mode, given the mode the deck is in (thaw
// resumes recording after a record pause); nullopt for modes no command
// stands for.
std::optional<std::uint32_t> AvcCommandForMode(int Mode, int CurrentMode);
// The mode a TRANSPORT STATE status answer stands for (0 without a tape);
// nullopt when the answer is not a status.
std::optional<int> ModeFromAvcTransportState(std::uint32_t Response);

// AV/C tape subunits on the IEEE 1394 buses, as capture devices of kind DV
// (source "dv1394src guid=<GUID> use-avc=false"); empty without raw1394
// access.
std::vector<CaptureDeviceDescriptor> EnumerateAvcTapeDevices();
// A transaction with the node whose GUID is Guid, found again for every
// transaction.
AvcTransaction AvcTransactionForGuid(std::uint64_t Guid);

// --- devices ----------------------------------------------------------------------------------

// The transport of a DV camcorder from the enumeration (a deck on IEEE 1394
// or a provider's camcorder); nullptr for other devices.
std::unique_ptr<TapeTransport> OpenTapeTransport(const CaptureDeviceDescriptor& Device);

// The time code of a frame number at 25 frames a second.
TapeTimeCode TimeCodeOfFrame(std::int64_t Frame);

} // namespace quorvid::platform::media
