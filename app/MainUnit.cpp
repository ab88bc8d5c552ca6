/*
 * Builds and runs the program's main window: a frameless window drawn from a skin picture and
 * shaped by it, with panels and picture buttons placed from the skin's tables, a capture component
 * filling the image panel, timers, actions and menus. The constructor wires these in a fixed
 * order: controls, the component and its layout, timers, menus, component events, then the screen
 * recorder, the settings store, FormCreate and the alarms. That order matters because each later
 * step uses objects made by earlier ones. Component events, the program's own events arriving
 * through event(), and button clicks all lead into TfrmMain handlers. Closing goes through
 * btnCloseClick or actExitExecute, both guarded by closing_; each stops recordings and waits for
 * them in a polling event loop before quitting, and the destructor drops the component last.
 */
#include "app/MainUnit.h"

#include "alarms/widgets/HintForm.h"
#include "alarms/widgets/MotionDetectionForm.h"
#include "alarms/widgets/PacedStatus.h"
#include "app/AppSkin.h"
#include "app/FileListForm.h"
#include "app/FormASFSetting.h"
#include "app/MainEvents.h"
#include "app/Prompts.h"
#include "app/RecordingRecovery.h"
#include "app/ScreenForm.h"
#include "app/StartUpStage.h"
#include "app/TraviskWrapper.h"
#include "app/WaitingForm.h"
#include "app/controls/ArButton.h"
#include "app/controls/FormMagnet.h"
#include "app/controls/LayeredUtils.h"
#include "app/controls/WindowDrag.h"
#include "app/controls/skin/Skin.h"
#include "platform/log/Log.h"
#include "platform/shell/ProgramRunner.h"
#include "platform/ui/Timer.h"
#include "platform/x11/ScreenGrabber.h"
#include "settings/AppPaths.h"
#include "settings/Helpers.h"
#include "settings/ResStr.h"
#include "travisk/SaveProgressEvent.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>

namespace quorvid::app {

namespace fs = std::filesystem;
using settings::GlobalVars;
using settings::Lang;
using settings::LangKey;
using settings::TWorkMode;
using settings::wmDV;
using settings::wmFileBrowse;
using settings::wmHome;
using settings::wmOtherDevices;
using settings::wmScreenRecord;
using settings::wmTV;

// Looks up the text for Key in the current language, converts it for display with
// settings::ToDisplayText and returns it as a QString; every caption, tooltip and menu text below
// goes through it.
QString LangText(LangKey Key)
{
    return QString::fromStdString(settings::ToDisplayText(Lang(Key)));
}

namespace {

// Log category for this unit's warnings, such as a missing skin picture.
const platform::LogCategory kLog{"app"};

// Puts the given number of blanks in front of the translated text; spaced(3, key) gives three
// spaces followed by the text.
QString spaced(int spaces, LangKey key)
{
    return QString(spaces, QLatin1Char(' ')) + LangText(key);
}

} // namespace

// Builds the region covering every pixel that is not the key colour, row by row, as one-pixel-high
// rectangles; the result shapes the window through setMask.
QRegion RegionWithoutColor(const QImage& picture, std::uint32_t rgb)
{
    // Converting to RGB32 gives every pixel an 0xFF alpha byte, so one comparison with an opaque
    // key works whatever format the picture was loaded in.
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    // The key gets the same opaque alpha, so pixels are compared on colour alone.
    const QRgb key = 0xFF000000u | rgb;
    QRegion region;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        // Each pass skips a run of key pixels, then takes the run of non-key pixels after it; in a
        // six-pixel row with key pixels at x 0, 1 and 4, this gives rectangles (2, y, 2, 1) and
        // (5, y, 1, 1).
        int x = 0;
        while (x < image.width()) {
            while (x < image.width() && row[x] == key)
                ++x;
            const int start = x;
            while (x < image.width() && row[x] != key)
                ++x;
            // A row that ends in key pixels leaves an empty last run, which adds nothing.
            if (x > start)
                region += QRect(start, y, x - start, 1);
        }
    }
    // A picture made only of the key colour yields an empty region.
    return region;
}

// Draws the caption only when the button shows captions. With no inset it hands off to TArButton;
// otherwise it draws in the area to the right of the inset and shrinks the font until the text
// fits.
void TMainButton::PaintCaption(QPainter& painter, const QString& caption)
{
    if (!showsCaption_)
        return;
    // Leading and trailing blanks, such as those spaced() puts in front of captions, are dropped
    // before either way of drawing.
    const QString text = caption.trimmed();
    if (captionInset_ <= 0) {
        TArButton::PaintCaption(painter, text);
        return;
    }
    // The font follows the button state in this order: disabled, then pressed, then hovered, else
    // the normal font.
    ControlFont chosen = Font();
    if (!isEnabled())
        chosen = FontDisabled();
    else if (Down())
        chosen = FontMouseDown();
    else if (MouseInControl())
        chosen = FontMouseHover();
    // The text box starts captionInset_ pixels from the left and keeps 2 pixels clear on the
    // right; a pressed button shifts it one pixel down and right.
    QRect box(captionInset_, 0, width() - captionInset_ - 2, height());
    if (isEnabled() && Down())
        box.translate(1, 1);
    QFont font = chosen.font;
    const int flags = Qt::TextSingleLine | Qt::TextShowMnemonic | Qt::AlignCenter;
    // Lowers the point size in 0.5 steps until the single-line text fits the box width. Starting
    // from 9 it tries 9, 8.5, 8 and so on, and ends at 6 if nothing fits. A font sized in pixels
    // reports a point size of -1, so the loop does not run and the font keeps its size.
    for (qreal size = font.pointSizeF(); size > 5.5; size -= 0.5) {
        font.setPointSizeF(size);
        if (QFontMetrics(font).boundingRect(box, flags, text).width() <= box.width())
            break;
    }
    // save and restore keep these font and pen changes out of the painter's later use.
    painter.save();
    painter.setFont(font);
    painter.setPen(chosen.color);
    painter.drawText(box, flags, text);
    painter.restore();
}

// Stores the picture and schedules a repaint; a null picture makes paintEvent draw nothing.
void TImagePanel::SetPicture(const QImage& picture)
{
    picture_ = picture;
    update();
}

// Letterboxes the picture on black, scaled to fit with its aspect ratio kept and centred; a 640 by
// 480 picture in a 400 by 400 panel is drawn 400 by 300 at (0, 50).
void TImagePanel::paintEvent(QPaintEvent*)
{
    if (picture_.isNull())
        return;
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const QSize fitted = picture_.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, picture_);
}

// Delegates to the main constructor with default Options.
TfrmMain::TfrmMain() : TfrmMain(Options()) {}

