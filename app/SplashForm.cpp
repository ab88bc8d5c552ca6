#include "app/SplashForm.h"

#include "app/controls/skin/Skin.h"
#include "platform/log/Log.h"
#include "platform/ui/Timer.h"
#include "settings/Globals.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace quorvid::app {

namespace {
const platform::LogCategory kLog{"app"};
}

QString ProductInformation()
{
    return QStringLiteral("Quorvid %1 - screen and device recorder for X11 desktops").arg(QUORVID_VERSION);
}

TSplashForm::TSplashForm(QWidget* parent, platform::TimerClock* clock)
    : TfrmLayered(parent), tmrShow(std::make_unique<platform::Timer>(clock))
{
    setObjectName("SplashForm");
    setWindowTitle("Quorvid");
    resize(527, 216);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
    Label = new TLayeredLabel(this);
    Label->setGeometry(59, 168, 462, 44);
    QFont font = skin::CaptionFont();
    // Light text: the splash picture is dark.
    Label->SetFont({font, QColor(200, 210, 225)});
    Label->SetTextAlign(Alignment_MiddleLeft);
    SetFallbackColor(skin::FallbackFaceColor());
    tmrShow->SetEnabled(false);
    tmrShow->SetInterval(1500);
    tmrShow->SetOnTimer([this] { tmrShowTimer(); });
    FormCreate();
}

TSplashForm::~TSplashForm() = default;

void TSplashForm::FormCreate()
{
    tmrShow->SetEnabled(true);
    Label->SetCaption(ProductInformation());
    SetBackgroundImage(QString::fromStdString(settings::GlobalVars.SkinFolder) + skin::SplashFileName());
    Repaint();
}

void TSplashForm::paintEvent(QPaintEvent* event)
{
    TfrmLayered::paintEvent(event);
    const QWindow* native = windowHandle();
    if (onScreen_.isValid() || !native || !native->isExposed())
        return;
    // The 1.5 s are what the user sees: composing and mapping the window can
    // take a good part of them on a busy machine, so they count from here.
    onScreen_.start();
    tmrShow->SetEnabled(false);
    tmrShow->SetEnabled(true);
}

void TSplashForm::tmrShowTimer()
{
    // A tick from FormCreate that came before the first paint counts for
    // nothing; a splash that never reaches the screen (another window over
    // all of it) goes at the next one, so the start never waits for it.
    if (!onScreen_.isValid() && !tickedOffScreen_) {
        tickedOffScreen_ = true;
        return;
    }
    tmrShow->SetEnabled(false);
    if (onScreen_.isValid())
        platform::logInfo(kLog,
                          "start-up: splash on the screen " + std::to_string(onScreen_.elapsed()) + " ms");
    else
        platform::logWarning(kLog, "the splash never reached the screen");
    close();
    done(0);
}

void ShowSplash(platform::TimerClock* clock)
{
    QElapsedTimer built;
    built.start();
    TSplashForm splash(nullptr, clock);
    platform::logInfo(kLog, "start-up: splash composed " +
                                QString::number(built.nsecsElapsed() / 1e6, 'f', 1).toStdString() + " ms");
    splash.ShowModal();
}

} // namespace quorvid::app
