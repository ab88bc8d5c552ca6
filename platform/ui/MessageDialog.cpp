/*
 * Shows a modal message box whose buttons carry caller-given captions. The table `kButtonOrder`
 * drives everything: `buttonsInOrder` walks it to pick a set's buttons, `modalResultOf` looks up a
 * result, and `runDialog` takes each button's role and result from it. `captionButtonWidth` gives
 * the one width every button gets. `runDialog` builds the box, records which pushed button stands
 * for which result, and after `exec` maps the clicked button back. `showMessageWithCaptions` wraps
 * it so that no exception leaves, answering `mrNone` instead.
 */
#include "platform/ui/MessageDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QSpacerItem>
#include <QThread>

#include <algorithm>
#include <utility>

namespace quorvid::platform {

namespace {

// One row ties a flag to the result it ends the dialog with and the role the box places it by.
struct ButtonInfo {
    MessageButton button;
    ModalResult result;
    QMessageBox::ButtonRole role;
};

// The fixed order in which captions are handed out.
constexpr ButtonInfo kButtonOrder[] = {
    {ButtonYes, mrYes, QMessageBox::YesRole},          {ButtonNo, mrNo, QMessageBox::NoRole},
    {ButtonOK, mrOk, QMessageBox::AcceptRole},         {ButtonCancel, mrCancel, QMessageBox::RejectRole},
    {ButtonAbort, mrAbort, QMessageBox::RejectRole},   {ButtonRetry, mrRetry, QMessageBox::AcceptRole},
    {ButtonIgnore, mrIgnore, QMessageBox::AcceptRole}, {ButtonAll, mrAll, QMessageBox::YesRole},
    {ButtonNoToAll, mrNoToAll, QMessageBox::NoRole},   {ButtonYesToAll, mrYesToAll, QMessageBox::YesRole},
    {ButtonHelp, mrHelp, QMessageBox::HelpRole},
};

// Pixels, measured in the dialog font's metrics.
constexpr int kMinButtonWidth = 88;
constexpr int kCaptionPadding = 16;
constexpr int kButtonGap = 12;
constexpr int kDialogMargin = 32;

// `Custom` and any other kind get no icon.
QMessageBox::Icon iconOf(MessageKind kind)
{
    switch (kind) {
    case MessageKind::Warning:
        return QMessageBox::Warning;
    case MessageKind::Error:
        return QMessageBox::Critical;
    case MessageKind::Information:
        return QMessageBox::Information;
    case MessageKind::Confirmation:
        return QMessageBox::Question;
    case MessageKind::Custom:
        break;
    }
    return QMessageBox::NoIcon;
}

int runDialog(QWidget* parent, const std::string& message, const std::string& title, MessageKind kind,
              const std::vector<std::string>& captions, MessageButtons buttons)
{
    const std::vector<MessageButton> ordered = buttonsInOrder(buttons);
    // One caption per button is the caller's promise; a short list would leave
    // a button without a text, so nothing is shown.
    if (ordered.empty() || captions.size() < ordered.size())
        return mrNone;
    // The cast fails when the application is a plain `QCoreApplication`, which cannot show
    // widgets, and a box may only be built on the application's own thread.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread())
        return mrNone;

    QMessageBox box(parent);
    box.setIcon(iconOf(kind));
    box.setWindowTitle(QString::fromStdString(title));
    box.setText(QString::fromStdString(message));

    // Caption widths are measured in the box's own font, so the common width fits each caption as
    // it is drawn.
    const QFontMetrics metrics(box.font());
    std::vector<int> textWidths;
    for (std::size_t i = 0; i < ordered.size(); ++i)
        textWidths.push_back(metrics.horizontalAdvance(QString::fromStdString(captions[i])));
    const int buttonWidth = captionButtonWidth(textWidths);
    const int count = static_cast<int>(ordered.size());

    std::vector<std::pair<QAbstractButton*, ModalResult>> results;
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        // The search always finds a row, since `ordered` was built from this same table.
        const auto info = std::find_if(std::begin(kButtonOrder), std::end(kButtonOrder),
                                       [&](const ButtonInfo& b) { return b.button == ordered[i]; });
        // Roles repeat (Retry and Ignore are both `AcceptRole`), so the result is kept per button
        // pointer rather than read back from the role.
        QPushButton* button = box.addButton(QString::fromStdString(captions[i]), info->role);
        button->setFixedWidth(buttonWidth);
        button->setObjectName(QStringLiteral("captionButton%1").arg(i));
        results.emplace_back(button, info->result);
    }
    // Equal buttons read best as one centred row, whatever the style's habit.
    if (auto* row = box.findChild<QDialogButtonBox*>())
        row->setCenterButtons(true);
    // The message box sizes itself from its layout, so the minimum width goes
    // in as a spacer row under everything else.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        // Three 88-pixel buttons give (88 + 12) * 3 + 32 = 332 pixels.
        const int minWidth = (buttonWidth + kButtonGap) * count + kDialogMargin;
        // The spacer sits in a new last row spanning every column, so it widens the grid without
        // moving the existing cells.
        grid->addItem(new QSpacerItem(minWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }

    // The text often names a file or a reason the user wants to pass on:
    // Ctrl+C puts the title and the text on the clipboard.
    auto* copy = new QShortcut(QKeySequence::Copy, &box);
    // The lambda captures the box by reference, which is sound because the shortcut is the box's
    // child and is destroyed with it.
    QObject::connect(copy, &QShortcut::activated, &box, [&box] {
        QGuiApplication::clipboard()->setText(box.windowTitle() + QStringLiteral("\n\n") + box.text());
    });

    QApplication::beep();
    box.exec();
    // When the box closes without one of the added buttons, `clicked` matches no entry and the
    // loop falls through to `mrNone`.
    QAbstractButton* clicked = box.clickedButton();
    for (const auto& [button, result] : results) {
        if (button == clicked)
            return result;
    }
    return mrNone;
}

} // namespace

// The table sets the order, not the bit values: `ButtonCancel | ButtonYes` gives Yes then Cancel.
// Bits outside the table are ignored.
std::vector<MessageButton> buttonsInOrder(MessageButtons buttons)
{
    std::vector<MessageButton> ordered;
    for (const ButtonInfo& info : kButtonOrder) {
        if (buttons & info.button)
            ordered.push_back(info.button);
    }
    return ordered;
}

// A combination of flags or an unknown value matches no row and gives `mrNone`.
ModalResult modalResultOf(MessageButton button)
{
    for (const ButtonInfo& info : kButtonOrder) {
        if (info.button == button)
            return info.result;
    }
    return mrNone;
}

// Widths 40 and 100 give max(88, 116) = 116, and an empty list gives 88.
int captionButtonWidth(const std::vector<int>& captionTextWidths)
{
    int widest = 0;
    for (int w : captionTextWidths)
        widest = std::max(widest, w);
    return std::max(kMinButtonWidth, widest + kCaptionPadding);
}

int showMessageWithCaptions(QWidget* parent, const std::string& message, const std::string& title,
                            MessageKind kind, const std::vector<std::string>& captions,
                            MessageButtons buttons)
{
    // Any exception from building or running the dialog ends as `mrNone`, the same answer as a
    // dialog that was never shown.
    try {
        return runDialog(parent, message, title, kind, captions, buttons);
    } catch (...) {
        return mrNone;
    }
}

} // namespace quorvid::platform