// Each step relies on an earlier one: the component exists before the menus connect to its widget,
// the screen recorder exists before SettingsTargets refers to it, the store exists before
// FormCreate loads settings through it, and the alarms come last.
TfrmMain::TfrmMain(Options options)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), clock_(options.clock)
{
    // stageDone is called with a label as each part of start-up finishes.
    StartUpStage stageDone;
    setObjectName("frmMain");
    setWindowTitle("Quorvid");
    setFont(skin::CaptionFont());
    // The fixed size is the skin's size, which the mask and every panel and button position
    // assume.
    setFixedSize(skin::kMainWidth, skin::kMainHeight);
    setWindowIcon(
        QIcon(QPixmap::fromImage(LoadImageFromResource(skin::IconPictureName(), skin::ResourceType()))));
    skinFace_ = LoadImageFromResource(skin::MainPictureName(), skin::ResourceType());
    if (!skinFace_.isNull()) {
        // The outline: every pixel of the key colour is not part of the window
        // (an X shape, so no compositor is needed).
        setMask(RegionWithoutColor(skinFace_, skin::kKeyColor));
    } else {
        // Without the picture no mask is set, so the window stays rectangular and paintEvent fills
        // it with the fallback colour.
        platform::logWarning(kLog, "the main window's skin picture is missing; the window is drawn plain");
    }
    // Centres the window on the primary screen's available area by moving it by the offset between
    // the two centres; with no primary screen it stays where it is.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    buildControls();
    // The magnet exists before FormCreate, which adds the file browser as its partner.
    FormMagnet1 = new TFormMagnet(this);
    FormMagnet1->Glue = true;
    // Options may supply a capture component; otherwise one with no device is used, so orvex_ is
    // set from here on.
    orvex_ = options.component ? std::move(options.component) : std::make_unique<NoDeviceCaptureComponent>();
    QWidget* component = orvex_->Widget();
    // Aligned to the panel's client area: it keeps the panel's size, so the
    // component's display fills it rather than sizing it to the video.
    auto* fill = new QVBoxLayout(pnlImage);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->setSpacing(0);
    fill->addWidget(component);
    component->setContextMenuPolicy(Qt::CustomContextMenu);
    component->show();
    // Timers and menus come after the controls they refer to, and buildActionsAndMenus connects to
    // the component's widget, so it must follow the component's creation.
    buildTimers();
    buildActionsAndMenus();
    bindComponentEvents();
    // The component is given the hidden QSlider trkPlayProccess, not the visible TPlaySlider.
    orvex_->ApplyFormSettings(trkPlayProccess);
    stageDone("window and controls");

    Travisk = std::make_unique<TTravisk>(this);
    stageDone("screen recorder");
    // SettingsTargets bundles references to the globals, the component, the recorder and the hot
    // keys with the screen size and skin folder; its callback lets the store call PublishOverlay.
    SettingsTargets targets{GlobalVars,
                            *orvex_,
                            *Travisk,
                            HotKeys,
                            ScreenSize(),
                            ProgramSkinFolder(),
                            [this] { PublishOverlay(); },
                            {}};
    // Hot keys are watched only when Options supplies a source for them.
    if (options.hotKeys)
        watchHotKeys(std::move(options.hotKeys));
    // An empty settingsFile in Options falls back to settings::SettingsFile.
    store_ = std::make_unique<SettingsStore>(
        std::move(targets), options.settingsFile.empty() ? settings::SettingsFile : options.settingsFile);
    // A storage root given in Options replaces the store's own root.
    if (!options.storageRoot.empty())
        store_->SetRootForTesting(options.storageRoot);
    // FormCreate reads and writes through store_, so it runs only once the store exists.
    FormCreate();
    stageDone("settings, folders and devices in all");
    buildAlarms(std::move(options.alarms));
}

TfrmMain::~TfrmMain()
{
    // The alarm workers report to this window: they end before it goes.
    shutdownAlarms();
    FormDestroy();
    // A std::thread that is still joinable when destroyed ends the program, so the stop worker is
    // joined here.
    if (stopWorker_.joinable())
        stopWorker_.join();
    closeMarkerWindow();
    // A running graph calls this window from its streaming threads (the
    // overlay drawn into each frame): the component stops here, while every
    // member those calls reach is still alive.
    orvex_.reset();
}

// Returns the whole virtual desktop's size in device pixels; 1920 by 1080 at a ratio of 2 gives
// 3840 by 2160, and no primary screen gives an empty size.
QSize TfrmMain::ScreenSize() const
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    return screen->virtualGeometry().size() * screen->devicePixelRatio();
}

// The skin gives each panel's rectangle in window coordinates, so the parent's offset within the
// window is subtracted; a panel at (100, 50) under a parent at (20, 30) is placed at (80, 20). The
// name must be one the skin lists.
QWidget* TfrmMain::makePanel(std::string_view name, QWidget* parent)
{
    const skin::SkinPanel* panel = skin::findPanel(name);
    // Only pnlImage becomes a TImagePanel, and the static_cast in buildControls depends on that.
    QWidget* widget = name == "pnlImage" ? new TImagePanel(parent) : new QWidget(parent);
    widget->setObjectName(QString::fromUtf8(name.data(), static_cast<int>(name.size())));
    const QPoint origin = parent == this ? QPoint() : parent->mapTo(this, QPoint());
    widget->setGeometry(panel->rect.x - origin.x(), panel->rect.y - origin.y(), panel->rect.width,
                        panel->rect.height);
    return widget;
}

// Creates a picture button from its skin entry, placed the same way as in makePanel, with four
// state pictures and four state fonts, and records it in Buttons under its name; a repeated name
// replaces the earlier entry.
TArButton* TfrmMain::makeButton(std::string_view name, QWidget* parent)
{
    const skin::SkinButton* entry = skin::findButton(name);
    auto* button = new TMainButton(parent);
    button->setObjectName(QString::fromUtf8(name.data(), static_cast<int>(name.size())));
    // Captions are drawn for Caption glyphs and for any button at least 64 pixels wide; a 40-pixel
    // icon button shows none.
    button->SetShowsCaption(entry->glyph == skin::Glyph::Caption || entry->rect.width >= 64);
    // Record and Region buttons keep a left area as wide as the button is high, so their caption
    // starts after it.
    if (entry->glyph == skin::Glyph::Record || entry->glyph == skin::Glyph::Region)
        button->SetCaptionInset(entry->rect.height);
    const QPoint origin = parent == this ? QPoint() : parent->mapTo(this, QPoint());
    button->setGeometry(entry->rect.x - origin.x(), entry->rect.y - origin.y(), entry->rect.width,
                        entry->rect.height);
    using skin::ButtonState;
    const QString type = skin::ResourceType();
    // Each state picture's name is built from the button name and the state, all with the skin's
    // resource type.
    button->SetPicNormal(LoadImageFromResource(skin::ButtonPictureName(name, ButtonState::Normal), type));
    button->SetPicMouseHover(LoadImageFromResource(skin::ButtonPictureName(name, ButtonState::Hover), type));
    button->SetPicMouseDown(LoadImageFromResource(skin::ButtonPictureName(name, ButtonState::Down), type));
    button->SetPicDisabled(LoadImageFromResource(skin::ButtonPictureName(name, ButtonState::Disabled), type));
    button->SetTransparent(true);
    button->SetDrawFocused(false);
    button->SetTabStop(false);
    // All states share one caption font and differ only in colour.
    const QFont font = skin::CaptionFont();
    button->SetFont({font, QColor(235, 240, 245)});
    button->SetFontMouseHover({font, Qt::white});
    button->SetFontMouseDown({font, QColor(230, 230, 230)});
    button->SetFontDisabled({font, QColor(160, 160, 160)});
    Buttons[std::string(name)] = button;
    return button;
}

