#pragma once
// The host-facing side of the library on Qt: the codec question and error
// boxes owned by the host's window, and the events sent to it
// (travisk/SaveProgressEvent.h: save progress, a recording that stopped by
// itself).
//
// The window is the QWidget* the host gives SetCapturehwnd. It is held as a
// QPointer: a window destroyed while the library still knows it (for
// example during a save, which lets events through so the host can repaint)
// reads as "no window" and is never touched again.

#include "travisk/CapturePipeline.h"

#include <QPointer>
#include <QWidget>

namespace quorvid::travisk {

class QtHostUi : public HostUi {
public:
    void setWindow(QWidget* window);
    QWidget* window() const;

    // A box needs a widget application and its thread; a host without one
    // gets no box, and the answer is the cautious one (Cancel).
    bool askUseDefaultCodec(const std::string& text, const std::string& caption) override;
    void showError(const std::string& text, const std::string& caption) override;
    void saveProgress(int wParam) override;
    // Posts CaptureEndedEvent to the window.
    void captureEnded() override;

private:
    // Owner of the library's message boxes and receiver of the save-progress
    // event; none by default.
    QPointer<QWidget> m_hCaptureWnd;
};

} // namespace quorvid::travisk
