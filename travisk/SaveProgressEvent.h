#pragma once
// The library's messages to the host's window (the QWidget* given to
// SetCapturehwnd) as Qt events:
// - the save progress of the AVI file service route: type 1124 with wParam -1
//   before saving, 0..100 (percent) while saving and 101 after saving;
// - a recording that stopped by itself (type 1125): it cannot go on (no room
//   left for the file, a codec that failed), grabs nothing more, and waits
//   for StopCapture to finish its file; GetCaptureLastError says why.
// Hosts catch them in QWidget::event() by their kType.

#include <QEvent>

class QWidget;

namespace quorvid::travisk {

// The message numbers, as hosts know them.
inline constexpr int WM_SAVEPROGRESS = 1124;
inline constexpr int WM_CAPTUREENDED = 1125;

class SaveProgressEvent : public QEvent {
public:
    static constexpr QEvent::Type kType = static_cast<QEvent::Type>(WM_SAVEPROGRESS);

    explicit SaveProgressEvent(int wParam) : QEvent(kType), wParam_(wParam) {}

    int wParam() const { return wParam_; }
    long lParam() const { return 0; }

private:
    int wParam_;
};

class CaptureEndedEvent : public QEvent {
public:
    static constexpr QEvent::Type kType = static_cast<QEvent::Type>(WM_CAPTUREENDED);

    CaptureEndedEvent() : QEvent(kType) {}
};

// Delivers the event to `window`: synchronously with
// QCoreApplication::sendEvent on the GUI thread, posted from any other thread.
// Nothing happens without a window or an application. On the GUI thread
// pending events are processed afterwards so the host's waiting window
// repaints while the save goes on; the window may be destroyed then, so a
// caller that keeps it holds it as a QPointer (QtHostUi does).
void sendSaveProgress(QWidget* window, int wParam);

} // namespace quorvid::travisk
