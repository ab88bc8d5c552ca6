// The main window's entry points beside its buttons: the system-wide hotkeys
// (start/stop recording, take a shot), the tray icon with its menu, the
// language menu, help, mail, the mixer and the DV transport menu.

#include "app/AboutForm.h"
#include "app/DesktopPrograms.h"
#include "app/DialogOpener.h"
#include "app/FileListForm.h"
#include "app/FormCaptureSetting.h"
#include "app/FormDeviceSetting.h"
#include "app/FormSetting.h"
#include "app/MainUnit.h"
#include "app/Prompts.h"
#include "platform/base/Text.h"
#include "platform/ini/IniFile.h"
#include "platform/log/Log.h"
#include "platform/shell/ChildProcess.h"
#include "platform/x11/GlobalHotKeys.h"
#include "platform/x11/HotKeyText.h"
#include "settings/AppPaths.h"
#include "settings/Globals.h"
#include "settings/ResStr.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QKeySequence>
#include <QMenu>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <system_error>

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

void TfrmMain::watchHotKeys(std::unique_ptr<platform::GlobalHotKeys> hotKeys)
{
    hotKeys_ = std::move(hotKeys);
    if (hotKeys_->isOpen()) {
        hotKeyNotifier_ = std::make_unique<QSocketNotifier>(hotKeys_->connectionFd(), QSocketNotifier::Read);
        connect(hotKeyNotifier_.get(), &QSocketNotifier::activated, this, [this] { readHotKeys(); });
    } else {
        platform::logWarning(kLog, "system-wide hotkeys are not available: " + hotKeys_->lastError());
    }
}

void TfrmMain::RegisterHotKeys()
{
    hotKeyFailures_.clear();
    if (!hotKeys_)
        watchHotKeys(std::make_unique<platform::GlobalHotKeys>());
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
    settings::LangKey message = settings::LangKey::IDS_MAIN_HOTKEY_ERROR_HHINT;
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
        message = settings::LangKey::IDS_MAIN_NOTICE_HOTKEYINVALID;
        break;
    case platform::GlobalHotKeys::Result::Conflict:
        break;
    case platform::GlobalHotKeys::Result::Failed:
        platform::logWarning(kLog, "the hotkey " + text + " cannot be registered: " + hotKeys_->lastError());
        return;
    }
    hotKeyFailures_.push_back(text);
    ShowMessage(settings::FormatText(message, {text}), windowTitle().toStdString(),
                platform::MessageKind::Information, this);
}

void TfrmMain::UnregisterHotKeys()
{
    if (!hotKeys_)
        return;
    hotKeys_->unregisterHotKey(HotKeyRecordId);
    hotKeys_->unregisterHotKey(HotKeyShotId);
}

// ---- device settings dialog ---------------------------------------------------

void TfrmMain::btnDeviceSettingClick()
{
    auto Dialog = std::make_unique<TfrmDeviceSetting>(*orvex_, this);
    TfrmDeviceSetting* Form = Dialog.get();
    SettingsDialogSteps Steps;
    Steps.load = [Form] { Form->LoadSettings(); };
    Steps.save = [Form] { Form->SaveSettings(); };
    RunSettingsDialog(this, std::move(Dialog), Steps);
}

// ---- capture settings dialog: its opener and the hotkey change ----------------

namespace {
// Holds a new hotkey's grab while the old one is released.
constexpr int kSpareHotKeyId = 3;
} // namespace

void TfrmMain::btnCaptureSettingClick()
{
    auto owned = std::make_unique<TfrmCaptureSetting>(*this, CaptureSettingFolderPicker);
    TfrmCaptureSetting* dialog = owned.get();
    SettingsDialogSteps steps;
    steps.load = [dialog] { dialog->LoadSettings(); };
    steps.save = [this, dialog] {
        dialog->SaveSettings();
        ChangeStorageRoot(dialog->StoragePathText());
    };
    // It opens where it was designed to, not over the main window.
    steps.centreOnOwner = false;
    RunSettingsDialog(this, std::move(owned), steps);
    UpdateAutoShotTimer();
}

