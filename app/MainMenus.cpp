// The main window's entry points beside its buttons: the system-wide hotkeys
// (start/stop recording, take a shot) and the tray icon with its menu.

#include "app/FileListForm.h"
#include "app/MainUnit.h"
#include "app/Prompts.h"
#include "platform/base/Text.h"
#include "platform/log/Log.h"
#include "platform/x11/GlobalHotKeys.h"
#include "platform/x11/HotKeyText.h"
#include "settings/Globals.h"
#include "settings/ResStr.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QKeySequence>
#include <QMenu>
#include <QSocketNotifier>
#include <QTimer>

namespace quorvid::app {

namespace {

const platform::LogCategory kLog{"app.hotkeys"};

using settings::GlobalVars;

// Ids of the two registrations; the keys themselves identify a press.
constexpr int kRecordHotKeyId = 1;
constexpr int kShotHotKeyId = 2;

// The hotkey as a shortcut of the window's actions (inert unless the action
// is on a widget; it shows the key in menus).
QKeySequence sequenceOf(int modifiers, int key)
{
    return QKeySequence::fromString(
        QString::fromStdString(
            platform::HotKeyText(static_cast<std::uint16_t>(modifiers), static_cast<std::uint16_t>(key))),
        QKeySequence::PortableText);
}

} // namespace

void TfrmMain::RegisterHotKeys()
{
    hotKeyFailures_.clear();
    if (!hotKeys_) {
        hotKeys_ = std::make_unique<platform::GlobalHotKeys>();
        if (hotKeys_->isOpen()) {
            hotKeyNotifier_ =
                std::make_unique<QSocketNotifier>(hotKeys_->connectionFd(), QSocketNotifier::Read);
            connect(hotKeyNotifier_.get(), &QSocketNotifier::activated, this, [this] { readHotKeys(); });
        } else {
            platform::logWarning(kLog, "system-wide hotkeys are not available: " + hotKeys_->lastError());
        }
    }
    HotKeyRecordId = kRecordHotKeyId;
    registerHotKey(HotKeyRecordId, HotKeys.HotKeyScreenRecord, HotKeyRecordKey, HotKeyRecordModifiers);
    const QKeySequence record = sequenceOf(HotKeyRecordModifiers, HotKeyRecordKey);
    actStartScreenRecord->setShortcut(record);
    actVideoRecord->setShortcut(record);
    mnuStartScreenCapture->setShortcut(record);

    // One key for both hotkeys is grabbed once and runs both actions.
    HotKeyShotId = kShotHotKeyId;
    registerHotKey(HotKeyShotId, HotKeys.HotKeyShotFrame, HotKeyShotKey, HotKeyShotModifiers);
    actShotFrame->setShortcut(sequenceOf(HotKeyShotModifiers, HotKeyShotKey));
    mnuScreenShotFrame->setShortcut(actShotFrame->shortcut());

    // Registering waits for the server's answers, and Xlib may queue key
    // events meanwhile, which the socket notifier would not announce.
    QTimer::singleShot(0, this, [this] { readHotKeys(); });
}

void TfrmMain::registerHotKey(int id, const std::string& text, int& key, int& modifiers)
{
    std::uint16_t vk = 0;
    platform::ShiftState shift;
    platform::SplitShortCut(platform::TextToShortCut(text), vk, shift);
    key = vk;
    modifiers = platform::ShiftToHotKeyModifiers(shift);
    if (!hotKeys_ || !hotKeys_->isOpen())
        return;
    switch (hotKeys_->registerHotKey(id, static_cast<std::uint16_t>(modifiers), vk)) {
    case platform::GlobalHotKeys::Result::Registered:
        return;
    case platform::GlobalHotKeys::Result::Refused:
        // No key at all: a grab of key 0 would take the whole keyboard.
        key = 0;
        modifiers = 0;
        if (platform::isBlank(text)) {
            platform::logInfo(kLog, "a hotkey is empty and left unset");
            return;
        }
        break;
    case platform::GlobalHotKeys::Result::Conflict:
        break;
    case platform::GlobalHotKeys::Result::Failed:
        platform::logWarning(kLog, "the hotkey " + text + " cannot be registered: " + hotKeys_->lastError());
        return;
    }
    hotKeyFailures_.push_back(text);
    ShowMessage(settings::FormatText(settings::LangKey::IDS_MAIN_HOTKEY_ERROR_HHINT, {text}),
                windowTitle().toStdString(), platform::MessageKind::Information, this);
}

void TfrmMain::UnregisterHotKeys()
{
    if (!hotKeys_)
        return;
    hotKeys_->unregisterHotKey(HotKeyRecordId);
    hotKeys_->unregisterHotKey(HotKeyShotId);
}

void TfrmMain::readHotKeys()
{
    if (!hotKeys_)
        return;
    for (const auto& press : hotKeys_->readPending())
        WMHotKey(press.modifiers, press.key);
    if (!hotKeys_->isOpen() && hotKeyNotifier_) {
        platform::logWarning(kLog, "the hotkeys' X connection is lost; the hotkeys no longer work");
        hotKeyNotifier_->setEnabled(false);
    }
}

void TfrmMain::WMHotKey(int modifiers, int key)
{
    if (closing_ || key == 0)
        return;
    // A dialog may be editing the very settings a recording would use, and
    // the window is disabled while a recording is being finished.
    if (QApplication::activeModalWidget() || !isEnabled()) {
        platform::logInfo(kLog, "a hotkey is ignored while the window is busy");
        return;
    }
    if (modifiers == HotKeyRecordModifiers && key == HotKeyRecordKey) {
        switch (GlobalVars.WorkMode) {
        case settings::wmDV:
        case settings::wmTV:
        case settings::wmOtherDevices:
            ToggleVideoRecording();
            break;
        case settings::wmScreenRecord:
            actStartScreenRecord->trigger();
            break;
        case settings::wmFileBrowse:
        case settings::wmHome:
            actScreenCapture->trigger();
            actStartScreenRecord->trigger();
            break;
        default:
            break;
        }
    }
    if (modifiers == HotKeyShotModifiers && key == HotKeyShotKey)
        actShotFrame->trigger();
}

// ---- tray ------------------------------------------------------------------

void TfrmMain::CreateTrayIcon()
{
    if (CoolTrayIcon)
        return;
    CoolTrayIcon = std::make_unique<QSystemTrayIcon>(windowIcon());
    UpdateTrayHint();
    connect(CoolTrayIcon.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger)
                    CoolTrayIconClick();
                else if (reason == QSystemTrayIcon::Context)
                    CoolTrayIconMouseDown(Qt::RightButton, QCursor::pos());
            });
    CoolTrayIcon->show();
}

