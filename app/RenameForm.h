#pragma once
// TfrmRename: the one-line name editor the file browser uses to rename a
// recording, rename a folder and name a new folder. The name shows fully
// selected, so typing replaces it; Enter confirms (modal result 1), Escape
// and closing the window cancel (2).

#include <QDialog>

#include <string>

class QLineEdit;
class QPushButton;
class QWidget;

namespace quorvid::app {

class TfrmRename : public QDialog {
    Q_OBJECT
public:
    explicit TfrmRename(QWidget* owner);

    QWidget* pnlRename = nullptr;
    QLineEdit* txtRename = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

    // The name being edited, as raw bytes (shown as lossy text; a name the
    // user did not touch keeps its bytes).
    std::string FileName() const { return fileName_; }
    void SetFileName(const std::string& name);
    void ApplyLanguage();

    // Escape and the window's close button end with Cancel's result.
    void reject() override { done(2); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::string fileName_;
};

} // namespace quorvid::app
