#pragma once
// TSplashForm: the splash window shown modally before the main window. It
// closes itself 1.5 s after it reached the screen.

#include "app/controls/LayeredLabel.h"
#include "app/controls/LayeredWnd.h"

#include <QElapsedTimer>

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

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QElapsedTimer onScreen_; // started at the first paint on the screen
    bool tickedOffScreen_ = false;
};

// Shows the splash modally and frees it when it has closed itself.
void ShowSplash(platform::TimerClock* clock = nullptr);

// The product line on the splash.
QString ProductInformation();

} // namespace quorvid::app
