#include "app/WaitingForm.h"

#include "app/controls/skin/Skin.h"
#include "settings/ResStr.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

namespace quorvid::app {

QPointer<TfrmWaiting> frmWaiting;

TfrmWaiting::TfrmWaiting(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName("frmWaiting");
    setFixedSize(254 + 4, 52 + 4); // a 2-pixel border around the 254 x 52 client area
    setFont(skin::CaptionFont());
    setStyleSheet("TfrmWaiting { background: #202020; }");
    pnlWaiting = new QLabel(this);
    pnlWaiting->setObjectName("pnlWaiting");
    pnlWaiting->setGeometry(2, 2, 254, 52);
    pnlWaiting->setAlignment(Qt::AlignCenter);
    pnlWaiting->setAutoFillBackground(true);
    QPalette palette = pnlWaiting->palette();
    palette.setColor(QPalette::Window, QColor(0xA6, 0xCA, 0xF0)); // sky blue
    palette.setColor(QPalette::WindowText, Qt::black);
    pnlWaiting->setPalette(palette);
    QFont bold = font();
    bold.setBold(true);
    pnlWaiting->setFont(bold);
    pnlWaiting->setText("Waiting...");
    lblFTPinfo = new QLabel(pnlWaiting);
    lblFTPinfo->setObjectName("lblFTPinfo");
    lblFTPinfo->move(24, 32);
    lblFTPinfo->hide();
    FormCreate();
}

void TfrmWaiting::FormCreate()
{
    SetText(QString::fromStdString(
        settings::ToDisplayText(settings::Lang(settings::LangKey::IDS_WAITING_LABEL_INFO))));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move(area.right() + 1 - width(), area.bottom() + 1 - height() - 50);
    }
}

QString TfrmWaiting::Text() const
{
    return pnlWaiting->text();
}

void TfrmWaiting::SetText(const QString& text)
{
    pnlWaiting->setText(text);
}

TfrmWaiting* EnsureWaitingForm()
{
    if (!frmWaiting)
        frmWaiting = new TfrmWaiting(nullptr);
    return frmWaiting;
}

} // namespace quorvid::app
