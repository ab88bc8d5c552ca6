/*
 * Drives DV camcorder tape decks over IEEE 1394 through AV/C. Mode numbers become single CONTROL
 * quadlets, and TRANSPORT STATE and TIME CODE status answers become modes and time codes again.
 * AvcTapeTransport holds nothing but a transaction function. AvcTransactionForGuid builds that
 * function so that each call rescans the raw1394 ports for the node with the given GUID, sends the
 * request there and closes the transaction. EnumerateAvcTapeDevices uses the same scan to list the
 * decks as capture descriptors carrying their GUID, and OpenTapeTransport reads that GUID back, or
 * asks the device's provider, to build a transport.
 */
#include "platform/media/devices/TapeTransport.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <libavc1394/avc1394.h>
#include <libavc1394/rom1394.h>
#include <libraw1394/raw1394.h>

#include "platform/log/Log.h"
#include "platform/media/devices/CaptureDeviceProviders.h"

namespace quorvid::platform::media {

namespace {

const LogCategory kLog{"media.tape"};

// The subunit address of VCR subunit 0; every command and status request built here targets that
// one subunit.
constexpr std::uint32_t kVcr = AVC1394_SUBUNIT_TYPE_VCR | AVC1394_SUBUNIT_ID_0;

// ORs the CONTROL command type, the VCR address, the opcode and the first operand into the one
// quadlet that AvcCommandForMode returns and setMode sends.
constexpr std::uint32_t Control(std::uint32_t Opcode, std::uint32_t Operand)
{
    return AVC1394_CTYPE_CONTROL | kVcr | Opcode | Operand;
}

constexpr std::uint32_t kPlayOpcode = AVC1394_VCR_COMMAND_PLAY;
constexpr std::uint32_t kWindOpcode = AVC1394_VCR_COMMAND_WIND;
constexpr std::uint32_t kRecordOpcode = AVC1394_VCR_COMMAND_RECORD;
constexpr std::uint32_t kLoadMediumOpcode = AVC1394_VCR_COMMAND_LOAD_MEDIUM;

// The deck answers this status request by carrying its state in the opcode field and first operand
// of the reply, which ModeFromAvcTransportState decodes.
constexpr std::uint32_t kTransportStateRequest =
    AVC1394_CTYPE_STATUS | kVcr | AVC1394_VCR_COMMAND_TRANSPORT_STATE | AVC1394_VCR_OPERAND_TRANSPORT_STATE;
// timeCode sends this followed by an all-ones quadlet and reads the time code from the second
// quadlet of the reply.
constexpr std::uint32_t kTimeCodeRequest =
    AVC1394_CTYPE_STATUS | kVcr | AVC1394_VCR_COMMAND_TIME_CODE | AVC1394_VCR_OPERAND_TIME_CODE_STATUS;

// Only ACCEPTED is Ok. REJECTED and NOT IMPLEMENTED mean the deck declined; IN TRANSITION and
// INTERIM mean it has not settled yet. Any other code becomes Failed, including the STABLE code of
// a status answer.
DeviceStatus StatusOfControlResponse(std::uint32_t Response)
{
    switch (AVC1394_MASK_RESPONSE(Response)) {
    case AVC1394_RESPONSE_ACCEPTED:
        return DeviceStatus::Ok;
    case AVC1394_RESPONSE_REJECTED:
    case AVC1394_RESPONSE_NOT_IMPLEMENTED:
        return DeviceStatus::Refused;
    case AVC1394_RESPONSE_IN_TRANSITION:
    case AVC1394_RESPONSE_INTERIM:
        return DeviceStatus::Busy;
    default:
        return DeviceStatus::Failed;
    }
}

// Two BCD digits; nullopt when either is not a decimal digit.
std::optional<int> FromBcd(std::uint32_t Byte)
{
    // Example: 0x47 gives high 4 and low 7, so 47; 0xFF gives 15 for both nibbles and so nullopt,
    // which is how the all-ones bytes of a missing time code are rejected.
    const int high = int(Byte >> 4) & 0xF;
    const int low = int(Byte) & 0xF;
    if (high > 9 || low > 9)
        return std::nullopt;
    return high * 10 + low;
}

// Keeps no state besides the transaction, so every answer comes from a fresh round trip with the
// deck (two for a thaw) and nothing is cached between calls.
class AvcTapeTransport : public TapeTransport {
public:
    explicit AvcTapeTransport(AvcTransaction Transaction) : transaction_(std::move(Transaction)) {}