bool TfrmMain::ChangeHotKey(bool Record, const std::string& Text)
{
    std::string& stored = Record ? HotKeys.HotKeyScreenRecord : HotKeys.HotKeyShotFrame;
    int& key = Record ? HotKeyRecordKey : HotKeyShotKey;
    int& modifiers = Record ? HotKeyRecordModifiers : HotKeyShotModifiers;
    int& id = Record ? HotKeyRecordId : HotKeyShotId;
    if (id == 0)
        id = Record ? kRecordHotKeyId : kShotHotKeyId;
    std::uint16_t vk = 0;
    platform::ShiftState shift;
    platform::SplitShortCut(platform::TextToShortCut(Text), vk, shift);
    const auto newModifiers = platform::ShiftToHotKeyModifiers(shift);
    const bool service = hotKeys_ && hotKeys_->isOpen();
    const auto invalid = [&] {
        ShowMessage(settings::FormatText(settings::LangKey::IDS_MAIN_NOTICE_HOTKEYINVALID, {Text}),
                    windowTitle().toStdString(), platform::MessageKind::Information, this);
        return false;
    };
    if (vk == 0 && !platform::isBlank(Text)) {
        platform::logWarning(kLog, "the hotkey text " + Text + " names no key; the hotkey stays");
        return invalid();
    }
    if (vk == 0) {
        if (service)
            hotKeys_->unregisterHotKey(id);
    } else if (service) {
        // The new key first: when it cannot be had, the old one still works.
        const auto result = hotKeys_->registerHotKey(kSpareHotKeyId, newModifiers, vk);
        if (result != platform::GlobalHotKeys::Result::Registered) {
            if (result == platform::GlobalHotKeys::Result::Failed)
                platform::logWarning(kLog, "the hotkey " + Text +
                                               " cannot be registered: " + hotKeys_->lastError());
            else if (result == platform::GlobalHotKeys::Result::Refused)
                return invalid();
            else
                ShowMessage(settings::FormatText(settings::LangKey::IDS_MAIN_HOTKEY_ERROR_HHINT, {Text}),
                            windowTitle().toStdString(), platform::MessageKind::Information, this);
            return false;
        }
        hotKeys_->unregisterHotKey(id);
        // Shares the spare's grab, so it cannot fail; then the spare goes.
        hotKeys_->registerHotKey(id, newModifiers, vk);
        hotKeys_->unregisterHotKey(kSpareHotKeyId);
    }
    key = vk;
    modifiers = newModifiers;
    stored = platform::isBlank(Text) ? std::string() : Text;
    const QKeySequence sequence = sequenceOf(modifiers, key);
    if (Record) {
        mnuStartScreenCapture->setShortcut(sequence);
        actStartScreenRecord->setShortcut(sequence);
        actVideoRecord->setShortcut(sequence);
    } else {
        actShotFrame->setShortcut(sequence);
        mnuScreenShotFrame->setShortcut(sequence);
    }
    if (service)
        QTimer::singleShot(0, this, [this] { readHotKeys(); });
    return true;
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
    // Off-screen runs have no notification area at all.
    if (CoolTrayIcon || QGuiApplication::platformName() == "offscreen")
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
        FileListForm->showNormal(); // minimised with the program, or hidden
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

// ---- language menu ---------------------------------------------------------

namespace {

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

void TfrmMain::BuildLanguageMenu()
{
    namespace fs = std::filesystem;
    if (!languageMenu_) {
        languageMenu_ = new QMenu(this);
        languageMenu_->setObjectName("mnuLanguage");
        mnuLanguage->setMenu(languageMenu_);
    }
    languageMenu_->clear();
    // The folder lists in no useful order: the items are sorted by name.
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(settings::LanguageFolder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (it->is_directory(typeError))
            continue;
        const std::string name = it->path().filename().string();
        if (name.size() > 4 && lowered(name.substr(name.size() - 4)) == ".ini")
            names.push_back(name);
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const std::string la = lowered(a), lb = lowered(b);
        return la != lb ? la < lb : a < b;
    });
    const std::string current = lowered(fs::path(GlobalVars.LanguageFile).filename().string());
    for (const std::string& name : names) {
        // "&" stays a plain character: the items carry no accelerators.
        QString caption = QString::fromStdString(name.substr(0, name.find('.')));
        caption.replace("&", "&&");
        QAction* item = languageMenu_->addAction(caption);
        item->setCheckable(true);
        item->setData(QString::fromStdString(name));
        item->setChecked(lowered(name) == current);
        connect(item, &QAction::triggered, this, [this, item] { LanguageMenuClick(item); });
    }
}

void TfrmMain::LanguageMenuClick(QAction* item)
{
    const std::string name = item->data().toString().toStdString();
    const std::string path = settings::LanguageFilePath(name);
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) {
        item->setChecked(!item->isChecked()); // a click toggles it: undo that
        return;
    }
    // A file that cannot be read leaves the current language in place.
    if (!settings::LoadLanguage(path)) {
        platform::logWarning(kLog, "the language file " + path + " cannot be read; the language stays");
        item->setChecked(!item->isChecked());
        return;
    }
    for (QAction* other : languageMenu_->actions())
        other->setChecked(false);
    settings::LanguageFileName = name;
    GlobalVars.LanguageFile = path;
    item->setChecked(true);
    ApplyLanguage();

    platform::IniFile ini;
    const auto loaded = ini.load(settings::SettingsFile);
    if (!loaded.ok() && loaded.error != platform::IniError::NotFound) {
        platform::logWarning(kLog, "the language choice is not written: " + loaded.message);
        return;
    }
    ini.writeString("General", "Language", name);
    if (const auto saved = ini.save(settings::SettingsFile); !saved.ok())
        platform::logWarning(kLog, "the language choice is not written: " + saved.message);
}