// Parents are created before their children because makePanel and makeButton map the parent's
// position into window coordinates.
void TfrmMain::buildControls()
{
    lblMainTitle = new QLabel("Quorvid", this);
    lblMainTitle->setObjectName("lblMainTitle");
    const skin::SkinPanel* title = skin::findPanel("lblMainTitle");
    lblMainTitle->setGeometry(title->rect.x, title->rect.y, title->rect.width, title->rect.height);
    QFont bold = skin::CaptionFont();
    bold.setBold(true);
    lblMainTitle->setFont(bold);
    lblMainTitle->setStyleSheet("color: rgb(235, 240, 245);");
    // Dragging the title or the workspace moves the frameless window.
    lblMainTitle->installEventFilter(new WindowDragFilter(lblMainTitle, this));

    pnlWorkSpace = makePanel("pnlWorkSpace", this);
    pnlWorkSpace->installEventFilter(new WindowDragFilter(pnlWorkSpace, this));
    pnlImage = static_cast<TImagePanel*>(makePanel("pnlImage", pnlWorkSpace));
    pnlOP = makePanel("pnlOP", pnlWorkSpace);
    pnlCapture = makePanel("pnlCapture", pnlOP);
    pnlSetting = makePanel("pnlSetting", pnlOP);
    pnlCommand = makePanel("pnlCommand", pnlWorkSpace);
    pnlDVCommand = makePanel("pnlDVCommand", pnlCommand);
    pnlTVCommand = makePanel("pnlTVCommand", pnlCommand);
    pnlODCommand = makePanel("pnlODCommand", pnlCommand);
    pnlBFCommand = makePanel("pnlBFCommand", pnlCommand);
    pnlSRCommand = makePanel("pnlSRCommand", pnlCommand);

    // Maps each container name in the skin table to its parent widget; containers.at throws
    // std::out_of_range for an unlisted name, as Buttons.at does below for a button the table
    // lacks.
    const std::map<std::string_view, QWidget*> containers = {{"form", this},
                                                             {"pnlOP", pnlOP},
                                                             {"pnlCapture", pnlCapture},
                                                             {"pnlSetting", pnlSetting},
                                                             {"pnlDVCommand", pnlDVCommand},
                                                             {"pnlTVCommand", pnlTVCommand},
                                                             {"pnlODCommand", pnlODCommand},
                                                             {"pnlBFCommand", pnlBFCommand},
                                                             {"pnlSRCommand", pnlSRCommand}};
    for (const skin::SkinButton& entry : skin::kMainButtons)
        makeButton(entry.name, containers.at(entry.container));
    auto get = [this](const char* name) { return Buttons.at(name); };
    btnMin = get("btnMin");
    btnClose = get("btnClose");
    btnConnect = get("btnConnect");
    btnDisconnect = get("btnDisconnect");
    btnShowFileList = get("btnShowFileList");
    btnDV = get("btnDV");
    btnTV = get("btnTV");
    btnOD = get("btnOD");
    btnSR = get("btnSR");
    btnHelp = get("btnHelp");
    btnBF = get("btnBF");
    btnSetting = get("btnSetting");
    btnDeviceSetting = get("btnDeviceSetting");
    btnCaptureSetting = get("btnCaptureSetting");
    btnVolumeSetting = get("btnVolumeSetting");
    btnDVCommand = get("btnDVCommand");
    btnDVStart = get("btnDVStart");
    btnDVShotFrame = get("btnDVShotFrame");
    btnTVStart = get("btnTVStart");
    btnTVShotFrame = get("btnTVShotFrame");
    btnODShotFrame = get("btnODShotFrame");
    btnODStart = get("btnODStart");
    btnMotinoDetectionSetting = get("btnMotinoDetectionSetting");
    btnHead = get("btnHead");
    btnBack = get("btnBack");
    btnPlay = get("btnPlay");
    btnPause = get("btnPause");
    btnStop = get("btnStop");
    btnRewinds = get("btnRewinds");
    btnFastForwards = get("btnFastForwards");
    btnEnd = get("btnEnd");
    btnBFShotFrame = get("btnBFShotFrame");
    btnSRShotFrame = get("btnSRShotFrame");
    btnSRStart = get("btnSRStart");
    btnSelectRegion = get("btnSelectRegion");
    // Only Connect shows at start; both Connect and Disconnect run btnConnectClick.
    btnDisconnect->hide();

    cekBoxMotionDetection = new QCheckBox(pnlODCommand);
    cekBoxMotionDetection->setObjectName("cekBoxMotionDetection");
    // Fixed skin rectangles are placed with the same window-to-parent offset as the panels.
    const QPoint od = pnlODCommand->mapTo(this, QPoint());
    cekBoxMotionDetection->setGeometry(skin::kMotionCheckBox.x - od.x(), skin::kMotionCheckBox.y - od.y(),
                                       skin::kMotionCheckBox.width, skin::kMotionCheckBox.height);
    cekBoxMotionDetection->setStyleSheet("color: rgb(235, 240, 245);");
    const QPoint bf = pnlBFCommand->mapTo(this, QPoint());
    // trkPlayProccess1 is the visible play slider; trkPlayProccess is a hidden QSlider that
    // FormCreate resets and disables.
    trkPlayProccess1 = new TPlaySlider(pnlBFCommand);
    trkPlayProccess1->setObjectName("trkPlayProccess1");
    trkPlayProccess1->setGeometry(skin::kPlaySlider.x - bf.x(), skin::kPlaySlider.y - bf.y(),
                                  skin::kPlaySlider.width, skin::kPlaySlider.height);
    trkPlayProccess = new QSlider(Qt::Horizontal, pnlBFCommand);
    trkPlayProccess->setObjectName("trkPlayProccess");
    trkPlayProccess->hide();
    ImagMotionDetection = new QWidget(pnlImage);
    ImagMotionDetection->setObjectName("ImagMotionDetection");
    ImagMotionDetection->hide();

    connect(btnMin, &TArButton::OnClick, this, [this] { btnMinClick(); });
    connect(btnClose, &TArButton::OnClick, this, [this] { btnCloseClick(); });
    connect(btnConnect, &TArButton::OnClick, this, [this] { btnConnectClick(); });
    connect(btnDisconnect, &TArButton::OnClick, this, [this] { btnConnectClick(); });
    connect(btnShowFileList, &TArButton::OnClick, this, [this] { btnShowFileListClick(); });
    connect(btnDV, &TArButton::OnClick, this, [this] { btnDVClick(); });
    connect(btnTV, &TArButton::OnClick, this, [this] { btnTVClick(); });
    connect(btnOD, &TArButton::OnClick, this, [this] { btnODClick(); });
    // Pressing the OD button repaints its command panel on mouse down, before the click arrives.
    connect(btnOD, &TArButton::OnMouseDown, this, [this] { pnlODCommand->update(); });
    connect(btnBF, &TArButton::OnClick, this, [this] { btnBFClick(); });
    connect(btnSelectRegion, &TArButton::OnClick, this, [this] { btnSelectRegionClick(); });
    // options dialog
    connect(btnSetting, &TArButton::OnClick, this, [this] { btnSettingClick(); });
    // The capture settings dialog.
    connect(btnCaptureSetting, &TArButton::OnClick, this, [this] { btnCaptureSettingClick(); });
    // The start and shot buttons trigger actions rather than handlers, so a button and its
    // action's key run the same code.
    for (TArButton* start : {btnDVStart, btnTVStart, btnODStart})
        connect(start, &TArButton::OnClick, this, [this] { actVideoRecord->trigger(); });
    connect(btnSRStart, &TArButton::OnClick, this, [this] { actStartScreenRecord->trigger(); });
    connect(btnSR, &TArButton::OnClick, this, [this] { actScreenCapture->trigger(); });
    for (TArButton* shot : {btnDVShotFrame, btnTVShotFrame, btnODShotFrame})
        connect(shot, &TArButton::OnClick, this, [this] { actShotFrame->trigger(); });
    connect(btnSRShotFrame, &TArButton::OnClick, this, [this] { actShotFrame->trigger(); });
    // device settings dialogs
    connect(btnDeviceSetting, &TArButton::OnClick, this, [this] { btnDeviceSettingClick(); });
}

