#include "alarms/widgets/HintForm.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace quorvid::alarms {

TfrmHint::TfrmHint(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
{
    setObjectName("frmHint");
    setWindowTitle("Hint");
    // A hint arrives while the user does something else: it must not take the keyboard.
    setAttribute(Qt::WA_ShowWithoutActivating);
    resize(320, 160);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    MemoErrorHint = new QPlainTextEdit(this);
    MemoErrorHint->setObjectName("MemoErrorHint");
    MemoErrorHint->setReadOnly(true);
    MemoErrorHint->setFocusPolicy(Qt::NoFocus);
    MemoErrorHint->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MemoErrorHint->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MemoErrorHint->setLineWrapMode(QPlainTextEdit::NoWrap);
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
}

QString TfrmHint::HintText() const
{
    return MemoErrorHint->toPlainText();
}

} // namespace quorvid::alarms
