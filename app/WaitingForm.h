#pragma once
// TfrmWaiting: the small stay-on-top window that shows save and re-encoding
// progress (and, in instances of its own, the mail and upload status). It
// sits at the screen's bottom-right corner, 50 pixels above the bottom edge.

#include <QLabel>
#include <QPointer>
#include <QWidget>

namespace quorvid::app {

class TfrmWaiting : public QWidget {
    Q_OBJECT
public:
    explicit TfrmWaiting(QWidget* parent = nullptr);

    QLabel* pnlWaiting = nullptr;
    QLabel* lblFTPinfo = nullptr; // used by the upload status only

    void FormCreate();
    QString Text() const;
    // The text wraps within the window's width; a text that needs more
    // lines than the 52-pixel client area holds makes the window taller,
    // and a longer detail line (lblFTPinfo) wider, its bottom right corner
    // staying where it was.
    void SetText(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitToText();
    bool fitting_ = false;
};

// The shared instance for save and re-encoding progress: nil until first
// needed, then kept (hidden between uses) until the process ends.
extern QPointer<TfrmWaiting> frmWaiting;
// frmWaiting, created (with no owner) when it is nil.
TfrmWaiting* EnsureWaitingForm();

} // namespace quorvid::app