// Makes each timer on clock_, disabled, with the given interval; a handler is attached only when
// one is passed.
void TfrmMain::buildTimers()
{
    auto timer = [this](int interval, std::function<void()> handler) {
        auto t = std::make_unique<platform::Timer>(clock_);
        t->SetEnabled(false);
        t->SetInterval(interval);
        // An empty std::function tests false, so the timers given {} get no handler here.
        if (handler)
            t->SetOnTimer(std::move(handler));
        return t;
    };
    // Handlers of the playback, shot and alarm timers come with their own work.
    tmrAutoShotFrame = timer(10000, {});
    tmrShowControls = timer(500, {});
    tmrPlayMediaFiles = timer(1000, {});
    tmrPlayCtrl = timer(40, {});
    TimerPreviewScreenCapture = timer(1000, [this] { TimerPreviewScreenCaptureTimer(); });
    TimerLoadImage = timer(10, [this] { TimerLoadImageTimer(); });
}

// Creates the actions and the file, screen-record, help, information and DV command menus, and
// connects their items to actions or handlers; the texts set here are replaced by ApplyLanguage.
void TfrmMain::buildActionsAndMenus()
{
    // Each action is owned by the window as its parent; an empty key sequence leaves it with no
    // shortcut.
    auto action = [this](const char* name, const char* caption, const QKeySequence& shortcut = {}) {
        auto* a = new QAction(QString::fromUtf8(caption), this);
        a->setObjectName(name);
        a->setShortcut(shortcut);
        return a;
    };
    actShotFrame = action("actShotFrame", "actShotFrame", QKeySequence(Qt::Key_F2));
    actScreenShotFrame = action("actScreenShotFrame", "ScreenShotFrame", QKeySequence(Qt::Key_F2));
    actScreenCapture = action("actScreenCapture", "ScreenCapture");
    actStartScreenRecord = action("actStartScreenRecord", "Start Screen Record");
    actVideoRecord = action("actVideoRecord", "Video Record");
    actExit = action("actExit", "Exit");
    ActionHelp = action("ActionHelp", "ActionHelp", QKeySequence(Qt::Key_F1));
    ActionOpen = action("ActionOpen", "Open", QKeySequence(Qt::CTRL | Qt::Key_O));
    ActionCopy = action("ActionCopy", "&Copy", QKeySequence(Qt::CTRL | Qt::Key_C));
    ActionDelete = action("ActionDelete", "Delete", QKeySequence(Qt::Key_Delete));
    ActionRename = action("ActionRename", "Rename", QKeySequence(Qt::Key_F3));
    ActionPlay = action("ActionPlay", "Play", QKeySequence(Qt::CTRL | Qt::Key_P));
    ActionRefresh = action("ActionRefresh", "Refresh", QKeySequence(Qt::Key_F5));
    // Actions of the list that carry captions only.
    for (const char* name :
         {"ActionDVCapture", "ActionTVTunerCapture", "ActionOtherDeviceCapture", "ActionFileBrowse",
          "ActionHome", "ActionSettings", "ActionDeviceSettings", "ActionFullScreen", "ActionDisconnect",
          "ActionNavigate", "ActionClose", "actScreenCaptureStop"})
        action(name, name);
    connect(actScreenCapture, &QAction::triggered, this, [this] { actScreenCaptureExecute(); });
    connect(actStartScreenRecord, &QAction::triggered, this, [this] { actStartScreenRecordExecute(); });
    connect(actVideoRecord, &QAction::triggered, this, [this] { actVideoRecordExecute(); });
    connect(actExit, &QAction::triggered, this, [this] { actExitExecute(); });

    // Open, Copy, Cut (hidden, no command), Delete, Rename, Play | Refresh.
    // The items show the actions' keys; only the actions hold them, so a
    // key runs its command once.
    mnuFile = new QMenu(this);
    mnuFile->setObjectName("mnuFile");
    // A null command gives the Cut item, with a fixed caption and no shortcut.
    auto fileItem = [this](const char* name, QAction* command) {
        QAction* item = mnuFile->addAction(command ? command->text() : QString("Cut"));
        item->setObjectName(name);
        if (command) {
            item->setShortcut(command->shortcut());
            item->setShortcutContext(Qt::WidgetShortcut);
            item->setShortcutVisibleInContextMenu(true);
        }
        return item;
    };
    mniFile_Open = fileItem("mniFile_Open", ActionOpen);
    mniFile_Copy = fileItem("mniFile_Copy", ActionCopy);
    mniFile_Cut = fileItem("mniFile_Cut", nullptr);
    mniFile_Cut->setVisible(false);
    mniFile_Delete = fileItem("mniFile_Delete", ActionDelete);
    mniFile_Rename = fileItem("mniFile_Rename", ActionRename);
    mniFile_Play = fileItem("mniFile_Play", ActionPlay);
    mnuFile->addSeparator();
    mniFile_Refresh = fileItem("mniFile_Refresh", ActionRefresh);

    pmScreenRecord = new QMenu(this);
    pmScreenRecord->setObjectName("pmScreenRecord");
    // Each screen-record item forwards its trigger to an action, so the menu item and the action
    // share one handler.
    mnuStartScreenCapture = pmScreenRecord->addAction(actStartScreenRecord->text());
    connect(mnuStartScreenCapture, &QAction::triggered, actStartScreenRecord, &QAction::trigger);
    mnuScreenShotFrame = pmScreenRecord->addAction(actScreenShotFrame->text());
    connect(mnuScreenShotFrame, &QAction::triggered, actScreenShotFrame, &QAction::trigger);
    pmScreenRecord->addSeparator();
    mnuExit = pmScreenRecord->addAction(actExit->text());
    connect(mnuExit, &QAction::triggered, actExit, &QAction::trigger);

    mnuHelp = new QMenu(this);
    mnuHelp->setObjectName("mnuHelp");
    mniHelp = mnuHelp->addAction("Help");
    munEmail = mnuHelp->addAction("Email");
    mnuLanguage = mnuHelp->addAction("Language");
    mniAbout = mnuHelp->addAction("About");

    mnuInfomation = new QMenu(this);
    mnuInfomation->setObjectName("mnuInfomation");
    btnFullScreen = mnuInfomation->addAction("Full Screen");
    // The Full Screen item exists but stays hidden.
    btnFullScreen->setVisible(false);
    connect(btnFullScreen, &QAction::triggered, this, [this] { btnFullScreenClick(); });
    mnuSetting = mnuInfomation->addAction("Setting...");
    mnuSetting->setObjectName("mnuSetting");
    connect(mnuSetting, &QAction::triggered, this, [this] { mnuSettingClick(); });
    // ---- the About window ----
    connect(mniAbout, &QAction::triggered, this, [this] { mniAboutClick(); });
    mnuInfomation->addSeparator();
    mnuAbout = mnuInfomation->addAction("About...");
    mnuAbout->setObjectName("mnuAbout");
    connect(mnuAbout, &QAction::triggered, this, [this] { mnuAboutClick(); });
    // ---- end of the About window ----
    // ---- the ASF settings dialog (the options dialog's ASF button) ----
    ShowAsfSettingDialog = [this](QWidget* owner) {
        if (orvex_)
            ShowASFSettingDialog(owner, *orvex_);
    };
    // The requested point is in the component widget's coordinates, so it is mapped to global
    // through OrvexWidget() before the menu pops up.
    connect(orvex_ ? orvex_->Widget() : pnlImage, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { mnuInfomation->popup(OrvexWidget()->mapToGlobal(at)); });

    mnuDVCommand = new QMenu(this);
    mnuDVCommand->setObjectName("mnuDVCommand");
    for (const char* name :
         {"mniDVPlay", "mniDVStop", "mniDVFreeze", "mniDVThaw", "mniDVFF", "mniDVRew", "mniDVRecord",
          "mniDVRecordFreeze", "mniDVRecordStrobe", "mniDVStepFwd", "mniDVStepRev", "mniDVModeShuttle",
          "mniPlayFastestFwd", "mniPlaySlowestFwd", "mniPlayFastestRev", "mniPlaySlowestRev"}) {
        // Each DV item is named after itself and kept in DVMenuItems in list order, which
        // ApplyLanguage relies on to pair items with texts.
        QAction* item = mnuDVCommand->addAction(name);
        item->setObjectName(name);
        DVMenuItems.push_back(item);
    }
}

