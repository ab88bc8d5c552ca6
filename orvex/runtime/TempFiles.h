// The component's temporary files live in a private folder per process,
// $TMPDIR/quorvid-<uid>/<pid>-XXXXXX (mode 0700, made with mkdtemp). The
// process holds an flock on "<folder>/.lock" for its life; start-up removes
// only sibling folders whose lock nobody holds any more (their process has
// ended), never anything else in the shared temporary folder.
#pragma once

#include <filesystem>

namespace quorvid::orvex {

// The process's private folder, made on first use; empty when it cannot be.
std::filesystem::path ProcessTempFolder();
// Removes the process's private folder with what is left in it.
void RemoveProcessTempFolder();
// Removes the private folders of processes that have ended. Nothing else.
void CleanupTempFiles();
// The shared parent of the private folders ($TMPDIR/quorvid-<uid>); made with
// mode 0700 and checked to be ours (not a link, owned by us, no group/other
// access); empty when that fails.
std::filesystem::path PrivateTempRoot();

} // namespace quorvid::orvex
