#include "alarms/widgets/HintForm.h"

#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStyle>
#include <QTextLayout>
#include <QTextOption>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quorvid::alarms {

namespace {

constexpr int kDesignHeight = 160;

} // namespace

TfrmHint::TfrmHint(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
{
    setObjectName("frmHint");
    setWindowTitle("Hint");
    // A hint arrives while the user does something else: it must not take the keyboard.
    setAttribute(Qt::WA_ShowWithoutActivating);
    resize(320, kDesignHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    MemoErrorHint = new QPlainTextEdit(this);
    MemoErrorHint->setObjectName("MemoErrorHint");
    MemoErrorHint->setReadOnly(true);
    MemoErrorHint->setFocusPolicy(Qt::NoFocus);
    MemoErrorHint->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MemoErrorHint->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // A hint names files and folders: a line wraps at the memo's edge, a
    // path without blanks anywhere, so nothing is hidden to the right.
    MemoErrorHint->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    MemoErrorHint->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QPalette light = MemoErrorHint->palette();
    light.setColor(QPalette::Base, QColor(0xE3, 0xE3, 0xE3));
    MemoErrorHint->setPalette(light);
    layout->addWidget(MemoErrorHint);
}

void TfrmHint::ShowHint(const QString& text)
{
    if (isVisible())
        hide();
    QString lines = text;
    lines.replace("\r\n", "\n").replace('\r', '\n');
    MemoErrorHint->setPlainText(lines);
    fitToText();
    show();
}

void TfrmHint::fitToText()
{
    // The memo's text width with both scroll bars shown, as it lays out its lines.
    const int frame = MemoErrorHint->frameWidth();
    const int bar = MemoErrorHint->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, MemoErrorHint);
    const qreal margin = MemoErrorHint->document()->documentMargin();
    const qreal textWidth = width() - 2 * frame - bar - 2 * margin;
    if (textWidth <= 0)
        return;
    QTextOption option = MemoErrorHint->document()->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    qreal textHeight = 0;
    for (const QString& line : MemoErrorHint->toPlainText().split(QLatin1Char('\n'))) {
        QTextLayout layout(line, MemoErrorHint->font());
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine()) {
            row.setLineWidth(textWidth);
            textHeight += row.height();
        }
        layout.endLayout();
    }
    int limit = 600;
    if (const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen())
        limit = screen->availableGeometry().height() * 2 / 3;
    const int wanted = static_cast<int>(std::ceil(textHeight + 2 * margin)) + 2 * frame + bar;
    resize(width(), std::clamp(wanted, kDesignHeight, std::max(limit, kDesignHeight)));
}

QString TfrmHint::HintText() const
{
    return MemoErrorHint->toPlainText();
}

} // namespace quorvid::alarms