// Fills a CaptureEvents with lambdas that forward each component event to a handler of this
// window, then hands it to the component. The lambdas capture this, and the destructor's
// orvex_.reset() ends the component while the window is still whole.
void TfrmMain::bindComponentEvents()
{
    CaptureEvents events;
    events.OnPreviewStarted = [this] { OrvexPreviewStarted(); };
    events.OnRecordingStarted = [this](const std::string& file) { OrvexRecordingStarted(file); };
    events.OnRecordingCompleted = [this](const std::string& file, bool ok) {
        OrvexRecordingCompleted(file, ok);
    };
    events.OnFrameCaptureCompleted = [this](const std::string& file, bool ok) {
        OrvexFrameCaptureCompleted(file, ok);
    };
    events.OnReencodingStarted = [this](const std::string& source, const std::string& dest) {
        OrvexReencodingStarted(source, dest);
    };
    events.OnReencodingProgress = [this](int percent) { OrvexReencodingProgress(percent); };
    events.OnReencodingCompleted = [this](const std::string& source, const std::string& dest, bool ok) {
        OrvexReencodingCompleted(source, dest, ok);
    };
    events.OnDblClick = [this] { OrvexDblClick(); };
    events.OnFrameOverlayUsingDC = [this](QPainter& painter) { OrvexFrameOverlayUsingDC(painter); };
    events.OnMotionDetected = [this](double ratio, const std::shared_ptr<const platform::Frame>& frame) {
        OrvexMotionDetected(ratio, frame);
    };
    events.OnMotionNotDetected = [this] { OrvexMotionNotDetected(); };
    events.OnDiskFull = [this] { OrvexDiskFull(); };
    events.OnDeviceLost = [this] { OrvexDeviceLost(); };
    // ---- playback and burst shots (MainPlayback.cpp) ----
    events.OnPlayerOpened = [this] { OrvexPlayerOpened(); };
    events.OnPlayerEndOfStream = [this] { OrvexPlayerEndOfStream(); };
    // This second assignment replaces the first OnFrameCaptureCompleted handler, so a finished
    // frame capture reaches both the ordinary handler and BurstShotCompleted, in that order.
    events.OnFrameCaptureCompleted = [this](const std::string& file, bool ok) {
        OrvexFrameCaptureCompleted(file, ok);
        BurstShotCompleted(file, ok);
    };
    orvex_->BindEvents(std::move(events));
}

