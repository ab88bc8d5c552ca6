#pragma once
// TAboutForm: the About window, a skinned window with per-pixel alpha that
// shows the product's name and version, its legal line and warning, and two
// buttons that open the home page and a mail to the support mailbox in the
// desktop's programs. OK and the close button both end it with result 1; the
// link buttons leave it open.
//
// Its texts and pictures are applied each time it is shown, so a language
// switch or a new skin folder shows at the next opening. The opener frees it
// when it has closed (ShowAboutWindow).

#include "app/controls/LayeredButton.h"
#include "app/controls/LayeredLabel.h"
#include "app/controls/LayeredWnd.h"

#include <functional>
#include <string>
#include <vector>

namespace quorvid::app {

class TAboutForm : public TfrmLayered {
    Q_OBJECT
public:
    explicit TAboutForm(QWidget* owner);
    ~TAboutForm() override;

    TLayeredLabel* lblTitle = nullptr;
    TLayeredLabel* lblProductTitle = nullptr;
    TLayeredLabel* lblLegal = nullptr;
    TLayeredLabel* lblWarning = nullptr;
    TLayeredButton* btnOK = nullptr;
    TLayeredButton* btnClose = nullptr;
    TLayeredButton* btnHomePage = nullptr;
    TLayeredButton* btnEmail = nullptr;
    TLayeredButton* btnSplite1 = nullptr;
    TLayeredButton* btnSplite2 = nullptr;
    TLayeredButton* btnSplite3 = nullptr;

    void ApplyTexts();
    // The skin folder's pictures onto the buttons and the window (whose
    // background repaints it).
    void ApplyPictures();
    void btnHomePageClick();
    void btnEmailClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Hands one address to the desktop's opener; a failure is logged.
    void openInDesktop(const std::string& address);
};

// The main window's About command: a new window owned by owner, centred on
// it, shown modally and freed when it has closed. Returns its result.
int ShowAboutWindow(QWidget* owner);

} // namespace quorvid::app
