/*
 * Tests tape transports for DV camcorders: the AV/C command chosen for each mode, how deck answers
 * become statuses, modes and time codes, the simulated camcorder's moving tape, and which devices
 * get a transport. FakeDeck stands in for the bus. Its transaction records every request, answers
 * the transport state query with its state and time code queries with its time code quadlets, and
 * answers every other request with its answer code. The fixture points the simulated devices'
 * clock at nowMs_, so adding to that atomic moves the simulated tape without waiting. SetUp resets
 * devices, device state and the simulated tape, so each test starts from a known transport.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/media/devices/CaptureDevices.h"
#include "platform/media/devices/TapeTransport.h"
#include "platform/media/simulated/SimulatedDevices.h"

namespace media = quorvid::platform::media;
namespace tape = quorvid::platform::media::tape;
using media::DeviceStatus;

namespace {

// AV/C quadlets written out byte by byte: ctype/response, subunit (tape
// recorder 0, "20"), opcode, operand.
constexpr std::uint32_t kStatusTransportState = 0x0120D07F;
// Response codes fill the top byte; FakeDeck ORs them onto the lower three bytes of the request.
constexpr std::uint32_t kAccepted = 0x09000000;
constexpr std::uint32_t kRejected = 0x0A000000;
constexpr std::uint32_t kNotImplemented = 0x08000000;
constexpr std::uint32_t kStable = 0x0C000000;

// A deck that answers every CONTROL with Answer and every TRANSPORT STATE
// status with State, and keeps what it was sent.
struct FakeDeck {
    // By default the deck accepts every command and reports a stable stop state.
    std::uint32_t answer = kAccepted;
    std::uint32_t state = kStable | 0x0020C460; // wind stop
    std::vector<std::uint32_t> timeCode;        // the TIME CODE answer
    bool silent = false;
    std::vector<std::vector<std::uint32_t>> sent;

    media::AvcTransaction transaction()
    {
        return
            [this](const std::vector<std::uint32_t>& Request) -> std::optional<std::vector<std::uint32_t>> {
                sent.push_back(Request);
                if (silent)
                    return std::nullopt;
                // A transport state query is recognised by its whole first quadlet.
                if (Request.front() == kStatusTransportState)
                    return std::vector<std::uint32_t>{state};
                // Time code queries are matched by masking: 0x01205171 & 0x0F00FF00 = 0x01005100,
                // so the transport's time code request gets timeCode back.
                if ((Request.front() & 0x0F00FF00) == 0x01005100)
                    return timeCode;
                // Echoes the command back with the response byte in place of the request's top
                // byte.
                return std::vector<std::uint32_t>{answer | (Request.front() & 0x00FFFFFF)};
            };
    }
};

class TapeTransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        media::ResetSimulatedDevices();
        media::ResetSimulatedDeviceState();
        // The lambda reads nowMs_ on each call, so the clock follows whatever the test adds to it.
        media::SetSimulatedDeviceClock([this] { return nowMs_.load(); });
        media::ResetSimulatedTapeTransport();
    }
    void TearDown() override
    {
        media::ResetSimulatedDevices();
        media::ResetSimulatedDeviceState();
    }

    static std::unique_ptr<media::TapeTransport> Simulated()
    {
        media::CaptureDeviceDescriptor device;
        device.deviceClass = media::DeviceClass::VideoCapture;
        device.provider = media::kSimulatedDeviceProvider;
        device.stableKey = media::kSimulatedCamcorderKey;
        return media::OpenTapeTransport(device);
    }

    // Tests advance this in milliseconds; adding 1000 is one second of tape motion.
    std::atomic<std::int64_t> nowMs_{5'000'000};
};

} // namespace

// Each mode is one explicit AV/C CONTROL command: never a command picked by
// the deck's state, strobe and shuttle none at all.
TEST_F(TapeTransportTest, ModesBecomeExplicitAvcCommands)
{
    struct Case {
        int mode;
        std::optional<std::uint32_t> command;
    };
    // Strobe, shuttle and mode numbers outside the set (0 and 4306) have no command.
    const Case cases[] = {
        {tape::kPlay, 0x0020C375},
        {tape::kStop, 0x0020C460},
        {tape::kFreeze, 0x0020C37D},
        {tape::kThaw, 0x0020C375},
        {tape::kFastForward, 0x0020C475},
        {tape::kRewind, 0x0020C465},
        {tape::kRecord, 0x0020C275},
        {tape::kRecordFreeze, 0x0020C27D},
        {tape::kRecordStrobe, std::nullopt},
        {tape::kStepForward, 0x0020C330},
        {tape::kStepReverse, 0x0020C340},
        {tape::kShuttle, std::nullopt},
        {tape::kFastestForward, 0x0020C33F},
        {tape::kSlowestForward, 0x0020C331},
        {tape::kFastestReverse, 0x0020C34F},
        {tape::kSlowestReverse, 0x0020C341},
        {0, std::nullopt},
        {4306, std::nullopt},
    };
    // The second argument is the current mode. With play current, thaw maps to the same command as
    // play.
    for (const auto& c : cases)
        EXPECT_EQ(media::AvcCommandForMode(c.mode, tape::kPlay), c.command) << c.mode;
    // With record freeze current, thaw maps to the record command instead.
    EXPECT_EQ(media::AvcCommandForMode(tape::kThaw, tape::kRecordFreeze), 0x0020C275u)
        << "thaw resumes recording";
}

TEST_F(TapeTransportTest, OnlyAnAcceptedAnswerCounts)
{
    struct Case {
        std::uint32_t answer;
        bool silent;
        DeviceStatus status;
    };
    // Accepted maps to Ok, rejected and not implemented both to Refused, 0x0B000000 to Busy, and
    // no answer to Failed. In each case exactly one fast-forward quadlet is sent.
    const Case cases[] = {{kAccepted, false, DeviceStatus::Ok},
                          {kRejected, false, DeviceStatus::Refused},
                          {kNotImplemented, false, DeviceStatus::Refused},
                          {0x0B000000, false, DeviceStatus::Busy},
                          {kAccepted, true, DeviceStatus::Failed}};
    for (const auto& c : cases) {
        FakeDeck deck;
        deck.answer = c.answer;
        deck.silent = c.silent;
        auto transport = media::MakeAvcTapeTransport(deck.transaction());
        EXPECT_EQ(transport->setMode(tape::kFastForward), c.status) << std::hex << c.answer;
        ASSERT_EQ(deck.sent.size(), 1u);
        EXPECT_EQ(deck.sent[0], std::vector<std::uint32_t>{0x0020C475});
    }
    FakeDeck deck;
    auto transport = media::MakeAvcTapeTransport(deck.transaction());
    // These modes are refused before any transaction takes place.
    EXPECT_EQ(transport->setMode(tape::kShuttle), DeviceStatus::Refused);
    EXPECT_EQ(transport->setMode(tape::kRecordStrobe), DeviceStatus::Refused);
    EXPECT_TRUE(deck.sent.empty()) << "nothing sent for modes no command stands for";

    // Thaw asks the deck first: after a record pause it records again.
    deck.state = kStable | 0x0020C27D;
    EXPECT_EQ(transport->setMode(tape::kThaw), DeviceStatus::Ok);
    ASSERT_EQ(deck.sent.size(), 2u);
    EXPECT_EQ(deck.sent[0], std::vector<std::uint32_t>{kStatusTransportState});
    EXPECT_EQ(deck.sent[1], std::vector<std::uint32_t>{0x0020C275});
}

TEST_F(TapeTransportTest, TransportStateAndTimeCodeFromTheDeck)
{
    struct Case {
        std::uint32_t state;
        std::optional<int> mode;
    };
    // Several deck states can map to one mode: both 0x0020C375 and 0x0020C338 read as play. A
    // non-stable answer, or a state matching no mode, gives no mode.
    const Case cases[] = {
        {kStable | 0x0020C375, tape::kPlay},           {kStable | 0x0020C338, tape::kPlay},
        {kStable | 0x0020C37D, tape::kFreeze},         {kStable | 0x0020C460, tape::kStop},
        {kStable | 0x0020C475, tape::kFastForward},    {kStable | 0x0020C465, tape::kRewind},
        {kStable | 0x0020C275, tape::kRecord},         {kStable | 0x0020C27D, tape::kRecordFreeze},
        {kStable | 0x0020C33F, tape::kFastestForward}, {kStable | 0x0020C331, tape::kSlowestForward},
        {kStable | 0x0020C34F, tape::kFastestReverse}, {kStable | 0x0020C341, tape::kSlowestReverse},
        {kStable | 0x0020C330, tape::kStepForward},    {kStable | 0x0020C160, tape::kNoTape},
        {kRejected | 0x0020D07F, std::nullopt},        {kStable | 0x0020D07F, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(media::ModeFromAvcTransportState(c.state), c.mode) << std::hex << c.state;

    FakeDeck deck;
    auto transport = media::MakeAvcTapeTransport(deck.transaction());
    deck.state = kStable | 0x0020C37D;
    int mode = 0;
    // mode() queries the deck; a not-implemented answer makes it Unavailable.
    ASSERT_EQ(transport->mode(mode), DeviceStatus::Ok);
    EXPECT_EQ(mode, tape::kFreeze);
    deck.state = kNotImplemented | 0x0020D07F;
    EXPECT_EQ(transport->mode(mode), DeviceStatus::Unavailable);

    struct TimeCase {
        std::vector<std::uint32_t> answer;
        DeviceStatus status;
        media::TapeTimeCode code;
    };
    // The second quadlet holds BCD fields with frames first, so 0x12345601 reads 12 frames, 34 s,
    // 56 min and hour 1. All 0xFF, a non-decimal nibble (0x1A), minutes of 60 or a rejected answer
    // give Unavailable. A missing second quadlet gives Failed.
    const TimeCase times[] = {
        {{kStable | 0x00205171, 0x12345601}, DeviceStatus::Ok, {1, 56, 34, 12}},
        {{kStable | 0x00205171, 0x24595923}, DeviceStatus::Ok, {23, 59, 59, 24}},
        {{kStable | 0x00205171, 0xFFFFFFFF}, DeviceStatus::Unavailable, {}},
        {{kStable | 0x00205171, 0x1A000000}, DeviceStatus::Unavailable, {}},
        {{kStable | 0x00205171, 0x00006000}, DeviceStatus::Unavailable, {}},
        {{kRejected | 0x00205171, 0x00000000}, DeviceStatus::Unavailable, {}},
        {{kStable | 0x00205171}, DeviceStatus::Failed, {}},
    };
    for (const auto& t : times) {
        deck.timeCode = t.answer;
        media::TapeTimeCode code;
        EXPECT_EQ(transport->timeCode(code), t.status) << std::hex << t.answer.back();
        if (t.status == DeviceStatus::Ok) {
            EXPECT_EQ(code, t.code);
        }
    }
    // The time code query carries an all-ones operand quadlet.
    EXPECT_EQ(deck.sent.back(), (std::vector<std::uint32_t>{0x01205171, 0xFFFFFFFF}));
}

// The simulated camcorder's tape moves on the simulated devices' clock.
TEST_F(TapeTransportTest, SimulatedTapeFollowsTheCommands)
{
    auto transport = Simulated();
    ASSERT_TRUE(transport);
    // A 2500-frame tape with the head at frame 1000.
    media::SetSimulatedTape(2500, 1000);
    struct Case {
        int mode;
        DeviceStatus status;
        int modeAfter;
        std::int64_t frameAfterOneSecond;
    };
    // Each from the head at frame 1000, stopped, then one second.
    const Case cases[] = {
        {tape::kPlay, DeviceStatus::Ok, tape::kPlay, 1025},
        {tape::kStop, DeviceStatus::Ok, tape::kStop, 1000},
        {tape::kFreeze, DeviceStatus::Ok, tape::kFreeze, 1000},
        {tape::kThaw, DeviceStatus::Ok, tape::kPlay, 1025},
        {tape::kFastForward, DeviceStatus::Ok, tape::kFastForward, 1500},
        {tape::kRewind, DeviceStatus::Ok, tape::kRewind, 500},
        {tape::kRecord, DeviceStatus::Ok, tape::kRecord, 1025},
        {tape::kRecordFreeze, DeviceStatus::Ok, tape::kRecordFreeze, 1000},
        {tape::kRecordStrobe, DeviceStatus::Refused, tape::kStop, 1000},
        {tape::kStepForward, DeviceStatus::Ok, tape::kStepForward, 1001},
        {tape::kStepReverse, DeviceStatus::Ok, tape::kStepReverse, 999},
        {tape::kShuttle, DeviceStatus::Refused, tape::kStop, 1000},
        {tape::kFastestForward, DeviceStatus::Ok, tape::kFastestForward, 1250},
        {tape::kSlowestForward, DeviceStatus::Ok, tape::kSlowestForward, 1005},
        {tape::kFastestReverse, DeviceStatus::Ok, tape::kFastestReverse, 750},
        {tape::kSlowestReverse, DeviceStatus::Ok, tape::kSlowestReverse, 995},
    };
    // Over one second, play and record move 25 frames, fast forward and rewind 500, fastest 250,
    // slowest 5, and steps one frame. Refused modes leave the tape stopped.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Reset before each case, so every case starts stopped at frame 1000.
        media::SetSimulatedTape(2500, 1000);
        EXPECT_EQ(transport->setMode(c.mode), c.status);
        nowMs_ += 1000;
        const auto state = media::SimulatedTape();
        EXPECT_EQ(state.mode, c.modeAfter);
        EXPECT_EQ(state.frame, c.frameAfterOneSecond);
    }

    // Thaw after a record pause records; either end of the tape stops.
    media::SetSimulatedTape(2500, 1000);
    ASSERT_EQ(transport->setMode(tape::kRecordFreeze), DeviceStatus::Ok);
    ASSERT_EQ(transport->setMode(tape::kThaw), DeviceStatus::Ok);
    EXPECT_EQ(media::SimulatedTape().mode, tape::kRecord);
    // Rewinding at 500 frames a second from frame 1000 reaches 0 after two of the five seconds and
    // stops there.
    ASSERT_EQ(transport->setMode(tape::kRewind), DeviceStatus::Ok);
    nowMs_ += 5000;
    int mode = 0;
    ASSERT_EQ(transport->mode(mode), DeviceStatus::Ok);
    EXPECT_EQ(mode, tape::kStop);
    EXPECT_EQ(media::SimulatedTape().frame, 0);
    ASSERT_EQ(transport->setMode(tape::kFastestForward), DeviceStatus::Ok);
    // Twenty seconds at 250 frames a second would run past the end, so the head stops on the last
    // frame, 2499.
    nowMs_ += 20000;
    EXPECT_EQ(media::SimulatedTape().frame, 2499);
    EXPECT_EQ(media::SimulatedTape().mode, tape::kStop);
    media::TapeTimeCode code;
    ASSERT_EQ(transport->timeCode(code), DeviceStatus::Ok);
    // 2499 frames at 25 per second is 99 s and 24 frames, which gives 0:01:39:24.
    EXPECT_EQ(code, (media::TapeTimeCode{0, 1, 39, 24}));

    // Without a tape: mode 0 and nothing accepted.
    media::SetSimulatedTape(0, 0);
    ASSERT_EQ(transport->mode(mode), DeviceStatus::Ok);
    EXPECT_EQ(mode, tape::kNoTape);
    EXPECT_EQ(transport->setMode(tape::kPlay), DeviceStatus::Refused);
    EXPECT_EQ(transport->timeCode(code), DeviceStatus::Unavailable);
}

TEST_F(TapeTransportTest, OnlyDvCamcordersHaveATransport)
{
    media::CaptureDeviceDescriptor webcam;
    webcam.deviceClass = media::DeviceClass::VideoCapture;
    webcam.provider = media::kSimulatedDeviceProvider;
    webcam.stableKey = media::kSimulatedWebcamKey;
    EXPECT_EQ(media::OpenTapeTransport(webcam), nullptr);
    media::CaptureDeviceDescriptor deck;
    deck.deviceClass = media::DeviceClass::VideoCapture;
    // A dv1394src device is located by its GUID property; without one, OpenTapeTransport returns
    // null.
    deck.sourceFactory = "dv1394src";
    deck.sourceProperties = {{"guid", "0x0800460102030405"}, {"use-avc", "false"}};
    EXPECT_NE(media::OpenTapeTransport(deck), nullptr);
    deck.sourceProperties = {{"use-avc", "false"}};
    EXPECT_EQ(media::OpenTapeTransport(deck), nullptr) << "no GUID, no deck to find";
}