// Runs the numbered start-up steps: browser, display properties, settings, tray, language and hot
// keys, device lists, home mode, folders and recovery, component properties, playback state, then
// the playback and menu bindings. Its store calls need the store_ and Travisk the constructor made
// first.
void TfrmMain::FormCreate()
{
    StartUpStage stageDone;
    // 1 and 2: the screen recorder's wrapper exists already (the settings
    // store needs it); the file browser, hidden.
    FileListForm = new TFileListForm(this);
    FormMagnet1->AddPartner(FileListForm);
    BindFileListForm();
    // 3: the display's background colour and automatic size.
    orvex_->SetProperty("BackgroundColor", std::int64_t{toTColor(QColor(213, 220, 225))});
    orvex_->SetProperty("Display_AutoSize", true);
    // 4 to 10: defaults, tray icon, Capture.ini, language menu, hotkeys and captions.
    store_->InitGlobalDefaults();
    CreateTrayIcon();
    // Defaults are set first and the file is read over them.
    store_->LoadGlobalSettings();
    // Findings from the load are reported right after it.
    ReportSettingsFindings();
    BuildLanguageMenu();
    RegisterHotKeys();
    ApplyLanguage();
    stageDone("file browser, Capture.ini and captions");

    // 11: the devices by kind. DV camcorders and other devices share one
    // audio list. The kinds come from the device lists: the walk opens no
    // device, so a first start does not wait for each device's one-time
    // format discovery (a device is discovered when it is first used).
    std::string dv, tv, other;
    // Joins names with CRLF; appending "Cam A" then "Cam B" gives "Cam A\r\nCam B", and a kind
    // with no devices stays an empty string.
    auto append = [](std::string& list, const std::string& name) {
        if (!list.empty())
            list += "\r\n";
        list += name;
    };
    using Kind = CaptureComponent::DeviceKind;
    for (const CaptureComponent::ListedDevice& device : orvex_->ListedVideoDevices())
        append(device.kind == Kind::DV ? dv : device.kind == Kind::TV ? tv : other, device.name);
    GlobalVars.VideoDeviceList.set(wmDV, dv);
    GlobalVars.VideoDeviceList.set(wmTV, tv);
    GlobalVars.VideoDeviceList.set(wmOtherDevices, other);
    // dv is not cleared, because the audio walk fills only tv and other.
    tv.clear();
    other.clear();
    for (const CaptureComponent::ListedDevice& device : orvex_->ListedAudioDevices())
        append(device.kind == Kind::TV ? tv : other, device.name);
    GlobalVars.AudioDeviceList.set(wmTV, tv);
    GlobalVars.AudioDeviceList.set(wmOtherDevices, other);
    // DV's audio list is the same text as the other devices' list.
    GlobalVars.AudioDeviceList.set(wmDV, other);
    // No device is chosen until a device mode chooses the first of its kind,
    // so the component's first idle selects (and discovers) nothing either.
    orvex_->SetVideoDevice(-1);
    orvex_->SetAudioDevice(-1);
    stageDone("device walk");

    // 12: start in the home mode.
    GlobalVars.WorkMode = wmHome;
    BrowserKind = wmHome;
    SwitchMode(wmHome);
    // 13 to 16: today's alarm folders and the storage folders, each with its parents.
    settings::RefreshAlarmDayFolders(GlobalVars);
    // Free space is measured on the storage root after the day folders are refreshed.
    GlobalVars.FreeSpaceMB = settings::FreeSpaceMBOf(GlobalVars.StorageRoot);
    // LastRecordingFile starts as today's alarm video folder.
    LastRecordingFile = GlobalVars.AlarmVideoDayFolder;
    CreateStorageFolders(GlobalVars);
    // Recordings an earlier run left unfinished (killed or crashed) become
    // recordings; the user is told once the window is up.
    std::vector<std::string> storage;
    // The recovery walk covers each device mode's root folder, empty when the mode has none, then
    // the alarm video folder.
    for (TWorkMode mode : {wmDV, wmTV, wmOtherDevices, wmScreenRecord})
        storage.push_back(GlobalVars.RootFolder.valueOr(mode, {}));
    storage.push_back(GlobalVars.AlarmVideoFolder);
    const std::string recovered = RecoveryReport(RecoverInterruptedRecordings(storage));
    if (!recovered.empty())
        QTimer::singleShot(0, this, [this, recovered] { sendErrorHint(recovered); });
    // 17: the mail and upload queue folders are kept: what was queued before
    // a quit or a crash is still delivered.
    // 18: the log folder.
    std::error_code ec;
    // The error_code overload reports failure through ec instead of throwing.
    if (!GlobalVars.LogFolder.empty())
        fs::create_directories(GlobalVars.LogFolder, ec);
    // 19: frames grabbed on both streams, names by date and time, the display on and sized.
    orvex_->SetProperty("FrameGrabber", std::int64_t{fg_BothStreams});
    orvex_->SetProperty("AutoFileName", std::int64_t{fn_DateTime});
    orvex_->SetProperty("Display_Active", true);
    orvex_->SetProperty("Display_AutoSize", true);
    // 20: the browser's thumbnail size.
    FileListForm->SetThumbnailSize(100, 70);
    // 21, 22: an empty playlist and the playback controls off.
    Playlist.clear();
    // Disables every direct child of the playback panel, its buttons and both sliders included.
    for (QWidget* child : pnlBFCommand->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        child->setEnabled(false);
    trkPlayProccess->setValue(trkPlayProccess->minimum());
    trkPlayProccess->setEnabled(false);
    // 23: the first device of each kind, whatever the file held.
    for (TWorkMode kind : {wmDV, wmTV, wmOtherDevices}) {
        // Each device kind starts on its first device, or on -1 when its video list is empty,
        // replacing any index loaded from the file; the audio index follows the video list, not
        // the audio list.
        const int index = GlobalVars.VideoDeviceList.valueOr(kind, {}).empty() ? -1 : 0;
        GlobalVars.VideoDeviceIndex.set(kind, index);
        GlobalVars.AudioDeviceIndex.set(kind, index);
    }
    // 24 to 26: playback ready, the browser beside the window, no screen recording.
    PlayNextReady = true;
    PlaylistIdle = true;
    // The browser sits flush against the window's right edge, tops aligned.
    FileListForm->move(x() + width(), y());
    GlobalVars.ScreenRecording = false;
    FileListVisible = false;
    PublishOverlay();
    // Playback, shots and the browser's playback hooks (MainPlayback.cpp).
    BindPlayback();
    // Help, mail, volume and the DV menu (MainMenus.cpp).
    BindMenuCommands();
    stageDone("home mode, folders and the component's settings");
}

// Shows one warning when loading the settings file produced findings, naming the file, the name it
// was kept as, and up to twelve section and key pairs.
void TfrmMain::ReportSettingsFindings()
{
    const std::vector<SettingFinding>& findings = store_->Findings();
    if (findings.empty())
        return;
    std::string text =
        settings::FormatText(LangKey::MSG_SETTINGSFILE_RESET, {store_->File(), store_->KeptAs()});
    // The keys concerned, not their values (a password may be among them);
    // the log has every reason.
    constexpr std::size_t kListed = 12;
    std::string keys;
    // The loop counts findings, not listed keys, so a finding with an empty key still uses a
    // place; with 15 findings only the first 12 are looked at and an ellipsis line follows.
    for (std::size_t i = 0; i < findings.size() && i < kListed; ++i)
        if (!findings[i].key.empty())
            keys += "\n[" + findings[i].section + "] " + findings[i].key;
    if (findings.size() > kListed)
        keys += "\n\u2026";
    // When no finding has a key, the message holds only its header text.
    if (!keys.empty())
        text += "\n" + keys;
    ShowMessage(settings::ToDisplayText(text), Lang(LangKey::MSG_APPLICATION_WARNING),
                platform::MessageKind::Warning, this);
}

// Sets every caption, tooltip and menu text from the current language; each run replaces them all.
void TfrmMain::ApplyLanguage()
{
    // These tooltips show even while the window is inactive.
    for (TArButton* button :
         {btnClose,       btnShowFileList, btnSetting,     btnDeviceSetting, btnCaptureSetting, btnConnect,
          btnDisconnect,  btnMin,          btnDVStart,     btnTVStart,       btnODStart,        btnSRStart,
          btnDVShotFrame, btnTVShotFrame,  btnODShotFrame, btnSRShotFrame,   btnBFShotFrame,    btnDVCommand,
          btnHead,        btnEnd,          btnBack,        btnPause,         btnPlay,           btnStop,
          btnRewinds,     btnFastForwards, btnHelp})
        button->setAttribute(Qt::WA_AlwaysShowToolTips, true);
    btnVolumeSetting->SetCaption(LangText(LangKey::IDS_MAIN_BUTTON_VolumeSetting));
    btnClose->setToolTip(LangText(LangKey::IDS_MAIN_BUTTON_CLOSE));
    btnBF->SetCaption(spaced(5, LangKey::IDS_MAIN_BUTTON_FILEBROWSE));
    btnTV->SetCaption(spaced(6, LangKey::IDS_MAIN_BUTTON_TVTUNERCAPTURE));
    btnOD->SetCaption(spaced(10, LangKey::IDS_MAIN_BUTTON_OTHERDEVICECAPTURE));
    btnDV->SetCaption(spaced(7, LangKey::IDS_MAIN_BUTTON_DVCAPTURE));
    btnSR->SetCaption(spaced(12, LangKey::IDS_MAIN_BUTTON_SRCAPTURE));
    btnHelp->SetCaption(spaced(15, LangKey::IDS_MAIN_BUTTON_HELP));
    // The mode buttons carry captions but no tooltips.
    for (TArButton* mode : {btnDV, btnTV, btnOD, btnSR, btnBF})
        mode->setToolTip(QString());
    btnShowFileList->SetCaption(spaced(3, LangKey::IDS_MAIN_BUTTON_FILELIST));
    btnShowFileList->setToolTip(LangText(LangKey::IDS_MAIN_BUTTON_FILELIST));
    const std::pair<TArButton*, LangKey> same[] = {
        {btnSetting, LangKey::IDS_MAIN_BUTTON_SETTINGS},
        {btnDeviceSetting, LangKey::IDS_MAIN_BUTTON_DEVICESETTING},
        {btnCaptureSetting, LangKey::IDS_MAIN_BUTTON_CAPTURESETTING},
        {btnConnect, LangKey::IDS_MAIN_BUTTON_CONNECT},
        {btnDVStart, LangKey::IDS_MAIN_BUTTON_STARTRECORDING},
        {btnTVStart, LangKey::IDS_MAIN_BUTTON_STARTRECORDING},
        {btnODStart, LangKey::IDS_MAIN_BUTTON_STARTRECORDING},
        {btnSRStart, LangKey::IDS_MAIN_MENU_STARTSCREENCAPTURE},
        {btnDVCommand, LangKey::IDS_MAIN_BUTTON_DVCOMMAND}};
    // Buttons whose caption and tooltip are the same text.
    for (const auto& [button, key] : same) {
        button->SetCaption(LangText(key));
        button->setToolTip(LangText(key));
    }
    btnDisconnect->SetCaption(spaced(1, LangKey::IDS_MAIN_BUTTON_DISCONNECT));
    btnDisconnect->setToolTip(LangText(LangKey::IDS_MAIN_BUTTON_DISCONNECT));
    btnMin->setToolTip(LangText(LangKey::IDS_MAIN_BUTTON_MIN));
    actVideoRecord->setText(LangText(LangKey::IDS_MAIN_BUTTON_STARTRECORDING));
    mnuStartScreenCapture->setText(LangText(LangKey::IDS_MAIN_MENU_STARTSCREENCAPTURE));
    for (TArButton* shot : {btnDVShotFrame, btnTVShotFrame, btnODShotFrame, btnSRShotFrame}) {
        shot->SetCaption(LangText(LangKey::IDS_MAIN_BUTTON_SHOTFRAME));
        shot->setToolTip(LangText(LangKey::IDS_MAIN_BUTTON_SHOTFRAME));
    }
    // Replaces the shot-frame tooltip the loop just gave btnSRShotFrame with the screen-shot text.
    btnSRShotFrame->setToolTip(LangText(LangKey::IDS_MAIN_MENU_SCREENSHOTFRAME));
    // The browse-mode shot button has a tooltip but no caption.
    btnBFShotFrame->SetCaption(QString());
    btnBFShotFrame->setToolTip(LangText(LangKey::IDS_MAIN_BUTTON_SHOTFRAME));
    btnSelectRegion->SetCaption(LangText(LangKey::IDS_CAMERASETTING_BUTTON_SELECTFIXEDREGION));
    const std::pair<TArButton*, LangKey> hints[] = {{btnHead, LangKey::IDS_MAIN_BUTTON_HEAD},
                                                    {btnEnd, LangKey::IDS_MAIN_BUTTON_END},
                                                    {btnBack, LangKey::IDS_MAIN_BUTTON_BACK},
                                                    {btnPause, LangKey::IDS_MAIN_BUTTON_PAUSE},
                                                    {btnPlay, LangKey::IDS_MAIN_BUTTON_PLAY},
                                                    {btnStop, LangKey::IDS_MAIN_BUTTON_STOP},
                                                    {btnRewinds, LangKey::IDS_MAIN_BUTTON_REWINDS},
                                                    {btnFastForwards, LangKey::IDS_MAIN_BUTTON_FASTFORWARDS}};
    for (const auto& [button, key] : hints)
        button->setToolTip(LangText(key));
    const LangKey dvItems[] = {LangKey::IDS_MAIN_MENU_DVPLAY,
                               LangKey::IDS_MAIN_MENU_DVSTOP,
                               LangKey::IDS_MAIN_MENU_DVFREEZE,
                               LangKey::IDS_MAIN_MENU_DVTHAW,
                               LangKey::IDS_MAIN_MENU_DVFF,
                               LangKey::IDS_MAIN_MENU_DVREW,
                               LangKey::IDS_MAIN_MENU_DVRECORD,
                               LangKey::IDS_MAIN_MENU_DVRECORDFREEZE,
                               LangKey::IDS_MAIN_MENU_DVRECORDSTROBE,
                               LangKey::IDS_MAIN_MENU_DVSTEPFWD,
                               LangKey::IDS_MAIN_MENU_DVSTEPREV,
                               LangKey::IDS_MAIN_MENU_DVMODESHUTTL,
                               LangKey::IDS_MAIN_MENU_DVPLAYFASTESTFWD,
                               LangKey::IDS_MAIN_MENU_DVPLAYSLOWESTFWD,
                               LangKey::IDS_MAIN_MENU_DVPLAYFASTESTREV,
                               LangKey::IDS_MAIN_MENU_DVPLAYSLOWESTREV};
    // Pairs each DV item with dvItems by position; both follow the order in which
    // buildActionsAndMenus added the items.
    for (std::size_t i = 0; i < DVMenuItems.size(); ++i)
        DVMenuItems[i]->setText(LangText(dvItems[i]));
    const std::pair<QAction*, LangKey> fileItems[] = {
        {mniFile_Copy, LangKey::IDS_MAIN_MENU_COPYFILE},
        {mniFile_Delete, LangKey::IDS_MAIN_MENU_DELETEFILE},
        {mniFile_Rename, LangKey::IDS_MAIN_MENU_RENAMEFILE},
        {mniFile_Refresh, LangKey::IDS_MAIN_MENU_REFRESHFILELIST},
        {mniFile_Open, LangKey::IDS_MAIN_MENU_OPENFILE},
        {mniFile_Play, LangKey::IDS_MAIN_MENU_PLAYFILE},
        {mnuScreenShotFrame, LangKey::IDS_MAIN_MENU_SCREENSHOTFRAME},
        {mnuExit, LangKey::IDS_MAIN_BUTTON_CLOSE},
        {munEmail, LangKey::IDS_MAIN_BUTTON_EMAIL},
        {mniHelp, LangKey::IDS_MAIN_MENU_HELPCONTENT},
        {mniAbout, LangKey::IDS_MAIN_MENU_ABOUT},
        {mnuAbout, LangKey::IDS_MAIN_MENU_ABOUT}, // the About window's second item
        {mnuSetting, LangKey::IDS_MAIN_MENU_SETTING},
        {mnuLanguage, LangKey::IDS_MAIN_MENU_LANGUAGE}};
    for (const auto& [item, key] : fileItems)
        item->setText(LangText(key));
    // The path combo's first two entries are relabelled only once the browser exists and holds at
    // least two.
    if (FileListForm && FileListForm->cmbPath->count() >= 2) {
        FileListForm->cmbPath->setItemText(0, LangText(LangKey::IDS_MAIN_COMBO_PATH_0));
        FileListForm->cmbPath->setItemText(1, LangText(LangKey::IDS_MAIN_COMBO_PATH_1));
    }
    cekBoxMotionDetection->setText(spaced(1, LangKey::IDS_MAIN_CK_MotionDetection));
    btnMotinoDetectionSetting->SetCaption(LangText(LangKey::IDS_MAIN_BTN_MotinoDetectionSetting));

    // The libraries copy the texts they are given.
    TTravisk::SetMessageTexts(Lang(LangKey::IDS_SCREENCAPTURE_DLL_MSGBOX_INFO),
                              Lang(LangKey::IDS_SCREENCAPTURE_DLL_MSGBOX_TITLE));
    SetRegionSelectorTexts();
}

// Minimizes the window and a visible file browser, then handles pending events so both take effect
// before returning.
void TfrmMain::btnMinClick()
{
    showMinimized();
    if (FileListForm && FileListForm->isVisible())
        FileListForm->showMinimized();
    QCoreApplication::processEvents();
}

// Checks done every 20 milliseconds from a nested event loop, so queued events, completion events
// among them, keep being delivered. It returns once done is true or timeoutMs has passed, and may
// run over by one wait.
void TfrmMain::waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done() && elapsed.elapsed() < timeoutMs) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