// ---- the About window ------------------------------------------------------

void TfrmMain::mniAboutClick()
{
    ShowAboutWindow(this);
}

// ---- options dialog ----------------------------------------------------------------

void TfrmMain::btnSettingClick()
{
    SettingDialogContext context;
    context.component = orvex_.get();
    context.vars = &GlobalVars;
    context.store = store_.get();
    context.overlayChanged = [this] { PublishOverlay(); };
    context.showAsfSetting = ShowAsfSettingDialog;
    auto dialog = std::make_unique<TfrmSetting>(std::move(context), this);
    TfrmSetting* form = dialog.get();
    SettingsDialogSteps steps;
    steps.load = [form] { form->LoadSettings(); };
    steps.save = [form] { form->ApplyChangedPages(); };
    RunSettingsDialog(this, std::move(dialog), steps);
}

// ---- end of options dialog -------------------------------------------------------
// ---- help, mail, volume and the DV menu ------------------------------------

namespace {

const platform::LogCategory kMenuLog{"app.menus"};
using settings::LangKey;

// The DV transport items in menu order: the tag is the component's DV
// command index.
struct DVItem {
    const char* name;
    int tag;
    QKeySequence shortcut;
};

const std::vector<DVItem>& dvItems()
{
    static const std::vector<DVItem> items = {
        {"mniDVPlay", 0, QKeySequence(Qt::Key_P)},
        {"mniStop", 1, QKeySequence(Qt::Key_S)},
        {"mniFreeze", 2, {}},
        {"mniThaw", 3, {}},
        {"mniFf", 4, {}},
        {"mniRew", 5, {}},
        {"mniRecord", 6, QKeySequence(Qt::Key_R)},
        {"mniRecordFreeze", 7, {}},
        {"mniRecordStrobe", 8, {}},
        {"mniStepFwd", 9, {}},
        {"mniStepRev", 10, {}},
        {"mniModeShuttle", 11, {}},
        {"mniPlayFastestFwd", 12, QKeySequence(Qt::CTRL | Qt::Key_F)},
        {"mniPlaySlowestFwd", 13, {}},
        {"mniPlayFastestRev", 14, QKeySequence(Qt::CTRL | Qt::Key_R)},
        {"mniPlaySlowestRev", 15, {}},
    };
    return items;
}

} // namespace

