/*
 * Implements the window helpers with Qt. A thread-local flag stops the event pump from re-entering
 * itself. The hidden parent window is kept in a guarded pointer: it is created on first use on the
 * GUI thread and deleted by a post routine when the application shuts down. The colour depth comes
 * from the primary screen.
 */
#include "orvex/WindowHelpers.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QWidget>

namespace quorvid::orvex {

namespace {
// Set only while processEvents runs on this thread, so a call made from inside an event handled by
// that pump returns false instead of pumping again.
thread_local bool Pumping = false;
} // namespace

bool ProcessMessagesUnlessClosing()
{
    QCoreApplication* App = QCoreApplication::instance();
    if (App == nullptr || QCoreApplication::closingDown() || QThread::currentThread() != App->thread())
        return false;
    if (Pumping)
        return false;
    Pumping = true;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    Pumping = false;
    return true;
}

bool PostPaint(QWidget* Window)
{
    if (Window == nullptr || !Window->isVisible())
        return false;
    Window->update();
    return true;
}

namespace {
// QPointer turns null when the widget is deleted, so GlobalParentWindow builds a new window then
// instead of handing out a dangling pointer.
QPointer<QWidget> GlobalWindow;
void FreeGlobalWindow()
{
    delete GlobalWindow.data();
}
} // namespace

QWidget* GlobalParentWindow()
{
    QPointer<QWidget>& Window = GlobalWindow;
    QCoreApplication* App = QCoreApplication::instance();
    // qobject_cast fails for a plain QCoreApplication or QGuiApplication, which cannot host
    // widgets.
    if (qobject_cast<QApplication*>(App) == nullptr || QThread::currentThread() != App->thread())
        return nullptr;
    if (Window.isNull()) {
        Window = new QWidget();
        Window->setObjectName("TSyncGlobalMessages");
        Window->setAttribute(Qt::WA_DontShowOnScreen);
        // Freed while the application is shut down, so it never outlives the GUI.
        qAddPostRoutine(FreeGlobalWindow);
    }
    return Window.data();
}

int ScreenColourDepth()
{
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
        return 0;
    const QScreen* Screen = QGuiApplication::primaryScreen();
    return Screen != nullptr ? Screen->depth() : 0;
}

} // namespace quorvid::orvex
