#include "alarms/widgets/HintForm.h"

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextBlock>
#include <QTextDocument>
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
    show();
    fitToText();
}

void TfrmHint::fitToText()
{
    // The memo's own line layout at its shown width: it counts a line as
    // seen only when the whole line is above its bottom margin.
    const QTextDocument* document = MemoErrorHint->document();
    const QAbstractTextDocumentLayout* layout = document->documentLayout();
    qreal textHeight = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        textHeight += layout->blockBoundingRect(block).height();
    const int around = height() - MemoErrorHint->viewport()->height();
    const int wanted = static_cast<int>(std::ceil(textHeight + 2 * document->documentMargin())) + 1 + around;
    int limit = 600;
    if (const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen())
        limit = screen->availableGeometry().height() * 2 / 3;
    resize(width(), std::clamp(wanted, kDesignHeight, std::max(limit, kDesignHeight)));
}

QString TfrmHint::HintText() const
{
    return MemoErrorHint->toPlainText();
}

} // namespace quorvid::alarms