void TfrmMain::BindMenuCommands()
{
    // F1 works wherever the window has the focus, not only in the open menu.
    addAction(ActionHelp);
    connect(ActionHelp, &QAction::triggered, this, [this] { ActionHelpExecute(); });
    connect(mniHelp, &QAction::triggered, ActionHelp, &QAction::trigger);
    connect(munEmail, &QAction::triggered, this, [this] { munEmailClick(); });
    // Help | E-mail, Language | About.
    mnuHelp->insertSeparator(munEmail);
    mnuHelp->insertSeparator(mniAbout);
    connect(btnHelp, &TArButton::OnClick, this, [this] { btnHelpClick(); });
    connect(btnVolumeSetting, &TArButton::OnClick, this, [this] { btnVolumeSettingClick(); });
    connect(btnDVCommand, &TArButton::OnClick, this, [this] { btnDVCommandClick(); });
    const auto& items = dvItems();
    for (std::size_t i = 0; i < DVMenuItems.size() && i < items.size(); ++i) {
        QAction* item = DVMenuItems[i];
        item->setObjectName(items[i].name);
        item->setData(items[i].tag);
        item->setShortcut(items[i].shortcut);
        connect(item, &QAction::triggered, this, [this, item] { DVCommandClick(item); });
        // The keys work while the DV command bar shows (the DV mode), in
        // this window and in the browser beside it.
        pnlDVCommand->addAction(item);
    }
}

void TfrmMain::ActionHelpExecute()
{
    namespace fs = std::filesystem;
    const fs::path page = fs::path(settings::ResourceFolder) / settings::HelpFileName;
    std::error_code ec;
    if (!fs::is_regular_file(page, ec)) {
        platform::logWarning(kMenuLog, "the help page " + page.string() + " is missing");
        ShowMessage(settings::FormatText(LangKey::MSG_APPLICATION_BADFILE, {page.string()}),
                    settings::Lang(LangKey::MSG_APPLICATION_WARNING), platform::MessageKind::Warning, this);
        return;
    }
    OpenInDesktop(page, this);
}

void TfrmMain::munEmailClick()
{
    // The user's mail program with a new, empty message.
    StartDesktopProgram(DesktopOpener(), {"mailto:"}, "mailto:", this);
}

void TfrmMain::btnVolumeSettingClick()
{
    for (const MixerCommand& mixer : MixerCommands()) {
        if (!platform::findExecutable(mixer.program.name))
            continue;
        StartDesktopProgram(mixer.program, mixer.arguments, mixer.program.name, this);
        return;
    }
    platform::logWarning(kMenuLog, "no sound mixer is installed (pavucontrol or another)");
    ShowProgramMissing(MixerCommands().front().program, this);
}

void TfrmMain::btnHelpClick()
{
    mnuHelp->popup(btnHelp->mapToGlobal(QPoint(0, btnHelp->height() + 1)));
}

void TfrmMain::btnDVCommandClick()
{
    mnuDVCommand->popup(btnDVCommand->mapToGlobal(QPoint(0, 0)));
}

void TfrmMain::DVCommandClick(QAction* item)
{
    bool ok = false;
    const int tag = item ? item->data().toInt(&ok) : -1;
    if (!ok)
        return;
    if (orvex_->DVCommand(tag))
        return;
    // The deck may be missing, refuse the mode or be busy: the user learns why.
    const std::string why = orvex_->LastErrorText();
    platform::logWarning(kMenuLog, "the DV command " + std::to_string(tag) + " was refused: " + why);
    sendErrorHint(why.empty() ? settings::Lang(LangKey::MSG_MAIN_DVCOMMANDREFUSED) : why);
}

} // namespace quorvid::app
