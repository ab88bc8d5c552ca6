// Process-wide start-up of the capture components: what the first component
// prepares for all of them (leftovers of ended processes removed, the random
// names seeded, the graph-notification event type registered, the device
// lists and the audio format names built) and what the last one undoes.
#pragma once

#include <string>

namespace quorvid::orvex {

enum TStartupState : int { ss_NotStarted = 0, ss_Running = 1, ss_Done = 2 };
TStartupState GlobalStartupState();

// Runs once per process (until GlobalShutdown): cleans leftovers of ended
// processes, seeds the random names, registers the graph-notification event
// type, builds the four device lists and the audio format names.
void GlobalInit();
// Undoes GlobalInit: frees the device lists, removes the private temporary
// folder; a later GlobalInit starts afresh.
void GlobalShutdown();

// Builds the four device lists ahead of GlobalInit, which then finds them
// built: the program does it on a thread of its own while the splash shows.
// No component watches the devices yet, so whatever comes or goes meanwhile
// is not noticed; TakeListsBuiltUnwatched tells the first component to start
// that it must rescan once. Nothing is done once GlobalInit has run.
void PrepareDeviceLists();
// True once after PrepareDeviceLists built the lists.
bool TakeListsBuiltUnwatched();

// The event type through which graph events reach a component (a registered
// Qt event type, one per process); 0 before GlobalInit.
int GraphNotifyEventType();

// The audio format names (AudioFormats.h), one a line; built by GlobalInit.
std::string AudioFormatsText();

// Ten lines, one per capture-driver number; "." where no driver exists (this
// platform has none of that driver model).
std::string VfwDriverNamesText();

// Prefix + a random decimal number from 0 to 2147483646. Any thread.
std::string RandomName(const std::string& Prefix);

} // namespace quorvid::orvex
