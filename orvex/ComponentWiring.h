// Joins the two halves of the capture component: the runtime (task worker,
// synchronisation manager, process log, registry settings) and the device
// side (device lists, crossbar tree, media helpers on platform/media).
//
// The runtime reaches the device lists only through hooks, so that neither
// half needs the other to build or to be tested. A component installs the
// wiring before it creates its engine; it is done once per process.
#pragma once

namespace quorvid::orvex {

// Installs, once per process (later calls do nothing; any thread):
//  - the device-list hooks of the manager: the four lists are built at
//    start-up and freed at shut-down, and a rescan rebuilds the two capture
//    lists once each and reports every entry's presence;
//  - a device watcher owned by the manager, whose notices schedule its rescan;
//  - the device lists name their registry keys under the same tree as the
//    registry settings, now and after every change of that tree.
void InstallComponentWiring();
bool ComponentWiringInstalled();

} // namespace quorvid::orvex
