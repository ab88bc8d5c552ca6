#include "app/DialogOpener.h"

#include "platform/log/Log.h"

#include <QPointer>

#include <exception>
#include <string>

namespace quorvid::app {

namespace {

const platform::LogCategory kLog{"app.dialogs"};

// Runs one step, turning an escaping exception into a log line.
bool runStep(const std::function<void()>& step, const QDialog& dialog, const char* what)
{
    if (!step)
        return true;
    try {
        step();
        return true;
    } catch (const std::exception& e) {
        platform::logError(kLog,
                           "\"" + dialog.objectName().toStdString() + "\" " + what + " failed: " + e.what());
    } catch (...) {
        platform::logError(kLog, "\"" + dialog.objectName().toStdString() + "\" " + what + " failed");
    }
    return false;
}

} // namespace

void CentreOnOwner(QWidget* owner, QDialog& dialog)
{
    if (!owner)
        return;
    dialog.adjustSize();
    const QRect frame = owner->frameGeometry();
    QRect placed(QPoint(0, 0), dialog.frameGeometry().size());
    placed.moveCenter(frame.center());
    dialog.move(placed.topLeft());
}

bool RunSettingsDialog(QWidget* owner, std::unique_ptr<QDialog> dialog, const SettingsDialogSteps& steps)
{
    if (!dialog)
        return false;
    // The owner may go while the dialog runs its own event loop (the program
    // closing); the dialog then goes with it, never twice.
    QPointer<QDialog> guard(dialog.get());
    if (!runStep(steps.load, *dialog, "loading"))
        return false;
    if (steps.centreOnOwner)
        CentreOnOwner(owner, *dialog);
    dialog->setModal(true);
    const int result = dialog->exec();
    if (!guard) {
        dialog.release();
        return false;
    }
    if (result != QDialog::Accepted)
        return false;
    return runStep(steps.save, *dialog, "saving");
}

} // namespace quorvid::app
