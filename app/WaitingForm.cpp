#include "app/WaitingForm.h"

#include "app/controls/skin/Skin.h"
#include "settings/ResStr.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace quorvid::app {

QPointer<TfrmWaiting> frmWaiting;

namespace {

// A 2-pixel border around the 254 x 52 client area.
constexpr int kBorder = 2;
constexpr int kClientWidth = 254;
constexpr int kClientHeight = 52;
// Room between a wrapped text and the panel's edges.
constexpr int kTextPadding = 4;
// The upload status's detail line sits this far above the client area's
// bottom (at 32 of 52 by design); the text is centred above it.
constexpr int kDetailRoom = 20;
constexpr int kDetailLeft = 24;

} // namespace

TfrmWaiting::TfrmWaiting(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName("frmWaiting");
    setFixedSize(kClientWidth + 2 * kBorder, kClientHeight + 2 * kBorder);
    setFont(skin::CaptionFont());
    setStyleSheet("TfrmWaiting { background: #202020; }");
    pnlWaiting = new QLabel(this);
    pnlWaiting->setObjectName("pnlWaiting");
    pnlWaiting->setGeometry(kBorder, kBorder, kClientWidth, kClientHeight);
    pnlWaiting->setAlignment(Qt::AlignCenter);
    pnlWaiting->setWordWrap(true);
    pnlWaiting->setAutoFillBackground(true);
    QPalette palette = pnlWaiting->palette();
    palette.setColor(QPalette::Window, QColor(0xA6, 0xCA, 0xF0)); // sky blue
    palette.setColor(QPalette::WindowText, Qt::black);
    pnlWaiting->setPalette(palette);
    QFont bold = font();
    bold.setBold(true);
    pnlWaiting->setFont(bold);
    lblFTPinfo = new QLabel(pnlWaiting);
    lblFTPinfo->setObjectName("lblFTPinfo");
    lblFTPinfo->move(kDetailLeft, kClientHeight - kDetailRoom);
    lblFTPinfo->hide();
    // The detail line takes its room from the text when it shows.
    lblFTPinfo->installEventFilter(this);
    FormCreate();
}

bool TfrmWaiting::eventFilter(QObject* watched, QEvent* event)
{
    // The upload status shows its detail line with adjustSize(): a new size
    // or the line's coming and going changes the room the window needs.
    if (watched == lblFTPinfo && !fitting_ &&
        (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent ||
         event->type() == QEvent::Resize))
        fitToText();
    return QWidget::eventFilter(watched, event);
}

void TfrmWaiting::fitToText()
{
    fitting_ = true;
    const bool detailShown = !lblFTPinfo->isHidden();
    const QSize detailSize = lblFTPinfo->sizeHint();
    // A detail line longer than its place moves left, and beyond the
    // padding the window grows wider.
    int clientWidth = kClientWidth;
    int detailLeft = kDetailLeft;
    if (detailShown) {
        clientWidth = std::max(kClientWidth, detailSize.width() + 2 * kTextPadding);
        detailLeft = std::min(kDetailLeft, clientWidth - kTextPadding - detailSize.width());
    }
    const int detail = detailShown ? kDetailRoom : 0;
    pnlWaiting->setContentsMargins(kTextPadding, 0, kTextPadding, detail);
    const QFontMetrics metrics(pnlWaiting->font());
    const QRect text = metrics.boundingRect(QRect(0, 0, clientWidth - 2 * kTextPadding, 100000),
                                            Qt::AlignCenter | Qt::TextWordWrap, pnlWaiting->text());
    const int clientHeight = std::max(kClientHeight, text.height() + detail + 2 * kTextPadding);
    const QSize wanted(clientWidth + 2 * kBorder, clientHeight + 2 * kBorder);
    if (wanted != size()) {
        // The window sits at the screen's bottom right: it grows up and left.
        const QPoint bottomRight(x() + width(), y() + height());
        setFixedSize(wanted);
        pnlWaiting->resize(clientWidth, clientHeight);
        move(bottomRight.x() - width(), bottomRight.y() - height());
    }
    lblFTPinfo->setGeometry(detailLeft, clientHeight - kDetailRoom, detailSize.width(), detailSize.height());
    fitting_ = false;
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
    fitToText();
}

TfrmWaiting* EnsureWaitingForm()
{
    if (!frmWaiting)
        frmWaiting = new TfrmWaiting(nullptr);
    return frmWaiting;
}

} // namespace quorvid::app
