#include "travisk/SaveProgressEvent.h"

#include <QCoreApplication>
#include <QThread>
#include <QWidget>

namespace quorvid::travisk {

void sendSaveProgress(QWidget* widget, int wParam)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!widget || !app)
        return;
    if (QThread::currentThread() != app->thread()) {
        QCoreApplication::postEvent(widget, new SaveProgressEvent(wParam));
        return;
    }
    SaveProgressEvent event(wParam);
    QCoreApplication::sendEvent(widget, &event);
    // The save runs inside StopCapture on the GUI thread: let the host's
    // waiting window repaint, but take no user input that could start or stop
    // a recording in the middle of the save.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

} // namespace quorvid::travisk