    DeviceStatus setMode(int Mode) override
    {
        // Thaw depends on the current mode: from a record pause it must resume recording,
        // otherwise it plays. The status of the query is ignored; if it fails, current stays
        // kNoTape and thaw becomes play.
        int current = tape::kNoTape;
        if (Mode == tape::kThaw)
            mode(current); // without an answer thaw means play
        const auto command = AvcCommandForMode(Mode, current);
        if (!command)
            return DeviceStatus::Refused;
        // The command is one quadlet, and the first quadlet of the reply carries the response
        // code.
        const auto response = transaction_({*command});
        if (!response || response->empty())
            return DeviceStatus::Failed;
        const DeviceStatus status = StatusOfControlResponse(response->front());
        if (status != DeviceStatus::Ok)
            logInfo(kLog,
                    "the deck did not accept mode " + std::to_string(Mode) + ": " + DeviceStatusText(status));
        return status;
    }

    DeviceStatus mode(int& Mode) const override
    {
        // A reply that is not a stable transport state is Unavailable when the deck rejected the
        // query or does not implement it. Anything else, such as an interim answer or an unknown
        // opcode, is Failed.
        const auto response = transaction_({kTransportStateRequest});
        if (!response || response->empty())
            return DeviceStatus::Failed;
        const auto mode = ModeFromAvcTransportState(response->front());
        if (!mode)
            return StatusOfControlResponse(response->front()) == DeviceStatus::Refused
                       ? DeviceStatus::Unavailable
                       : DeviceStatus::Failed;
        Mode = *mode;
        return DeviceStatus::Ok;
    }

