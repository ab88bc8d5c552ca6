#include "travisk/QtHostUi.h"

#include "travisk/SaveProgressEvent.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QThread>

namespace quorvid::travisk {

namespace {

bool canShowBoxes()
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    return app && QThread::currentThread() == app->thread();
}

} // namespace

void QtHostUi::setWindow(QWidget* window)
{
    m_hCaptureWnd = window;
}

QWidget* QtHostUi::window() const
{
    return m_hCaptureWnd.data();
}

bool QtHostUi::askUseDefaultCodec(const std::string& text, const std::string& caption)
{
    if (!canShowBoxes())
        return false;
    const auto answer =
        QMessageBox::question(window(), QString::fromStdString(caption), QString::fromStdString(text),
                              QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok);
    return answer == QMessageBox::Ok;
}

void QtHostUi::showError(const std::string& text, const std::string& caption)
{
    if (!canShowBoxes())
        return;
    QMessageBox::critical(window(), QString::fromStdString(caption), QString::fromStdString(text),
                          QMessageBox::Ok);
}

void QtHostUi::saveProgress(int wParam)
{
    // Read at every message: the previous one let events through, and the
    // window may be gone since.
    if (QWidget* target = window())
        sendSaveProgress(target, wParam);
}

void QtHostUi::captureEnded()
{
    // Posting is safe from any thread, and an event for a window destroyed
    // before it is delivered goes with the window.
    if (QWidget* target = window())
        QCoreApplication::postEvent(target, new CaptureEndedEvent);
}

} // namespace quorvid::travisk
