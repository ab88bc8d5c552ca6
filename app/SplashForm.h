#pragma once
// TSplashForm: the splash window shown modally before the main window. It
// closes itself after 1.5 s.

#include "app/controls/LayeredLabel.h"
#include "app/controls/LayeredWnd.h"

#include <memory>

namespace quorvid::platform {
class Timer;
class TimerClock;
} // namespace quorvid::platform

namespace quorvid::app {

class TSplashForm : public TfrmLayered {
    Q_OBJECT
public:
    // clock: where tmrShow takes its ticks from (null: the real clock).
    explicit TSplashForm(QWidget* parent = nullptr, platform::TimerClock* clock = nullptr);
    ~TSplashForm() override;

    TLayeredLabel* Label = nullptr;
    std::unique_ptr<platform::Timer> tmrShow;

    void FormCreate();
    void tmrShowTimer();
};

// Shows the splash modally and frees it when it has closed itself.
void ShowSplash(platform::TimerClock* clock = nullptr);

// The product line on the splash.
QString ProductInformation();

} // namespace quorvid::app