    DeviceStatus timeCode(TapeTimeCode& Code) const override
    {
        // A reply shorter than two quadlets is Failed. A reply whose code is not STABLE is
        // Unavailable.
        const auto response = transaction_({kTimeCodeRequest, 0xFFFFFFFFu});
        if (!response || response->size() < 2)
            return DeviceStatus::Failed;
        if (AVC1394_MASK_RESPONSE(response->front()) != AVC1394_RESPONSE_STABLE)
            return DeviceStatus::Unavailable;
        // The operands after the subfunction: frames, seconds, minutes, hours
        // in BCD; all ones while the tape has no time code there.
        const std::uint32_t value = (*response)[1];
        // Frames sit in the top byte and hours in the lowest. Example: 0x12345601 gives frames 12,
        // seconds 34, minutes 56 and hours 1, so Code becomes {1, 56, 34, 12}.
        const auto frames = FromBcd((value >> 24) & 0xFF);
        const auto seconds = FromBcd((value >> 16) & 0xFF);
        const auto minutes = FromBcd((value >> 8) & 0xFF);
        const auto hours = FromBcd(value & 0xFF);
        // The limits are 0..23 hours, 0..59 minutes and seconds, and 0..29 frames. Any field
        // outside them, or a non-decimal digit, makes the answer Unavailable rather than Failed,
        // and Code is left untouched.
        if (!frames || !seconds || !minutes || !hours || *frames > 29 || *seconds > 59 || *minutes > 59 ||
            *hours > 23)
            return DeviceStatus::Unavailable;
        Code = {*hours, *minutes, *seconds, *frames};
        return DeviceStatus::Ok;
    }

private:
    AvcTransaction transaction_;
};

// --- the IEEE 1394 buses -------------------------------------------------------------------

// A raw1394 handle, destroyed with its owner.
class Raw1394 {
public:
    // The handle is null when raw1394 cannot be opened. get() then returns null and ports()
    // returns 0, which callers check, so the scan finds nothing instead of failing.
    Raw1394() : handle_(raw1394_new_handle()) {}
    ~Raw1394()
    {
        if (handle_)
            raw1394_destroy_handle(handle_);
    }
    Raw1394(const Raw1394&) = delete;
    Raw1394& operator=(const Raw1394&) = delete;
    raw1394handle_t get() const { return handle_; }
    // Passing no buffer makes raw1394_get_port_info return only the number of ports.
    int ports() const { return handle_ ? raw1394_get_port_info(handle_, nullptr, 0) : 0; }

private:
    raw1394handle_t handle_;
};

// Calls Visit(handle, node) for every AV/C node with a tape subunit on every
// port until it returns true.
template <typename Visitor> void VisitTapeNodes(Visitor&& Visit)
{
    // A separate probe handle counts the ports. Each port then gets a fresh handle, attached to it
    // by raw1394_set_port and destroyed at the end of that iteration, so the handle given to Visit
    // is valid only during the call.
    Raw1394 probe;
    const int ports = probe.ports();
    for (int port = 0; port < ports; ++port) {
        Raw1394 bus;
        // A port whose handle cannot be made or attached is skipped, not treated as an error.
        if (!bus.get() || bus.ports() <= 0 || raw1394_set_port(bus.get(), port) != 0)
            continue;
        const int nodes = raw1394_get_nodecount(bus.get());
        for (int i = 0; i < nodes; ++i) {
            // Local-bus node IDs: the bus field is all ones and the low six bits are the node
            // number, so node 2 becomes 0xFFC2.
            const nodeid_t node = nodeid_t(0xFFC0 | i);
            rom1394_directory directory{};
            if (rom1394_get_directory(bus.get(), node, &directory) < 0)
                continue;
            const bool avc = rom1394_get_node_type(&directory) == ROM1394_NODE_TYPE_AVC;
            // The label is copied before the directory is freed, because the freed directory owns
            // the string. It is empty when the node has none.
            const std::string label = directory.label ? directory.label : "";
            rom1394_free_directory(&directory);
            if (!avc || !avc1394_check_subunit_type(bus.get(), node, AVC1394_SUBUNIT_TYPE_VCR))
                continue;
            // Returning true from Visit ends the whole scan, including any later ports; returning
            // false moves on to the next node.
            if (Visit(bus.get(), node, std::uint64_t(rom1394_get_guid(bus.get(), node)), label))
                return;
        }
    }
}

// Writes 16 lowercase, zero-padded hex digits; the 17-byte buffer leaves room for the terminator.
// Example: 0x80004601234567 becomes "0080004601234567".
std::string GuidText(std::uint64_t Guid)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, Guid);
    return text;
}

} // namespace

// Stop is sent as WIND STOP, and freeze as a forward pause of playback. Thaw chooses record only
// when CurrentMode is kRecordFreeze. kNoTape, record strobe, shuttle and unknown numbers give
// nullopt, so setMode returns Refused without sending anything.
std::optional<std::uint32_t> AvcCommandForMode(int Mode, int CurrentMode)
{
    switch (Mode) {
    case tape::kPlay:
        return Control(kPlayOpcode, AVC1394_VCR_OPERAND_PLAY_FORWARD);
    case tape::kStop:
        return Control(kWindOpcode, AVC1394_VCR_OPERAND_WIND_STOP);
    case tape::kFreeze:
        return Control(kPlayOpcode, AVC1394_VCR_OPERAND_PLAY_FORWARD_PAUSE);
    case tape::kThaw:
        if (CurrentMode == tape::kRecordFreeze)
            return Control(kRecordOpcode, AVC1394_VCR_OPERAND_RECORD_RECORD);
        return Control(kPlayOpcode, AVC1394_VCR_OPERAND_PLAY_FORWARD);
    case tape::kFastForward:
        return Control(kWindOpcode, AVC1394_VCR_OPERAND_WIND_FAST_FORWARD);
    case tape::kRewind:
        return Control(kWindOpcode, AVC1394_VCR_OPERAND_WIND_REWIND);
    case tape::kRecord:
        return Control(kRecordOpcode, AVC1394_VCR_OPERAND_RECORD_RECORD);
    case tape::kRecordFreeze:
        return Control(kRecordOpcode, AVC1394_VCR_OPERAND_RECORD_PAUSE);
    case tape::kStepForward:
        return Control(kPlayOpcode, AVC1394_VCR_OPERAND_PLAY_NEXT_FRAME);
    case tape::kStepReverse:
        return Control(kPlayOpcode, AVC1394_VCR_OPERAND_PLAY_PREVIOUS_FRAME);
    case tape::kFastestForward:
        return Control(kPlayOpcode, AVC1394_VCR_OPERAND_PLAY_FASTEST_FORWARD);
    case tape::kSlowestForward:
        return Control(kPlayOpcode, AVC1394_VCR_OPERAND_PLAY_SLOWEST_FORWARD);
    case tape::kFastestReverse:
        return Control(kPlayOpcode, AVC1394_VCR_OPERAND_PLAY_FASTEST_REVERSE);
    case tape::kSlowestReverse:
        return Control(kPlayOpcode, AVC1394_VCR_OPERAND_PLAY_SLOWEST_REVERSE);
    default: // strobe, shuttle and anything else
        return std::nullopt;
    }
}

