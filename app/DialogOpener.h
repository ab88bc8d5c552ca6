#pragma once
// How the main window runs a settings dialog: a new instance each time, the
// dialog's load step, modal, its save step only when the user took OK, and the
// instance gone afterwards whatever happened. A failure inside load or save
// ends the dialog and goes to the log; the user is left with the settings as
// they stood (what the dialog applied live stays applied).

#include <QDialog>

#include <functional>
#include <memory>

namespace quorvid::app {

struct SettingsDialogSteps {
    // Fills the controls; empty: nothing to load.
    std::function<void()> load;
    // Applies the controls; run only after OK; empty: nothing to save.
    std::function<void()> save;
    // Where the dialog appears: centred on the owner, or where the dialog
    // placed itself (a dialog that keeps its own position).
    bool centreOnOwner = true;
};

// Runs dialog (made by the caller for this one use, parented to owner or
// not) through the steps and deletes it. Returns true when OK was taken and
// the save step finished.
bool RunSettingsDialog(QWidget* owner, std::unique_ptr<QDialog> dialog, const SettingsDialogSteps& steps);

// Centres dialog on owner's frame (the dialog sized to its contents first).
void CentreOnOwner(QWidget* owner, QDialog& dialog);

} // namespace quorvid::app