void TfrmMain::UpdateTrayHint()
{
    if (CoolTrayIcon)
        CoolTrayIcon->setToolTip(windowTitle());
}

void TfrmMain::RemoveTrayIcon()
{
    if (!CoolTrayIcon)
        return;
    CoolTrayIcon->hide();
    CoolTrayIcon.reset();
}

void TfrmMain::CoolTrayIconClick()
{
    if (isVisible() && !isMinimized()) {
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            hide();
        } else {
            // With no tray to click, a hidden window could never come back.
            if (!trayMissingLogged_) {
                platform::logInfo(kLog, "no system tray: the window is minimised instead of hidden");
                trayMissingLogged_ = true;
            }
            showMinimized();
        }
        // Hidden, not closed: FileListVisible keeps saying it comes back.
        if (FileListVisible && FileListForm)
            FileListForm->hide();
        return;
    }
    showNormal();
    raise();
    activateWindow();
    if (FileListVisible && FileListForm)
        FileListForm->show();
}

void TfrmMain::CoolTrayIconMouseDown(Qt::MouseButton button, const QPoint& at)
{
    if (button != Qt::RightButton)
        return;
    const bool screenRecord = GlobalVars.WorkMode == settings::wmScreenRecord;
    mnuStartScreenCapture->setVisible(screenRecord);
    mnuScreenShotFrame->setVisible(screenRecord);
    pmScreenRecord->popup(at);
}

} // namespace quorvid::app