std::optional<int> ModeFromAvcTransportState(std::uint32_t Response)
{
    // Only STABLE answers are decoded. A LOAD MEDIUM state stands for no tape.
    if (AVC1394_MASK_RESPONSE(Response) != AVC1394_RESPONSE_STABLE)
        return std::nullopt;
    const std::uint32_t opcode = AVC1394_MASK_OPCODE(Response);
    const std::uint32_t operand = AVC1394_MASK_OPERAND0(Response);
    if (opcode == kLoadMediumOpcode)
        return tape::kNoTape;
    // Any WIND operand other than fast forward and the two rewinds reads as stop.
    if (opcode == kWindOpcode) {
        if (operand == AVC1394_VCR_OPERAND_WIND_FAST_FORWARD)
            return tape::kFastForward;
        if (operand == AVC1394_VCR_OPERAND_WIND_REWIND ||
            operand == AVC1394_VCR_OPERAND_WIND_HIGH_SPEED_REWIND)
            return tape::kRewind;
        return tape::kStop;
    }
    if (opcode == kRecordOpcode) {
        // A plain record pause, or any operand in the inserted-pause range, is a record freeze;
        // every other record operand is recording.
        const bool paused = operand == AVC1394_VCR_OPERAND_RECORD_PAUSE ||
                            (operand >= AVC1394_VCR_OPERAND_RECORD_UNSPEC_INSERTED_PAUSE &&
                             operand <= AVC1394_VCR_OPERAND_RECORD_AREA_123_INSERTED_PAUSE);
        return paused ? tape::kRecordFreeze : tape::kRecord;
    }
    // Pauses in both directions fold into the single freeze mode.
    if (opcode == kPlayOpcode) {
        switch (operand) {
        case AVC1394_VCR_OPERAND_PLAY_FORWARD_PAUSE:
        case AVC1394_VCR_OPERAND_PLAY_REVERSE_PAUSE:
            return tape::kFreeze;
        case AVC1394_VCR_OPERAND_PLAY_NEXT_FRAME:
            return tape::kStepForward;
        case AVC1394_VCR_OPERAND_PLAY_PREVIOUS_FRAME:
            return tape::kStepReverse;
        default:
            break;
        }
        // The trick-play speeds fall to the nearest mode of the component.
        if (operand >= AVC1394_VCR_OPERAND_PLAY_SLOWEST_FORWARD &&
            operand < AVC1394_VCR_OPERAND_PLAY_X1_FORWARD)
            return tape::kSlowestForward;
        if (operand > AVC1394_VCR_OPERAND_PLAY_X1_FORWARD &&
            operand <= AVC1394_VCR_OPERAND_PLAY_FASTEST_FORWARD)
            return tape::kFastestForward;
        if (operand >= AVC1394_VCR_OPERAND_PLAY_SLOWEST_REVERSE &&
            operand < AVC1394_VCR_OPERAND_PLAY_X1_REVERSE)
            return tape::kSlowestReverse;
        if (operand > AVC1394_VCR_OPERAND_PLAY_X1_REVERSE &&
            operand <= AVC1394_VCR_OPERAND_PLAY_FASTEST_REVERSE)
            return tape::kFastestReverse;
        return tape::kPlay;
    }
    return std::nullopt;
}

