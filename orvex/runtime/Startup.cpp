/*
 * Holds the process-wide setup and teardown that components share. GlobalInit runs once under
 * StartupMutex, moving from NotStarted through Running to Done while it cleans temporary files,
 * reseeds the random engine, registers a Qt event type and builds the device lists and the audio
 * formats text. GlobalShutdown frees the lists and the temporary folder and returns the state to
 * NotStarted, so a later GlobalInit runs in full again. PrepareDeviceLists can build the lists
 * earlier, flagging them for the manager to rescan.
 */
#include "orvex/runtime/Startup.h"

#include "orvex/devices/DeviceLists.h"
#include "orvex/log/ProcessLog.h"
#include "orvex/runtime/AudioFormats.h"
#include "orvex/runtime/TempFiles.h"

#include <QEvent>

#include <atomic>
#include <mutex>
#include <random>
#include <utility>

namespace quorvid::orvex {

namespace {

std::mutex StartupMutex;
std::atomic<int> StartupState{ss_NotStarted};
std::atomic<int> GraphNotifyType{0};
std::string FormatsText;
// The lists were built by PrepareDeviceLists, before any component watched
// the devices; the first component to start takes this and rescans.
bool ListsBuiltUnwatched = false;

std::mutex RandomMutex;
std::mt19937& RandomEngine()
{
    // The function-local static is initialised once, thread-safely; RandomMutex guards every use
    // of it.
    static std::mt19937 Engine{std::random_device{}()};
    return Engine;
}

} // namespace

TStartupState GlobalStartupState()
{
    return static_cast<TStartupState>(StartupState.load());
}

void GlobalInit()
{
    std::lock_guard<std::mutex> Lock(StartupMutex);
    if (StartupState.load() != ss_NotStarted)
        return;
    StartupState = ss_Running;
    CleanupTempFiles();
    {
        std::lock_guard<std::mutex> R(RandomMutex);
        RandomEngine().seed(std::random_device{}());
    }
    // The event type is registered only once per process. It survives GlobalShutdown because
    // GraphNotifyType is never reset.
    if (GraphNotifyType.load() == 0)
        GraphNotifyType = QEvent::registerEventType();
    WriteLog('\0', kLogBlue, "creating devs");
    InitDeviceLists(VfwDriverNamesText());
    FormatsText = BuildAudioFormatsText();
    StartupState = ss_Done;
}

void PrepareDeviceLists()
{
    std::lock_guard<std::mutex> Lock(StartupMutex);
    // Nothing is built once GlobalInit has run or the lists already exist.
    if (StartupState.load() != ss_NotStarted || DeviceListsBuilt())
        return;
    InitDeviceLists(VfwDriverNamesText());
    ListsBuiltUnwatched = true;
}

bool TakeListsBuiltUnwatched()
{
    std::lock_guard<std::mutex> Lock(StartupMutex);
    // Returns the flag and clears it, so only the first caller rescans.
    return std::exchange(ListsBuiltUnwatched, false);
}

void GlobalShutdown()
{
    std::lock_guard<std::mutex> Lock(StartupMutex);
    // A shutdown without a prior init does nothing.
    if (StartupState.load() == ss_NotStarted)
        return;
    FreeDeviceLists();
    ListsBuiltUnwatched = false;
    RemoveProcessTempFolder();
    StartupState = ss_NotStarted;
}

int GraphNotifyEventType()
{
    return GraphNotifyType.load();
}

std::string AudioFormatsText()
{
    std::lock_guard<std::mutex> Lock(StartupMutex);
    return FormatsText;
}

std::string VfwDriverNamesText()
{
    // The result is ten lines of ".", separated by CRLF.
    std::string Text = ".";
    for (int I = 1; I < 10; ++I)
        Text += "\r\n.";
    return Text;
}

std::string RandomName(const std::string& Prefix)
{
    std::lock_guard<std::mutex> Lock(RandomMutex);
    // The bounds are inclusive, so the suffix ranges from "0" to "2147483646".
    std::uniform_int_distribution<long> Pick(0, 2147483646L);
    return Prefix + std::to_string(Pick(RandomEngine()));
}

} // namespace quorvid::orvex
