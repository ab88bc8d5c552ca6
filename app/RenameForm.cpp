/*
 * Builds the rename dialog's widgets and layout by hand and keeps fileName_ as the name's raw
 * bytes: SetFileName stores and shows them, and only an edit by the user replaces them with the
 * field's text.
 */
#include "app/RenameForm.h"

#include "settings/ResStr.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvid::app {

namespace {

QString display(settings::LangKey key)
{
    return QString::fromStdString(settings::ToDisplayText(settings::Lang(key)));
}

} // namespace

TfrmRename::TfrmRename(QWidget* owner) : QDialog(owner, Qt::Tool | Qt::WindowStaysOnTopHint)
{
    setObjectName("frmRename");
    setModal(true);
    setFixedSize(334, 78);
    pnlRename = new QWidget(this);
    pnlRename->setObjectName("pnlRename");
    txtRename = new QLineEdit(pnlRename);
    txtRename->setObjectName("txtRename");
    btnOK = new QPushButton(pnlRename);
    btnOK->setObjectName("btnOK");
    // Enter presses OK; Cancel is kept from becoming the default when it has focus.
    btnOK->setDefault(true);
    btnOK->setAutoDefault(true);
    btnCancel = new QPushButton(pnlRename);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setAutoDefault(false);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(pnlRename);
    auto* layout = new QVBoxLayout(pnlRename);
    layout->addWidget(txtRename);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);

    // These give the same results as reject, so callers need only tell 1 from 2.
    connect(btnOK, &QPushButton::clicked, this, [this] { done(1); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(2); });
    // textEdited, not textChanged: SetFileName's own setText does not fire it, so an untouched
    // name keeps its bytes.
    connect(txtRename, &QLineEdit::textEdited, this,
            [this](const QString& text) { fileName_ = text.toStdString(); });
    SetFileName({});
    ApplyLanguage();
}

void TfrmRename::SetFileName(const std::string& name)
{
    fileName_ = name;
    txtRename->setText(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    txtRename->selectAll();
}

void TfrmRename::ApplyLanguage()
{
    setWindowTitle(display(settings::LangKey::IDS_RENAME_TITLE));
    btnOK->setText(display(settings::LangKey::IDS_RENAME_BUTTON_OK));
    btnCancel->setText(display(settings::LangKey::IDS_RENAME_BUTTON_CANCEL));
}

void TfrmRename::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (parentWidget()) {
        const QRect owner = parentWidget()->frameGeometry();
        // Centred on the owner's frame each time the dialog is shown.
        move(owner.center() - rect().center());
    }
    // Selected again on show, so typing replaces the whole name.
    txtRename->setFocus();
    txtRename->selectAll();
    raise();
}

} // namespace quorvid::app