// Stops preview, recording, playback and the component, then shows the waiting form while
// recording and re-encoding end, and last stops the screen recording and waits for its worker.
void TfrmMain::finishRecordingsForExit()
{
    // Read before the stops, so a recording that ends at once still shows the waiting form and
    // gets its wait.
    const bool recording = orvex_->IsRecordingActive();
    orvex_->StopPreview();
    orvex_->StopRecording();
    orvex_->StopPlayer();
    orvex_->Stop();
    if (recording || orvex_->IsRecordingActive() || orvex_->IsReencoding()) {
        // The completion event names and lists the file, and a re-encoding
        // must end before its source may go: wait for both, bounded.
        TfrmWaiting* waiting = EnsureWaitingForm();
        waiting->show();
        // Up to 30 seconds for the recording to end, then up to 10 minutes for re-encoding.
        waitFor([this] { return !orvex_->IsRecordingActive(); }, 30000);
        waitFor([this] { return !orvex_->IsReencoding(); }, 600000);
        waiting->hide();
    }
    if (GlobalVars.ScreenRecording)
        stopScreenRecording();
    if (stopWorker_.joinable())
        waitFor([this] { return !GlobalVars.ScreenRecording && !stopWorker_.joinable(); }, 600000);
    // Leaves the window enabled once the waits are over.
    setEnabled(true);
}