std::unique_ptr<TapeTransport> MakeAvcTapeTransport(AvcTransaction Transaction)
{
    // An empty std::function gives nullptr, so a transport never holds a transaction it cannot
    // call.
    if (!Transaction)
        return nullptr;
    return std::make_unique<AvcTapeTransport>(std::move(Transaction));
}

std::vector<CaptureDeviceDescriptor> EnumerateAvcTapeDevices()
{
    std::vector<CaptureDeviceDescriptor> devices;
    // One descriptor is made for each VCR node on every port, and returning false keeps the scan
    // going. The stable key is the hex GUID, while the guid property carries the decimal one that
    // OpenTapeTransport parses back.
    VisitTapeNodes([&](raw1394handle_t, nodeid_t, std::uint64_t Guid, const std::string& Label) {
        CaptureDeviceDescriptor device;
        device.deviceClass = DeviceClass::VideoCapture;
        device.stableKey = GuidText(Guid);
        // A node without a label is named by its hex GUID.
        device.friendlyName = Label.empty() ? "DV camcorder " + device.stableKey : Label;
        device.sourceFactory = "dv1394src";
        device.sourceProperties = {{"guid", std::to_string(Guid)}, {"use-avc", "false"}};
        devices.push_back(std::move(device));
        return false;
    });
    return devices;
}

AvcTransaction AvcTransactionForGuid(std::uint64_t Guid)
{
    // The lambda captures only the GUID, so each call finds the node again instead of keeping a
    // node ID. An empty request returns nullopt without touching the bus.
    return [Guid](const std::vector<std::uint32_t>& Request) -> std::optional<std::vector<std::uint32_t>> {
        if (Request.empty())
            return std::nullopt;
        std::optional<std::vector<std::uint32_t>> result;
        VisitTapeNodes(
            [&](raw1394handle_t Handle, nodeid_t Node, std::uint64_t NodeGuid, const std::string&) {
                if (NodeGuid != Guid)
                    return false;
                // The library call takes a non-const quadlet buffer, so the request is copied into
                // one.
                std::vector<quadlet_t> request(Request.begin(), Request.end());
                unsigned int length = 0;
                const quadlet_t* response =
                    avc1394_transaction_block2(Handle, Node, request.data(), int(request.size()), &length, 2);
                if (response && length > 0)
                    result.emplace(response, response + length);
                avc1394_transaction_block_close(Handle);
                // Returns true whether or not an answer came, so the scan stops at the first
                // matching node. A missing answer leaves result empty and logs a warning.
                return true;
            });
        if (!result)
            logWarning(kLog, "no answer from the DV deck " + GuidText(Guid));
        return result;
    };
}

std::unique_ptr<TapeTransport> OpenTapeTransport(const CaptureDeviceDescriptor& Device)
{
    if (!IsDvCamcorder(Device))
        return nullptr;
    // A provider's device is handed to its provider first. Otherwise the GUID is parsed with base
    // 0, so the decimal text written by the enumeration works; a later "guid" entry overrides an
    // earlier one.
    if (auto provider = ProviderOf(Device))
        return provider->openTapeTransport(Device);
    std::uint64_t guid = 0;
    for (const auto& [name, value] : Device.sourceProperties)
        if (name == "guid")
            guid = std::strtoull(value.c_str(), nullptr, 0);
    // A missing or unparsable GUID parses as 0, and no transport is made.
    if (guid == 0)
        return nullptr;
    return MakeAvcTapeTransport(AvcTransactionForGuid(guid));
}

TapeTimeCode TimeCodeOfFrame(std::int64_t Frame)
{
    // Negative frame numbers count as 0, and hours wrap at 24. Example: frame 90061 gives 11
    // frames, 3602 / 60 leaving 2 seconds, 0 minutes and 1 hour, so 01:00:02:11.
    const std::int64_t frame = std::max<std::int64_t>(Frame, 0);
    TapeTimeCode code;
    code.frames = int(frame % 25);
    code.seconds = int(frame / 25 % 60);
    code.minutes = int(frame / (25 * 60) % 60);
    code.hours = int(frame / (25 * 3600) % 24);
    return code;
}

} // namespace quorvid::platform::media
