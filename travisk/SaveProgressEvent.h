#pragma once
// The save-progress message of the AVI file service route as a Qt event sent
// to the host's window (the QWidget* given to SetCapturehwnd): type 1124 with
// wParam -1 before saving, 0..100 (percent) while saving and 101 after saving.
// Hosts catch it in QWidget::event() with `event->type() == SaveProgressEvent::kType`
// and read wParam().

#include <QEvent>

class QWidget;

namespace quorvid::travisk {

// The message number of the save progress, as hosts know it.
inline constexpr int WM_SAVEPROGRESS = 1124;

class SaveProgressEvent : public QEvent {
public:
    static constexpr QEvent::Type kType = static_cast<QEvent::Type>(WM_SAVEPROGRESS);

    explicit SaveProgressEvent(int wParam) : QEvent(kType), wParam_(wParam) {}

    int wParam() const { return wParam_; }
    long lParam() const { return 0; }

private:
    int wParam_;
};

// Delivers the event to `window`: synchronously with
// QCoreApplication::sendEvent on the GUI thread, posted from any other thread.
// Nothing happens without a window or an application. On the GUI thread
// pending events are processed afterwards so the host's waiting window
// repaints while the save goes on; the window may be destroyed then, so a
// caller that keeps it holds it as a QPointer (QtHostUi does).
void sendSaveProgress(QWidget* window, int wParam);

} // namespace quorvid::travisk