// The close button's full shutdown: tray icon, settings save with an error message on failure,
// recordings finished, browser deleted, hot keys released, alarm workers awaited, queues released,
// then close and quit.
void TfrmMain::btnCloseClick()
{
    // closing_ stops a second shutdown from starting while the nested loops in
    // finishRecordingsForExit run, and lets closeEvent accept the final close().
    if (closing_)
        return;
    closing_ = true;
    RemoveTrayIcon();
    std::string error;
    // Settings are saved before the wait for recordings, so a failure is shown while the window is
    // still up.
    if (!store_->SaveGlobalSettings(&error))
        ShowMessage(settings::FormatText(LangKey::MSG_SETTINGSFILE_SAVEFAILED, {error}),
                    Lang(LangKey::MSG_APPLICATION_ERROR), platform::MessageKind::Error, this);
    finishRecordingsForExit();
    delete FileListForm.data();
    UnregisterHotKeys();
    WaitForAlarmWorkers();
    GlobalVars.ReleaseQueues();
    close();
    QCoreApplication::quit();
}

// The Exit action's shorter path stops recordings and quits, but it saves no settings and skips
// the hot-key, alarm-worker and queue steps.
void TfrmMain::actExitExecute()
{
    if (closing_)
        return;
    closing_ = true;
    finishRecordingsForExit();
    RemoveTrayIcon();
    close();
    QCoreApplication::quit();
}

// Called from the destructor after the alarms are shut down.
void TfrmMain::FormDestroy()
{
    delete FileListForm.data();
}

// Accepts a close only once a shutdown is under way; any other close becomes btnCloseClick,
// deferred through the event loop so it runs outside this handler.
void TfrmMain::closeEvent(QCloseEvent* event)
{
    if (closing_) {
        event->accept();
        return;
    }
    // The window manager's close (and SIGTERM) take the close button's road.
    event->ignore();
    QTimer::singleShot(0, this, [this] { btnCloseClick(); });
}

// Draws the skin picture at the window's origin, or fills the window with the fallback colour when
// the picture did not load.
void TfrmMain::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (skinFace_.isNull())
        painter.fillRect(rect(), skin::FallbackFaceColor());
    else
        painter.drawImage(0, 0, skinFace_);
}

// Adds nothing to the base filter.
bool TfrmMain::eventFilter(QObject* watched, QEvent* event)
{
    return QWidget::eventFilter(watched, event);
}

// Sends the program's own event types to their handlers and marks them handled; every other event
// goes to QWidget.
bool TfrmMain::event(QEvent* event)
{
    if (event->type() == travisk::SaveProgressEvent::kType) {
        WMSaveProgress(static_cast<travisk::SaveProgressEvent*>(event)->wParam());
        return true;
    }
    if (event->type() == travisk::CaptureEndedEvent::kType) {
        WMCaptureEnded();
        return true;
    }
    if (event->type() == alarms::kErrorHintEvent) {
        WMShowErrorHint(static_cast<ErrorHintEvent*>(event)->text);
        return true;
    }
    if (event->type() == alarms::kMailStatusEvent) {
        WMMailStatus(static_cast<alarms::MailStatusEvent*>(event)->report);
        return true;
    }
    if (event->type() == alarms::kFtpStatusEvent) {
        WMFtpStatus(static_cast<alarms::FtpStatusEvent*>(event)->report);
        return true;
    }
    // Sound events are processed only once alarms_ exists.
    if (event->type() == AlarmSoundEventType()) {
        if (alarms_)
            alarms_->ProcessSoundEvents();
        return true;
    }
    return QWidget::event(event);
}

// sendEvent delivers the hint at once, on the calling thread, through event(), which passes its
// text to WMShowErrorHint. The event can live on the stack because sendEvent does not take
// ownership of it.
void TfrmMain::sendErrorHint(const std::string& text)
{
    ErrorHintEvent hint(text);
    QCoreApplication::sendEvent(this, &hint);
}

} // namespace quorvid::app
