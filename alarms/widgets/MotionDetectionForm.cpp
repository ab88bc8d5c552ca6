/*
 * The motion detection settings dialog: it builds every control at fixed pixel places, loads the
 * global settings into them, and writes them back on Apply or OK. The constructor runs in this
 * order: buildControls makes the two pages and the seven action panels, FormCreate sets the ranges
 * and the captions, and connectChanges ties every editable control to enableApply. LoadSettings
 * fills the controls and then turns Apply off, and SaveSettings checks the addresses and folders
 * before it stores everything in vars_ and calls actionsChanged. While the dialog is open,
 * FormShow switches the detector on if it is off and the refresh timer feeds the meter from
 * vars_.MotionLevel. FormClose runs from done or from the destructor; it puts back the stored
 * sensitivity and switches the detector off unless vars_.MotionDetectorOn is set. Each service in
 * services_ is optional, and every use checks that it is there first.
 */
#include "alarms/widgets/MotionDetectionForm.h"

#include "alarms/AlarmSettings.h"
#include "platform/log/Log.h"
#include "platform/mail/AddressList.h"
#include "platform/ui/Timer.h"
#include "settings/AppPaths.h"
#include "settings/ResStr.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSlider>
#include <QSpinBox>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace quorvid::alarms {

namespace fs = std::filesystem;
using settings::LangKey;

namespace {

// The category for this dialog's warnings: a folder that is not a full path, and a test mail that
// could not be handed over.
const platform::LogCategory kLog{"alarms"};

// The panels of the seven actions share one place on the alarm-mode page.
constexpr QRect kPanelPlace{145, 20, 329, 387};

// Looks up the key in the current language table, turns it into display text, and converts it to a
// QString as UTF-8.
QString text(LangKey key)
{
    return QString::fromStdString(settings::ToDisplayText(settings::Lang(key)));
}

// Converts without trimming. Free text such as the subject, the body, user names and passwords is
// stored exactly as typed, blanks included.
std::string utf8(const QString& s)
{
    return s.toStdString();
}

// Drops leading and trailing blanks before converting. It is used for addresses, hosts and
// folders, where a stray blank would change the value or break the equality checks in
// SaveSettings.
std::string trimmed(const QLineEdit* edit)
{
    return edit->text().trimmed().toStdString();
}

// Folders are stored with their separator at the end, as every storage folder is.
std::string asFolder(std::string folder)
{
    // An empty text stays empty, so storeFolder still sees it as nothing typed. "/data/x" becomes
    // "/data/x/", and "/data/x/" is left unchanged.
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

// Creates a child owned by parent, so Qt deletes it with its parent. The child gets its object
// name and an absolute geometry. No layouts are used anywhere in the dialog, so every place is a
// fixed pixel value on the fixed-size dialog.
template <typename T> T* make(QWidget* parent, const char* name, int x, int y, int w, int h)
{
    auto* widget = new T(parent);
    widget->setObjectName(name);
    widget->setGeometry(x, y, w, h);
    return widget;
}

// The default label size of 90 by 20 suits the one-line captions beside the edits.
QLabel* label(QWidget* parent, const char* name, int x, int y, int w = 90, int h = 20)
{
    return make<QLabel>(parent, name, x, y, w, h);
}

// Line edits are 21 pixels high by default, the same height as the spin boxes beside them.
QLineEdit* edit(QWidget* parent, const char* name, int x, int y, int w, int h = 21)
{
    return make<QLineEdit>(parent, name, x, y, w, h);
}

// The range is set here at creation. QSpinBox::setValue clamps to this range, so a stored value
// outside it shows as the nearest bound.
QSpinBox* spin(QWidget* parent, const char* name, int x, int y, int w, int lowest, int highest)
{
    auto* box = make<QSpinBox>(parent, name, x, y, w, 21);
    box->setRange(lowest, highest);
    return box;
}

// One decimal with a step of 0.1. SaveSettings rounds to tenths as well, so the stored value
// matches what the box shows.
QDoubleSpinBox* realSpin(QWidget* parent, const char* name, int x, int y, int w, double lowest,
                         double highest)
{
    auto* box = make<QDoubleSpinBox>(parent, name, x, y, w, 21);
    box->setDecimals(1);
    box->setSingleStep(0.1);
    box->setRange(lowest, highest);
    return box;
}

// std::lround rounds halves away from zero: 2.5 gives 3, 2.4 gives 2, and -2.5 gives -3.
int rounded(double value)
{
    return static_cast<int>(std::lround(value));
}

} // namespace

// The timer is built from services_.clock, which reads the member after the move. That works only
// because services_ is declared before timerRefreshRatio.
TfrmMotionDetection::TfrmMotionDetection(settings::TGlobalVars& vars, MotionDetectionServices services,
                                         QWidget* parent)
    : QDialog(parent), vars_(vars), services_(std::move(services)),
      timerRefreshRatio(std::make_unique<platform::Timer>(services_.clock))
{
    setObjectName("frmMotionDetection");
    setWindowTitle("Motion Detection Setting");
    // The size is fixed because every control sits at an absolute place that would not follow a
    // resize.
    setFixedSize(666, 469);
    setModal(true);
    // The timer stays off until FormShow. It drives timerRefreshRatioTimer, which reads the motion
    // level, and FormClose turns it off again.
    timerRefreshRatio->SetEnabled(false);
    timerRefreshRatio->SetInterval(10);
    timerRefreshRatio->SetOnTimer([this] { timerRefreshRatioTimer(); });
    // buildControls must come first, because FormCreate and ApplyLanguage write to the widgets it
    // creates.
    buildControls();
    FormCreate();
    // Runs last, so the range and caption changes made in FormCreate do not already turn Apply on.
    connectChanges();
}

// A window that is still open when it is destroyed also gives the detector back.
TfrmMotionDetection::~TfrmMotionDetection()
{
    // A window destroyed while open (its owner going) still gives the detector back.
    if (open_)
        FormClose();
}

// ---- building ------------------------------------------------------------------------

void TfrmMotionDetection::buildControls()
{
    // The left tree chooses a page. Its two child nodes carry 1 and 2 in Qt::UserRole, and the top
    // node carries no data.
    RzTreeView = make<QTreeWidget>(this, "RzTreeView", 8, 8, 130, 420);
    RzTreeView->setHeaderHidden(true);
    // The top node has no Qt::UserRole data, so toInt gives 0 and the click handler ignores it.
    nodeAlarmSetting = new QTreeWidgetItem(RzTreeView, QStringList("Alarm Setting"));
    nodeSensitivity = new QTreeWidgetItem(nodeAlarmSetting, QStringList("sensitivity"));
    nodeAlarmMode = new QTreeWidgetItem(nodeAlarmSetting, QStringList("Alarm Mode"));
    nodeSensitivity->setData(0, Qt::UserRole, 1);
    nodeAlarmMode->setData(0, Qt::UserRole, 2);

    // Both pages share the same place. Only one is visible at a time, set by the tree and by
    // LoadSettings.
    grpAlarmSensitivitySetting = make<QWidget>(this, "grpAlarmSensitivitySetting", 146, 8, 512, 420);
    grpAlarmMode = make<QWidget>(this, "grpAlarmMode", 146, 8, 512, 420);
    buildSensitivityPage();
    buildAlarmModePage();

    btnHelp = make<QPushButton>(this, "btnHelp", 330, 436, 75, 25);
    btnCancel = make<QPushButton>(this, "btnCancel", 414, 436, 75, 25);
    btnApply = make<QPushButton>(this, "btnApply", 498, 436, 75, 25);
    // OK is the default button. The other three have auto-default turned off, so Enter triggers OK
    // even when another button has the focus.
    btnOK = make<QPushButton>(this, "btnOK", 582, 436, 75, 25);
    btnOK->setText("OK");
    btnOK->setDefault(true);
    btnCancel->setAutoDefault(false);
    btnApply->setAutoDefault(false);
    btnHelp->setAutoDefault(false);

    connect(RzTreeView, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        // Only the two child nodes choose a page; the top node keeps the one shown.
        const int index = item->data(0, Qt::UserRole).toInt();
        // Any value other than 1 or 2, such as the 0 of the top node, leaves the visible page as
        // it is.
        if (index != 1 && index != 2)
            return;
        grpAlarmSensitivitySetting->setVisible(index == 1);
        grpAlarmMode->setVisible(index == 2);
    });
    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    connect(btnApply, &QPushButton::clicked, this, [this] { btnApplyClick(); });
    // Cancel goes through reject and done, so FormClose runs and nothing is saved.
    connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(btnHelp, &QPushButton::clicked, this, [this] { btnHelpClick(); });
}

void TfrmMotionDetection::buildSensitivityPage()
{
    QWidget* page = grpAlarmSensitivitySetting;
    grpSensitivitySettings = make<QGroupBox>(page, "grpSensitivitySettings", 0, 0, 150, 420);
    // The meter runs from 0 to 1000, a per mille scale. The timer clamps every value into this
    // range.
    RzMeter = make<QProgressBar>(grpSensitivitySettings, "RzMeter", 40, 40, 30, 320);
    RzMeter->setOrientation(Qt::Vertical);
    RzMeter->setRange(0, 1000);
    RzMeter->setValue(0);
    RzMeter->setTextVisible(false);
    // A red strip 2 pixels high over the meter. placeMarker moves it to the alarm line's height or
    // hides it.
    ImagAlarmLine = make<QWidget>(grpSensitivitySettings, "ImagAlarmLine", 40, 360, 30, 2);
    ImagAlarmLine->setAutoFillBackground(true);
    QPalette red = ImagAlarmLine->palette();
    red.setColor(QPalette::Window, Qt::red);
    ImagAlarmLine->setPalette(red);
    lblMotionRati = label(grpSensitivitySettings, "lblMotionRati", 40, 370, 90);

    grpAlarmLine = make<QGroupBox>(page, "grpAlarmLine", 160, 0, 340, 90);
    // The alarm line uses the meter's 0 to 1000 scale, so placeMarker can map it straight onto the
    // meter's height.
    RxedtAlarmLine = spin(grpAlarmLine, "RxedtAlarmLine", 16, 40, 100, 0, 1000);
    RxedtAlarmLine->setToolTip("(0-1000)");

    grpSensitivity = make<QGroupBox>(page, "grpSensitivity", 160, 100, 340, 130);
    lblSensitivityHint = label(grpSensitivity, "lblSensitivityHint", 16, 24, 310, 40);
    lblSensitivityHint->setWordWrap(true);
    // A page step of 1 makes a click beside the handle move the slider by one. FormCreate narrows
    // the range to 1 to 9.
    trkSensitivityProccess = make<QSlider>(grpSensitivity, "trkSensitivityProccess", 16, 72, 300, 30);
    trkSensitivityProccess->setOrientation(Qt::Horizontal);
    trkSensitivityProccess->setSingleStep(1);
    trkSensitivityProccess->setPageStep(1);
    trkSensitivityProccess->setTickPosition(QSlider::TicksBelow);

    grpAlarmDelay = make<QGroupBox>(page, "grpAlarmDelay", 160, 240, 340, 90);
    // Takes values from 0 to 3600 with one decimal. SaveSettings rounds the value to tenths.
    RxEditDelay = realSpin(grpAlarmDelay, "RxEditDelay", 16, 40, 100, 0, 3600);
}

void TfrmMotionDetection::buildAlarmModePage()
{
    grpAlarmModeBox = make<QGroupBox>(grpAlarmMode, "grpAlarmModeBox", 0, 0, 512, 420);
    RztreeAlarmMode = make<QTreeWidget>(grpAlarmModeBox, "RztreeAlarmMode", 8, 20, 130, 390);
    RztreeAlarmMode->setHeaderHidden(true);
    // Makes one checkable top-level node per action. Qt::UserRole holds the node's index, which
    // maps a click back to an Action. The index, actionNodes_ and panels_ all rely on the Action
    // values running from 0 to ActionCount - 1 in this order.
    for (int i = 0; i < ActionCount; ++i) {
        auto* node = new QTreeWidgetItem(RztreeAlarmMode);
        node->setFlags(node->flags() | Qt::ItemIsUserCheckable);
        node->setCheckState(0, Qt::Unchecked);
        node->setData(0, Qt::UserRole, i);
        actionNodes_[static_cast<std::size_t>(i)] = node;
    }
    buildPanels(grpAlarmModeBox);
    connect(RztreeAlarmMode, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        // All action nodes are top-level, so a node without a parent is an action.
        if (!item->parent())
            ShowActionPanel(static_cast<Action>(item->data(0, Qt::UserRole).toInt()));
    });
    // itemChanged fires on check-state changes and also on text changes, which is why
    // ApplyLanguage blocks this tree's signals while it sets the captions.
    connect(RztreeAlarmMode, &QTreeWidget::itemChanged, this, [this] { enableApply(); });
}

void TfrmMotionDetection::buildPanels(QWidget* page)
{
    // Every panel is created at kPanelPlace and stored in panels_ under its action, so
    // ShowActionPanel can show one and hide the rest by index.
    auto panel = [&](const char* name, Action action) {
        auto* p = make<QWidget>(page, name, kPanelPlace.x(), kPanelPlace.y(), kPanelPlace.width(),
                                kPanelPlace.height());
        panels_[action] = p;
        return p;
    };

    // pictures
    grpPictureMode = panel("grpPictureMode", SavePicture);
    grpPictureSavePath = make<QGroupBox>(grpPictureMode, "grpPictureSavePath", 0, 0, 329, 90);
    editAlarmPictureSavePath = edit(grpPictureSavePath, "editAlarmPictureSavePath", 8, 24, 313);
    btnPictureBrowse = make<QPushButton>(grpPictureSavePath, "btnPictureBrowse", 8, 54, 100, 25);
    btnOpenPictureDirectory =
        make<QPushButton>(grpPictureSavePath, "btnOpenPictureDirectory", 116, 54, 130, 25);
    grpPictureSaveFormat = make<QGroupBox>(grpPictureMode, "grpPictureSaveFormat", 0, 100, 329, 60);
    // The two format buttons have their own parent group box, so they form an exclusive pair apart
    // from the save-mode buttons below.
    rbtnBMP = make<QRadioButton>(grpPictureSaveFormat, "rbtnBMP", 16, 26, 80, 20);
    rbtnJPG = make<QRadioButton>(grpPictureSaveFormat, "rbtnJPG", 120, 26, 80, 20);
    rbtnBMP->setText("BMP");
    rbtnJPG->setText("JPG");
    rbtnSaveEachPicture = make<QRadioButton>(grpPictureMode, "rbtnSaveEachPicture", 8, 176, 300, 20);
    rbtnAlternationSave = make<QRadioButton>(grpPictureMode, "rbtnAlternationSave", 8, 204, 160, 20);
    // The lowest value is kMinPictureIntervalSeconds. SaveSettings enforces the same minimum again
    // after rounding.
    RxEditAlternationSaveTime =
        realSpin(grpPictureMode, "RxEditAlternationSaveTime", 170, 204, 70, kMinPictureIntervalSeconds, 3600);
    lblSecondsSaveAPicture = label(grpPictureMode, "lblSecondsSaveAPicture", 246, 204, 80);

    // e-mail
    grpEmailMode = panel("grpEmailMode", SendMail);
    lblSendTo = label(grpEmailMode, "lblSendTo", 0, 0, 60);
    editReceiveAdress = edit(grpEmailMode, "editReceiveAdress", 64, 0, 265);
    lblCC = label(grpEmailMode, "lblCC", 0, 24, 60);
    editCC = edit(grpEmailMode, "editCC", 64, 24, 265);
    lblBCC = label(grpEmailMode, "lblBCC", 0, 48, 60);
    editBCC = edit(grpEmailMode, "editBCC", 64, 48, 265);
    lblSubject = label(grpEmailMode, "lblSubject", 0, 72, 60);
    editSubject = edit(grpEmailMode, "editSubject", 64, 72, 265);
    lblBody = label(grpEmailMode, "lblBody", 0, 96, 60);
    MemoBody = make<QPlainTextEdit>(grpEmailMode, "MemoBody", 64, 96, 265, 40);
    rbtnDefaultAccounts = make<QRadioButton>(grpEmailMode, "rbtnDefaultAccounts", 0, 140, 160, 20);
    rbtnCustomAccounts = make<QRadioButton>(grpEmailMode, "rbtnCustomAccounts", 164, 140, 160, 20);
    grpDefaultAccounts = make<QGroupBox>(grpEmailMode, "grpDefaultAccounts", 0, 162, 329, 150);
    lblOutLookSendMailHint = label(grpDefaultAccounts, "lblOutLookSendMailHint", 8, 20, 313, 120);
    lblOutLookSendMailHint->setWordWrap(true);
    grpCustomAccounts = make<QGroupBox>(grpEmailMode, "grpCustomAccounts", 0, 162, 329, 150);
    lblMailSMTP = label(grpCustomAccounts, "lblMailSMTP", 8, 18, 100);
    editMailSMTP = edit(grpCustomAccounts, "editMailSMTP", 112, 18, 112);
    lblPort = label(grpCustomAccounts, "lblPort", 228, 18, 30);
    // Wide enough for the highest port beside the arrows.
    RxeditPort = spin(grpCustomAccounts, "RxeditPort", 260, 18, 64, 1, 65535);
    lblSendPersonAddress = label(grpCustomAccounts, "lblSendPersonAddress", 8, 44, 100);
    editSendPersonAdress = edit(grpCustomAccounts, "editSendPersonAdress", 112, 44, 212);
    lblAccounts = label(grpCustomAccounts, "lblAccounts", 8, 70, 100);
    editUserName = edit(grpCustomAccounts, "editUserName", 112, 70, 212);
    lblPassword = label(grpCustomAccounts, "lblPassword", 8, 96, 100);
    editPassWord = edit(grpCustomAccounts, "editPassWord", 112, 96, 212);
    editPassWord->setEchoMode(QLineEdit::Password);
    ckSMTPServerIdentityValidate =
        make<QCheckBox>(grpCustomAccounts, "ckSMTPServerIdentityValidate", 8, 122, 313, 20);
    lblMailSendAlternation = label(grpEmailMode, "lblMailSendAlternation", 0, 318, 160);
    // The lowest value is kMinMailIntervalSeconds, and SaveSettings applies it again with
    // std::max.
    RxeditEmaiSendDely =
        spin(grpEmailMode, "RxeditEmaiSendDely", 162, 318, 66, kMinMailIntervalSeconds, 86400);
    lblSendPictureNumOnce = label(grpEmailMode, "lblSendPictureNumOnce", 0, 342, 160);
    // The box is limited to kMinMailPictureCount through kMaxMailPictureCount. SaveSettings also
    // passes the value through ClampMailPictureCount.
    RxeditEmaiSendPictureNum = spin(grpEmailMode, "RxeditEmaiSendPictureNum", 162, 342, 66,
                                    kMinMailPictureCount, kMaxMailPictureCount);
    rbtnOnlyHint = make<QRadioButton>(grpEmailMode, "rbtnOnlyHint", 0, 366, 130, 20);
    rbtnSendPicture = make<QRadioButton>(grpEmailMode, "rbtnSendPicture", 132, 366, 130, 20);
    btnTestMail = make<QPushButton>(grpEmailMode, "btnTestMail", 234, 340, 95, 25);
    // Two choices on one panel: the account kind and what a mail carries.
    auto* accounts = new QButtonGroup(grpEmailMode);
    // All four radio buttons share grpEmailMode as their parent, and Qt's auto-exclusion groups
    // buttons by parent. Without these two groups, all four would form one exclusive set instead
    // of two separate pairs.
    accounts->addButton(rbtnDefaultAccounts);
    accounts->addButton(rbtnCustomAccounts);
    auto* content = new QButtonGroup(grpEmailMode);
    content->addButton(rbtnOnlyHint);
    content->addButton(rbtnSendPicture);

    // sound
    grpPlaySoundMode = panel("grpPlaySoundMode", PlaySound);
    grpSelectSound = make<QGroupBox>(grpPlaySoundMode, "grpSelectSound", 0, 0, 329, 90);
    editSoundFullFileName = edit(grpSelectSound, "editSoundFullFileName", 8, 24, 280);
    btnSelectSound = make<QPushButton>(grpSelectSound, "btnSelectSound", 292, 24, 30, 21);
    // The button is only 30 pixels wide, so it holds just the ellipsis.
    btnSelectSound->setText("...");
    btnTestSound = make<QPushButton>(grpSelectSound, "btnTestSound", 8, 54, 100, 25);

    // program
    grpRunProgramMode = panel("grpRunProgramMode", RunProgram);
    grpSelectProgram = make<QGroupBox>(grpRunProgramMode, "grpSelectProgram", 0, 0, 329, 150);
    editProgramFullFileName = edit(grpSelectProgram, "editProgramFullFileName", 8, 24, 230);
    btnSelectProgram = make<QPushButton>(grpSelectProgram, "btnSelectProgram", 242, 24, 80, 21);
    lblRunParameter = label(grpSelectProgram, "lblRunParameter", 8, 54, 200);
    editRunParameter = edit(grpSelectProgram, "editRunParameter", 8, 76, 313);
    ckRunOnce = make<QCheckBox>(grpSelectProgram, "ckRunOnce", 8, 106, 200, 20);

    // video
    grpRecordVideoMode = panel("grpRecordVideoMode", RecordVideo);
    grpVideoSavePath = make<QGroupBox>(grpRecordVideoMode, "grpVideoSavePath", 0, 0, 329, 90);
    editVideoSavePath = edit(grpVideoSavePath, "editVideoSavePath", 8, 24, 313);
    btnVideoBrowse = make<QPushButton>(grpVideoSavePath, "btnVideoBrowse", 8, 54, 100, 25);
    btnOpenVideoDirectory = make<QPushButton>(grpVideoSavePath, "btnOpenVideoDirectory", 116, 54, 130, 25);
    // These two radio buttons share the panel as their parent and form its only exclusive pair.
    rbtnMonitoringBeganRecording =
        make<QRadioButton>(grpRecordVideoMode, "rbtnMonitoringBeganRecording", 8, 100, 313, 20);
    rbtnWarningLineStartRecording =
        make<QRadioButton>(grpRecordVideoMode, "rbtnWarningLineStartRecording", 8, 124, 313, 20);
    // The check box's text and its seconds take two lines: together they
    // are wider than the panel.
    ckNoMotionStopRecording = make<QCheckBox>(grpRecordVideoMode, "ckNoMotionStopRecording", 8, 152, 313, 20);
    RxeditStopDelayTime =
        spin(grpRecordVideoMode, "RxeditStopDelayTime", 28, 176, 70, kMinStopDelaySeconds, 86400);
    lblSecond = label(grpRecordVideoMode, "lblSecond", 102, 176, 219);
    grpDiskInfo = make<QGroupBox>(grpRecordVideoMode, "grpDiskInfo", 0, 208, 329, 110);
    lblDeskinfoShow = label(grpDiskInfo, "lblDeskinfoShow", 8, 22, 313, 20);
    // Takes values from 100 to 10000, in megabytes as the suffix shows.
    editFreeSpaceMinValue = spin(grpDiskInfo, "editFreeSpaceMinValue", 8, 48, 90, 100, 10000);
    editFreeSpaceMinValue->setSuffix(" MB");
    rbtnStopWhenDiskFull = make<QRadioButton>(grpDiskInfo, "rbtnStopWhenDiskFull", 8, 78, 300, 20);
    // This button is alone in grpDiskInfo. An auto-exclusive radio button cannot be unchecked by
    // clicking it, so turning off auto-exclusion lets it toggle on and off like a check box.
    rbtnStopWhenDiskFull->setAutoExclusive(false);

    // FTP
    grpFTPMode = panel("grpFTPMode", FTPUpload);
    grpFTPSetting = make<QGroupBox>(grpFTPMode, "grpFTPSetting", 0, 0, 329, 220);
    lblHostAddress = label(grpFTPSetting, "lblHostAddress", 8, 20, 90);
    editHostAddress = edit(grpFTPSetting, "editHostAddress", 100, 20, 124);
    lblFTPPort = label(grpFTPSetting, "lblFTPPort", 228, 20, 30);
    RxeditFTPPort = spin(grpFTPSetting, "RxeditFTPPort", 260, 20, 64, 1, 65535);
    lblFTPAccountName = label(grpFTPSetting, "lblFTPAccountName", 8, 46, 90);
    editAccountName = edit(grpFTPSetting, "editAccountName", 100, 46, 224);
    lblFTPPassWord = label(grpFTPSetting, "lblFTPPassWord", 8, 72, 90);
    editFTPPassword = edit(grpFTPSetting, "editFTPPassword", 100, 72, 224);
    editFTPPassword->setEchoMode(QLineEdit::Password);
    lblFolder = label(grpFTPSetting, "lblFolder", 8, 98, 90);
    editFolder = edit(grpFTPSetting, "editFolder", 100, 98, 224);
    ckFTPActiveMode = make<QCheckBox>(grpFTPSetting, "ckFTPActiveMode", 8, 128, 313, 20);
    ckFTPExplicitTLS = make<QCheckBox>(grpFTPSetting, "ckFTPExplicitTLS", 8, 152, 313, 20);
    rbtnContinuedUpload = make<QRadioButton>(grpFTPMode, "rbtnContinuedUpload", 8, 230, 300, 20);
    rbtnIntervalUpload = make<QRadioButton>(grpFTPMode, "rbtnIntervalUpload", 8, 254, 150, 20);
    RxeditFTPIntervalUploadTime = spin(grpFTPMode, "RxeditFTPIntervalUploadTime", 160, 254, 70, 1, 3600);
    lblUploadTime = label(grpFTPMode, "lblUploadTime", 234, 254, 90);
    rbtnOnlyUploadPicture = make<QRadioButton>(grpFTPMode, "rbtnOnlyUploadPicture", 8, 282, 300, 20);
    // This button shares grpFTPMode with the two upload-mode buttons. Turning off auto-exclusion
    // keeps it out of their pair and lets it toggle on its own.
    rbtnOnlyUploadPicture->setAutoExclusive(false);

    // log
    grpLogMode = panel("grpLogMode", WriteLog);
    grpLogPath = make<QGroupBox>(grpLogMode, "grpLogPath", 0, 0, 329, 90);
    editLogPath = edit(grpLogPath, "editLogPath", 8, 24, 313);
    // The field shows LogFolder + LogFileName and cannot be edited. The open button opens the
    // folder that contains the file.
    editLogPath->setReadOnly(true);
    btnOpenLogDirectory = make<QPushButton>(grpLogPath, "btnOpenLogDirectory", 8, 54, 130, 25);
    ckSendLogToMail = make<QCheckBox>(grpLogMode, "ckSendLogToMail", 8, 100, 300, 20);

    connect(btnPictureBrowse, &QPushButton::clicked, this, [this] { btnPictureBrowseClick(); });
    connect(btnVideoBrowse, &QPushButton::clicked, this, [this] { btnVideoBrowseClick(); });
    connect(btnOpenPictureDirectory, &QPushButton::clicked, this, [this] { btnOpenPictureDirectoryClick(); });
    connect(btnOpenVideoDirectory, &QPushButton::clicked, this, [this] { btnOpenVideoDirectoryClick(); });
    connect(btnOpenLogDirectory, &QPushButton::clicked, this, [this] { btnOpenLogDirectoryClick(); });
    connect(btnSelectSound, &QPushButton::clicked, this, [this] { btnSelectSoundClick(); });
    connect(btnTestSound, &QPushButton::clicked, this, [this] { btnTestSoundClick(); });
    connect(btnSelectProgram, &QPushButton::clicked, this, [this] { btnSelectProgramClick(); });
    connect(btnTestMail, &QPushButton::clicked, this, [this] { btnTestMailClick(); });
    // The account buttons are exclusive, so toggling either one also toggles rbtnDefaultAccounts.
    // This one connection covers both.
    connect(rbtnDefaultAccounts, &QRadioButton::toggled, this, [this] { showMailAccountGroup(); });
}

void TfrmMotionDetection::connectChanges()
{
    // findChildren searches recursively, so it also finds the line edits inside the spin boxes.
    // That only calls enableApply one extra time, which does no harm.
    for (auto* e : findChildren<QLineEdit*>())
        connect(e, &QLineEdit::textChanged, this, [this] { enableApply(); });
    for (auto* s : findChildren<QSpinBox*>())
        connect(s, &QSpinBox::valueChanged, this, [this] { enableApply(); });
    for (auto* s : findChildren<QDoubleSpinBox*>())
        connect(s, &QDoubleSpinBox::valueChanged, this, [this] { enableApply(); });
    // Only checkable buttons, the radio buttons and check boxes, carry settings. The push buttons
    // are skipped.
    for (auto* b : findChildren<QAbstractButton*>()) {
        if (b->isCheckable())
            connect(b, &QAbstractButton::toggled, this, [this] { enableApply(); });
    }
    connect(MemoBody, &QPlainTextEdit::textChanged, this, [this] { enableApply(); });
    // The slider both marks a change and pushes the sensitivity to the detector straight away, so
    // the meter reacts live. If nothing is saved, FormClose puts back vars_.Sensitivity.
    connect(trkSensitivityProccess, &QSlider::valueChanged, this, [this](int value) {
        enableApply();
        if (services_.detector)
            services_.detector->MotionDetector_SetGlobalSensitivity(value);
    });
    // placeMarker calls enableApply itself, so this connection needs nothing more.
    connect(RxedtAlarmLine, &QSpinBox::valueChanged, this, [this](int value) { placeMarker(value); });
}

void TfrmMotionDetection::FormCreate()
{
    // Repeats the ranges given at creation, so the limits stay here even if the building code
    // changes.
    RxedtAlarmLine->setRange(0, 1000);
    RzMeter->setRange(0, 1000);
    trkSensitivityProccess->setRange(1, 9);
    RxEditDelay->setRange(0, 3600);
    editFreeSpaceMinValue->setRange(100, 10000);
    // An empty browsedBase_ means no base was chosen with Browse. While it is empty, SaveSettings
    // never moves the storage root.
    browsedBase_.clear();
    ApplyLanguage();
}

void TfrmMotionDetection::ApplyLanguage()
{
    nodeAlarmSetting->setText(0, text(LangKey::IDS_MOTIONDETECTION_RzTree_AlarmSetting));
    nodeSensitivity->setText(0, text(LangKey::IDS_MOTIONDETECTION_RzTree_sensitivity));
    nodeAlarmMode->setText(0, text(LangKey::IDS_MOTIONDETECTION_RzTree_AlarmMode));
    // Indexed by Action, so the keys must follow the enum order: SavePicture, SendMail, PlaySound,
    // RunProgram, RecordVideo, FTPUpload, WriteLog.
    const LangKey actionKeys[ActionCount] = {
        LangKey::IDS_MOTIONDETECTION_Rztree_SavePicture, LangKey::IDS_MOTIONDETECTION_Rztree_SendEmail,
        LangKey::IDS_MOTIONDETECTION_Rztree_playSound,   LangKey::IDS_MOTIONDETECTION_Rztree_RunProgram,
        LangKey::IDS_MOTIONDETECTION_Rztree_RecordVideo, LangKey::IDS_MOTIONDETECTION_Rztree_FTPUpload,
        LangKey::IDS_MOTIONDETECTION_Rztree_WriteLog,
    };
    {
        const QSignalBlocker quiet(RztreeAlarmMode); // a caption is no change of the settings
        for (int i = 0; i < ActionCount; ++i)
            actionNodes_[static_cast<std::size_t>(i)]->setText(0, text(actionKeys[i]));
    }

    const std::pair<QGroupBox*, LangKey> groups[] = {
        {grpSensitivitySettings, LangKey::IDS_MOTIONDETECTION_Sensitivity_grp_SensitivitySettings},
        {grpAlarmLine, LangKey::IDS_MOTIONDETECTION_Sensitivity_grp_AlarmLine},
        {grpSensitivity, LangKey::IDS_MOTIONDETECTION_Sensitivity_grp_Sensitivity},
        {grpAlarmDelay, LangKey::IDS_MOTIONDETECTION_Sensitivity_grp_AlarmDelay},
        {grpAlarmModeBox, LangKey::IDS_MOTIONDETECTION_AlarmMode_grp_AlarmMode},
        {grpPictureSaveFormat, LangKey::IDS_MOTIONDETECTION_grp_PictureSaveFormat},
        {grpPictureSavePath, LangKey::IDS_MOTIONDETECTION_grp_PictureSavePath},
        {grpCustomAccounts, LangKey::IDS_MOTIONDETECTION_grp_CustomAccounts},
        {grpSelectSound, LangKey::IDS_MOTIONDETECTION_grp_SelectSound},
        {grpSelectProgram, LangKey::IDS_MOTIONDETECTION_grp_SelectProgram},
        {grpDiskInfo, LangKey::IDS_MOTIONDETECTION_grp_DiskInfo},
        {grpVideoSavePath, LangKey::IDS_MOTIONDETECTION_grp_VideoSavePath},
        {grpFTPSetting, LangKey::IDS_MOTIONDETECTION_grp_FTPSetting},
        {grpLogPath, LangKey::IDS_MOTIONDETECTION_grp_LogPath},
    };
    // Sets the group titles in the current language. A LanguageChange can call this again at any
    // time.
    for (const auto& [group, key] : groups)
        group->setTitle(text(key));

    const std::pair<QLabel*, LangKey> labels[] = {
        {lblSensitivityHint, LangKey::IDS_MOTIONDETECTION_Sensitivity_lbl_SensitivityHint},
        {lblSecondsSaveAPicture, LangKey::IDS_MOTIONDETECTION_lbl_SecondsSaveAPicture},
        {lblSendTo, LangKey::IDS_MOTIONDETECTION_lbl_SendTo},
        {lblCC, LangKey::IDS_MOTIONDETECTION_lbl_CC},
        {lblBCC, LangKey::IDS_MOTIONDETECTION_lbl_BCC},
        {lblSubject, LangKey::IDS_MOTIONDETECTION_lbl_Subject},
        {lblBody, LangKey::IDS_MOTIONDETECTION_lbl_Body},
        {lblMailSMTP, LangKey::IDS_MOTIONDETECTION_lbl_MailSMTP},
        {lblPort, LangKey::IDS_MOTIONDETECTION_lbl_Port},
        {lblSendPersonAddress, LangKey::IDS_MOTIONDETECTION_SendPersonAddress},
        {lblAccounts, LangKey::IDS_MOTIONDETECTION_lbl_Accounts},
        {lblPassword, LangKey::IDS_MOTIONDETECTION_lbl_Password},
        {lblMailSendAlternation, LangKey::IDS_MOTIONDETECTION_lbl_MailSendAlternation},
        {lblSendPictureNumOnce, LangKey::IDS_MOTIONDETECTION_lbl_SendPictureNumOnce},
        {lblOutLookSendMailHint, LangKey::IDS_MOTIONDETECTION_lbl_OutLookSendMailHint},
        {lblRunParameter, LangKey::IDS_MOTIONDETECTION_lbl_RunParameter},
        {lblSecond, LangKey::IDS_MOTIONDETECTION_lbl_Second},
        {lblHostAddress, LangKey::IDS_MOTIONDETECTION_lbl_HostAddress},
        {lblFTPPort, LangKey::IDS_MOTIONDETECTION_lbl_FTPPort},
        {lblFTPAccountName, LangKey::IDS_MOTIONDETECTION_lbl_FTPAccountName},
        {lblFTPPassWord, LangKey::IDS_MOTIONDETECTION_lbl_FTPPassWord},
        {lblFolder, LangKey::IDS_MOTIONDETECTION_lbl_Folder},
        {lblUploadTime, LangKey::IDS_MOTIONDETECTION_lbl_UploadTime},
    };
    for (const auto& [l, key] : labels)
        l->setText(text(key));

    // Both Browse buttons share one key, and all three OpenDirectory buttons share another.
    const std::pair<QAbstractButton*, LangKey> buttons[] = {
        {rbtnSaveEachPicture, LangKey::IDS_MOTIONDETECTION_rbtn_SaveEachPicture},
        {rbtnAlternationSave, LangKey::IDS_MOTIONDETECTION_rbtn_AlternationSave},
        {btnPictureBrowse, LangKey::IDS_MOTIONDETECTION_btn_Browse},
        {btnVideoBrowse, LangKey::IDS_MOTIONDETECTION_btn_Browse},
        {btnOpenPictureDirectory, LangKey::IDS_MOTIONDETECTION_btn_OpenDirectory},
        {btnOpenVideoDirectory, LangKey::IDS_MOTIONDETECTION_btn_OpenDirectory},
        {btnOpenLogDirectory, LangKey::IDS_MOTIONDETECTION_btn_OpenDirectory},
        {rbtnDefaultAccounts, LangKey::IDS_MOTIONDETECTION_rbtn_DefaultAccounts},
        {rbtnCustomAccounts, LangKey::IDS_MOTIONDETECTION_rbtn_CustomAccounts},
        {ckSMTPServerIdentityValidate, LangKey::IDS_MOTIONDETECTION_ck_SMTPServerIdentityValidate},
        {rbtnSendPicture, LangKey::IDS_MOTIONDETECTION_rbtn_SendPicture},
        {rbtnOnlyHint, LangKey::IDS_MOTIONDETECTION_rbtn_OnlyHint},
        {btnTestMail, LangKey::IDS_MOTIONDETECTION_btn_TestMail},
        {btnTestSound, LangKey::IDS_MOTIONDETECTION_btn_TestSound},
        {ckRunOnce, LangKey::IDS_MOTIONDETECTION_ck_RunOnce},
        {btnSelectProgram, LangKey::IDS_MOTIONDETECTION_btn_SelectProgram},
        {rbtnMonitoringBeganRecording, LangKey::IDS_MOTIONDETECTION_rbtn_MonitoringBeganRecording},
        {rbtnWarningLineStartRecording, LangKey::IDS_MOTIONDETECTION_rbtn_WarningLineStartRecording},
        {ckNoMotionStopRecording, LangKey::IDS_MOTIONDETECTION_ck_NoMotionStopRecording},
        {rbtnContinuedUpload, LangKey::IDS_MOTIONDETECTION_rbtn_ContinuedUpload},
        {rbtnIntervalUpload, LangKey::IDS_MOTIONDETECTION_rbtn_IntervalUpload},
        {rbtnOnlyUploadPicture, LangKey::IDS_MOTIONDETECTION_rbtn_OnlyUploadPicture},
        {ckSendLogToMail, LangKey::IDS_MOTIONDETECTION_ck_SendLogToMail},
        {ckFTPActiveMode, LangKey::IDS_MOTIONDETECTION_ck_FTPActiveMode},
        {ckFTPExplicitTLS, LangKey::IDS_MOTIONDETECTION_ck_FTPExplicitTLS},
        {btnApply, LangKey::IDS_SETTING_BUTTON_APPLY},
        {btnCancel, LangKey::IDS_SETTING_BUTTON_CANCEL},
        {btnHelp, LangKey::IDS_MAIN_BUTTON_HELP},
    };
    for (const auto& [b, key] : buttons)
        b->setText(text(key));
    // The stop-recording choice of the disk group carries the same words as
    // the no-motion one's action.
    rbtnStopWhenDiskFull->setText(text(LangKey::IDS_MOTIONDETECTION_ck_NoMotionStopRecording));
}

// ---- loading and saving ----------------------------------------------------------------

void TfrmMotionDetection::LoadSettings()
{
    // Every load opens on the sensitivity page with the picture panel chosen, whatever the user
    // saw last time.
    RzTreeView->expandAll();
    RztreeAlarmMode->expandAll();
    RzTreeView->setCurrentItem(nodeSensitivity);
    grpAlarmSensitivitySetting->setVisible(true);
    grpAlarmMode->setVisible(false);
    ShowActionPanel(SavePicture);

    // Listed in Action order, so each index matches its tree node.
    const bool actions[ActionCount] = {vars_.AlarmSavePicture, vars_.AlarmSendMail,    vars_.AlarmPlaySound,
                                       vars_.AlarmRunProgram,  vars_.AlarmRecordVideo, vars_.AlarmFTPUpload,
                                       vars_.AlarmWriteLog};
    // Each check-state change emits itemChanged and turns Apply on. The final setEnabled(false) in
    // LoadSettings undoes all of these.
    for (int i = 0; i < ActionCount; ++i)
        SetActionChecked(static_cast<Action>(i), actions[i]);

    // valueChanged fires only when the value actually changes, so placeMarker is also called
    // directly below. That places the marker even when the value is the same as before.
    RxedtAlarmLine->setValue(vars_.AlarmLine);
    {
        // Loading is no live change: the detector keeps the stored sensitivity.
        const QSignalBlocker quiet(trkSensitivityProccess);
        trkSensitivityProccess->setValue(vars_.Sensitivity);
    }
    // The box clamps the stored delay to 0 through 3600 and shows it with one decimal.
    RxEditDelay->setValue(static_cast<double>(vars_.AlarmDelay));
    placeMarker(RxedtAlarmLine->value());

    editAlarmPictureSavePath->setText(QString::fromStdString(vars_.AlarmPictureFolder));
    (vars_.AlarmPictureFormat == settings::pfJPG ? rbtnJPG : rbtnBMP)->setChecked(true);
    (vars_.SaveEachPicture ? rbtnSaveEachPicture : rbtnAlternationSave)->setChecked(true);
    // A stored interval below the box's minimum shows as kMinPictureIntervalSeconds.
    RxEditAlternationSaveTime->setValue(static_cast<double>(vars_.PictureInterval));

    // A local copy of the mail settings. SaveSettings takes a fresh snapshot and writes it back
    // with SetMail.
    const settings::MailInfo mail = vars_.MailSnapshot();
    editReceiveAdress->setText(QString::fromStdString(mail.SendToAddress));
    editCC->setText(QString::fromStdString(mail.CCAddress));
    editBCC->setText(QString::fromStdString(mail.BccAddress));
    editSubject->setText(QString::fromStdString(mail.Subject));
    MemoBody->setPlainText(QString::fromStdString(mail.Body));
    (vars_.UseDefaultMailClient ? rbtnDefaultAccounts : rbtnCustomAccounts)->setChecked(true);
    editMailSMTP->setText(QString::fromStdString(mail.SMTPHost));
    RxeditPort->setValue(mail.SMTPPort);
    editSendPersonAdress->setText(QString::fromStdString(mail.SendFromAddress));
    editUserName->setText(QString::fromStdString(mail.UserName));
    editPassWord->setText(QString::fromStdString(mail.Password));
    ckSMTPServerIdentityValidate->setChecked(mail.SMTPAuthentication);
    RxeditEmaiSendDely->setValue(vars_.MailInterval);
    RxeditEmaiSendPictureNum->setValue(vars_.MailPictureCount);
    (vars_.MailWithPictures ? rbtnSendPicture : rbtnOnlyHint)->setChecked(true);
    // setChecked emits toggled only when the state changes. This direct call makes sure the right
    // account group is visible either way.
    showMailAccountGroup();

    editSoundFullFileName->setText(QString::fromStdString(vars_.SoundFile));
    editProgramFullFileName->setText(QString::fromStdString(vars_.ProgramFile));
    editRunParameter->setText(QString::fromStdString(vars_.ProgramParameters));
    ckRunOnce->setChecked(vars_.RunOnce);

    editVideoSavePath->setText(QString::fromStdString(vars_.AlarmVideoFolder));
    (vars_.RecordOnAnyMotion ? rbtnMonitoringBeganRecording : rbtnWarningLineStartRecording)
        ->setChecked(true);
    ckNoMotionStopRecording->setChecked(vars_.StopOnNoMotion);
    // The box raises a stored delay below kMinStopDelaySeconds to that minimum.
    RxeditStopDelayTime->setValue(vars_.StopDelay);
    editFreeSpaceMinValue->setValue(vars_.MinFreeSpace);
    rbtnStopWhenDiskFull->setChecked(vars_.StopWhenDiskFull);

    const settings::FTPInfo ftp = vars_.FTPSnapshot();
    editHostAddress->setText(QString::fromStdString(ftp.HostAddress));
    RxeditFTPPort->setValue(ftp.Port);
    editAccountName->setText(QString::fromStdString(ftp.UserName));
    editFTPPassword->setText(QString::fromStdString(ftp.Password));
    editFolder->setText(QString::fromStdString(ftp.Folder));
    ckFTPActiveMode->setChecked(ftp.ActiveMode);
    ckFTPExplicitTLS->setChecked(ftp.ExplicitTLS);
    (vars_.ContinuousUpload ? rbtnContinuedUpload : rbtnIntervalUpload)->setChecked(true);
    // The stored interval is a floating value while the box holds whole seconds, so it is rounded.
    // For example, 2.5 becomes 3.
    RxeditFTPIntervalUploadTime->setValue(rounded(static_cast<double>(vars_.UploadInterval)));
    rbtnOnlyUploadPicture->setChecked(vars_.UploadPicturesOnly);

    // The field shows the full file path. btnOpenLogDirectoryClick opens its parent folder.
    editLogPath->setText(QString::fromStdString(vars_.LogFolder + vars_.LogFileName));
    ckSendLogToMail->setChecked(vars_.SendLog);

    // A negative result from freeSpaceMB means the measurement failed. In that case, and when the
    // service is missing, the value from vars_.FreeSpaceMB is shown instead.
    const std::int64_t free =
        services_.freeSpaceMB ? services_.freeSpaceMB(vars_.AlarmVideoFolder) : vars_.FreeSpaceMB;
    showFreeSpace(vars_.AlarmVideoFolder, free >= 0 ? free : vars_.FreeSpaceMB);
    // Filling the controls emitted change signals. Turning Apply off here leaves it off until the
    // user really edits something.
    btnApply->setEnabled(false);
}

// stored is both input and output. An empty field clears it and counts as valid. A list that
// parses into at least one address replaces it in normalised form. Anything else, including a list
// that parses with no addresses, leaves stored untouched, shows a message, puts the focus on the
// field and returns false.
bool TfrmMotionDetection::checkAddressList(QLineEdit* field, std::string& stored)
{
    const std::string typed = trimmed(field);
    if (typed.empty()) {
        stored.clear(); // an emptied field means no such recipients any more
        return true;
    }
    const platform::AddressListResult parsed = platform::parseAddressList(typed);
    if (parsed.ok && !parsed.addresses.empty()) {
        stored = platform::normalisedAddressList(parsed.addresses);
        return true;
    }
    if (services_.message)
        services_.message(this, QString::fromStdString(typed) + " " +
                                    text(LangKey::IDS_MOTIONDETECTION_MSGBOX_MAILFORMATERROR));
    field->setFocus();
    return false;
}

void TfrmMotionDetection::rejectMailAction()
{
    // Turns off both the stored flag and the tree node, so a bad address switches mail off instead
    // of storing an address that cannot be sent to.
    vars_.AlarmSendMail = false;
    SetActionChecked(SendMail, false);
}

void TfrmMotionDetection::SaveSettings()
{
    // 1. The alarm line, sensitivity and delay.
    vars_.AlarmLine = RxedtAlarmLine->value();
    vars_.Sensitivity = trkSensitivityProccess->value();
    // Rounds to tenths. For example, 2.34 becomes 23.4, rounds to 23, and gives 2.3.
    vars_.AlarmDelay = std::round(RxEditDelay->value() * 10.0) / 10.0L;

    // 2. The actions.
    vars_.AlarmSavePicture = ActionChecked(SavePicture);
    // Read from the tree before step 5, which may clear it again if an address fails its check.
    vars_.AlarmSendMail = ActionChecked(SendMail);
    vars_.AlarmPlaySound = ActionChecked(PlaySound);
    vars_.AlarmRunProgram = ActionChecked(RunProgram);
    vars_.AlarmRecordVideo = ActionChecked(RecordVideo);
    vars_.AlarmFTPUpload = ActionChecked(FTPUpload);
    vars_.AlarmWriteLog = ActionChecked(WriteLog);

    // 3. The folders. Only a base chosen with Browse moves the storage root
    // (to base + "Quorvid/"); a typed folder is stored as typed and the root
    // stays where it is.
    const std::string pictureFolder = asFolder(trimmed(editAlarmPictureSavePath));
    const std::string videoFolder = asFolder(trimmed(editVideoSavePath));
    if (!browsedBase_.empty() && services_.changeStorageRoot) {
        // For example, with browsedBase_ "/media/usb/", the picture field counts only if it reads
        // exactly "/media/usb/Quorvid/AlarmImags/". The root then moves only if that folder
        // differs from the stored one.
        const bool pictureFromBase = pictureFolder == browsedBase_ + "Quorvid/AlarmImags/";
        const bool videoFromBase = videoFolder == browsedBase_ + "Quorvid/AlarmVideos/";
        if ((pictureFromBase && pictureFolder != vars_.AlarmPictureFolder) ||
            (videoFromBase && videoFolder != vars_.AlarmVideoFolder))
            services_.changeStorageRoot(browsedBase_);
    }
    // A folder that is not a full path would land wherever the program was
    // started from: the stored one stays.
    const auto storeFolder = [this](const std::string& typed, QLineEdit* edit, std::string& stored) {
        // An empty field, or one equal to the stored folder, leaves the stored value as it is.
        if (typed.empty() || typed == stored)
            return;
        // A full path here is one that starts with '/'.
        if (typed.front() != '/') {
            platform::logWarning(kLog,
                                 "the alarm folder " + typed + " is not a full path; it was not stored");
            if (services_.message)
                services_.message(this, QString::fromStdString(settings::ToDisplayText(settings::FormatText(
                                            LangKey::IDS_MOTIONDETECTION_MSGBOX_NOTFULLPATH, {typed}))));
            // Puts the stored folder back into the field, so the window shows what is actually
            // kept.
            edit->setText(QString::fromStdString(stored));
            return;
        }
        stored = typed;
    };
    storeFolder(pictureFolder, editAlarmPictureSavePath, vars_.AlarmPictureFolder);
    storeFolder(videoFolder, editVideoSavePath, vars_.AlarmVideoFolder);
    // Runs whether or not a folder changed, so the day folders always follow the stored folders.
    settings::RefreshAlarmDayFolders(vars_);

    // 4. Pictures.
    vars_.SaveEachPicture = rbtnSaveEachPicture->isChecked();
    // Rounds to tenths and then enforces the minimum. For example, 0.04 rounds to 0.0 and is
    // raised to kMinPictureIntervalSeconds.
    vars_.PictureInterval = std::max<long double>(
        std::round(RxEditAlternationSaveTime->value() * 10.0) / 10.0L, kMinPictureIntervalSeconds);
    vars_.AlarmPictureFormat = rbtnJPG->isChecked() ? settings::pfJPG : settings::pfBMP;

    // 5. The recipients, checked by the one address-list reader, only while
    // mail is on; stored in their normal form.
    settings::MailInfo mail = vars_.MailSnapshot();
    if (vars_.AlarmSendMail) {
        std::string to = mail.SendToAddress;
        // A bad To list switches mail off and keeps the old To address. The CC and BCC checks
        // still run afterwards, so several messages can appear in a row.
        if (checkAddressList(editReceiveAdress, to))
            mail.SendToAddress = to;
        else
            rejectMailAction();
        std::string cc = mail.CCAddress;
        // Unlike To, a bad CC or BCC list is dropped and stored empty, and mail stays on.
        mail.CCAddress = checkAddressList(editCC, cc) ? cc : std::string();
        std::string bcc = mail.BccAddress;
        mail.BccAddress = checkAddressList(editBCC, bcc) ? bcc : std::string();
    }

    // 6. The message and the mail server.
    mail.Subject = utf8(editSubject->text());
    mail.Body = utf8(MemoBody->toPlainText());
    vars_.UseDefaultMailClient = rbtnDefaultAccounts->isChecked();
    // Both flags come from one exclusive pair, so at most one of them is set.
    vars_.UseCustomSMTP = rbtnCustomAccounts->isChecked();
    mail.SMTPHost = trimmed(editMailSMTP);
    mail.SMTPPort = RxeditPort->value();

    // 7. The sender of custom accounts: one address, required.
    if (vars_.AlarmSendMail && vars_.UseCustomSMTP) {
        const std::string sender = trimmed(editSendPersonAdress);
        const platform::AddressListResult parsed = platform::parseAddressList(sender);
        if (parsed.ok && parsed.addresses.size() == 1) {
            mail.SendFromAddress = platform::normalisedAddressList(parsed.addresses);
        } else {
            if (services_.message)
                services_.message(this, QString::fromStdString(sender) + " " +
                                            text(LangKey::IDS_MOTIONDETECTION_MSGBOX_MAILFORMATERROR));
            editSendPersonAdress->setFocus();
            rejectMailAction();
        }
    }

    // 8. Everything else.
    mail.UserName = utf8(editUserName->text());
    mail.Password = utf8(editPassWord->text());
    mail.SMTPAuthentication = ckSMTPServerIdentityValidate->isChecked();
    // Enforces the minimums again, whatever the spin boxes let through.
    vars_.MailInterval = std::max(RxeditEmaiSendDely->value(), kMinMailIntervalSeconds);
    vars_.MailPictureCount = ClampMailPictureCount(RxeditEmaiSendPictureNum->value());
    vars_.MailWithPictures = rbtnSendPicture->isChecked();
    // The whole snapshot is written back at once, including the recipients checked above.
    vars_.SetMail(mail);
    vars_.SoundFile = utf8(editSoundFullFileName->text());
    vars_.RunOnce = ckRunOnce->isChecked();
    vars_.ProgramFile = utf8(editProgramFullFileName->text());
    vars_.ProgramParameters = utf8(editRunParameter->text());
    vars_.RecordOnAnyMotion = rbtnMonitoringBeganRecording->isChecked();
    vars_.StopOnNoMotion = ckNoMotionStopRecording->isChecked();
    vars_.StopDelay = std::max(RxeditStopDelayTime->value(), kMinStopDelaySeconds);
    vars_.MinFreeSpace = editFreeSpaceMinValue->value();
    vars_.StopWhenDiskFull = rbtnStopWhenDiskFull->isChecked();
    // The same read-change-write pattern as the mail settings: copy, set each field, then SetFTP.
    settings::FTPInfo ftp = vars_.FTPSnapshot();
    ftp.HostAddress = trimmed(editHostAddress);
    ftp.Port = RxeditFTPPort->value();
    ftp.UserName = utf8(editAccountName->text());
    ftp.Password = utf8(editFTPPassword->text());
    ftp.Folder = trimmed(editFolder);
    ftp.ActiveMode = ckFTPActiveMode->isChecked();
    ftp.ExplicitTLS = ckFTPExplicitTLS->isChecked();
    vars_.SetFTP(ftp);
    vars_.ContinuousUpload = rbtnContinuedUpload->isChecked();
    // The value is raised to kMinUploadIntervalSeconds. The spin box's lowest value is 1.
    vars_.UploadInterval =
        std::max<long double>(RxeditFTPIntervalUploadTime->value(), kMinUploadIntervalSeconds);
    vars_.UploadPicturesOnly = rbtnOnlyUploadPicture->isChecked();
    vars_.SendLog = ckSendLogToMail->isChecked();

    // The mail and upload timers follow their actions (queued files stay).
    if (services_.actionsChanged)
        services_.actionsChanged();
}

// ---- showing and closing ------------------------------------------------------------------

void TfrmMotionDetection::showEvent(QShowEvent* event)
{
    // Spontaneous show events come from the window system, for example on restore. FormShow runs
    // only for a show the program makes while the dialog is not already open, so it runs once for
    // each opening.
    QDialog::showEvent(event);
    if (!event->spontaneous() && !open_)
        FormShow();
}

void TfrmMotionDetection::FormShow()
{
    open_ = true;
    MotionDetectorControls* detector = services_.detector;
    // Only a detector that is off gets switched on and set up. A detector that is already running
    // keeps its grid size and sensitivity.
    if (detector && !detector->MotionDetector_Enabled()) {
        // The meter needs a running detector, one cell per pixel.
        detector->SetMotionDetector_Enabled(true);
        detector->MotionDetector_SetGridSize(detector->VideoWidth(), detector->VideoHeight());
        detector->MotionDetector_SetGlobalSensitivity(trkSensitivityProccess->value());
    }
    timerRefreshRatio->SetEnabled(true);
    // Each opening puts the panels back at kPanelPlace.
    for (QWidget* panel : panels_)
        panel->setGeometry(kPanelPlace);
}

// Both accept and reject pass through done, so FormClose runs before the dialog reports its
// result.
void TfrmMotionDetection::done(int result)
{
    if (open_)
        FormClose();
    QDialog::done(result);
}

void TfrmMotionDetection::FormClose()
{
    open_ = false;
    if (MotionDetectorControls* detector = services_.detector) {
        // Undoes any live slider change. After OK or Apply this is the value just saved.
        detector->MotionDetector_SetGlobalSensitivity(vars_.Sensitivity);
        // The detector is switched off unless the settings say it should run. This applies even if
        // it was running before the dialog opened.
        if (!vars_.MotionDetectorOn)
            detector->SetMotionDetector_Enabled(false);
    }
    timerRefreshRatio->SetEnabled(false);
    // Stops any sound that btnTestSoundClick started.
    if (services_.sound && services_.sound->Playing())
        services_.sound->Stop();
}

void TfrmMotionDetection::timerRefreshRatioTimer()
{
    // Divides the level by 100 to get per mille. For example, 45678 gives 456.78, which rounds to
    // 457. NaN and infinity show as 0.
    const long double perMille = vars_.MotionLevel / 100;
    const int value =
        std::isfinite(static_cast<double>(perMille)) ? rounded(static_cast<double>(perMille)) : 0;
    RzMeter->setValue(std::clamp(value, 0, 1000));
    // The label shows the unclamped value. A level of 150000 shows 1500 in the label while the
    // meter stops at 1000.
    lblMotionRati->setText(QString::number(value));
}

// ---- live controls ---------------------------------------------------------------------

void TfrmMotionDetection::enableApply()
{
    btnApply->setEnabled(true);
}

void TfrmMotionDetection::placeMarker(int alarmLine)
{
    enableApply();
    // An alarm line of 0 has no mark on the meter, so the strip is hidden.
    if (alarmLine == 0) {
        ImagAlarmLine->hide();
        return;
    }
    const QRect meter = RzMeter->geometry();
    // Measured from the meter's bottom. With top 40, height 320 and a line of 500, this gives 40 +
    // 320 - 160 = 200. The integer division truncates, and a line of 1000 reaches the meter's top.
    const int top = meter.top() + meter.height() - meter.height() * alarmLine / 1000;
    ImagAlarmLine->setGeometry(meter.left(), top, meter.width(), 2);
    ImagAlarmLine->show();
}

bool TfrmMotionDetection::ActionChecked(Action action) const
{
    // actionNodes_ is indexed by the Action value, the same index the nodes carry in Qt::UserRole.
    return actionNodes_[action]->checkState(0) == Qt::Checked;
}

void TfrmMotionDetection::SetActionChecked(Action action, bool checked)
{
    actionNodes_[action]->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
}

void TfrmMotionDetection::ShowActionPanel(Action action)
{
    // Exactly one panel is visible: the one whose index equals the action.
    for (int i = 0; i < ActionCount; ++i)
        panels_[static_cast<std::size_t>(i)]->setVisible(i == action);
    RztreeAlarmMode->setCurrentItem(actionNodes_[action]);
    // The mail panel's account group depends on the radio buttons, so it is refreshed whenever the
    // panel is shown.
    if (action == SendMail)
        showMailAccountGroup();
}

void TfrmMotionDetection::showMailAccountGroup()
{
    const bool defaults = rbtnDefaultAccounts->isChecked();
    grpDefaultAccounts->setVisible(defaults);
    grpCustomAccounts->setVisible(!defaults);
}

void TfrmMotionDetection::showFreeSpace(const std::string& folder, std::int64_t freeMB)
{
    // The folder itself, not a drive letter, tells the user where the space is measured.
    QString line = text(LangKey::IDS_MOTIONDETECTION_FreeSpace);
    // The language text carries "%d", which is replaced with the number of megabytes.
    line.replace("%d", QString::number(freeMB));
    const QString path = QString::fromStdString(folder);
    // The panel has a fixed width: a long folder gives up its middle so the
    // free space always shows; the tip holds the whole text.
    const QFontMetrics metrics(lblDeskinfoShow->font());
    // The space left for the path after the free-space text. If the free-space text is wider than
    // the label, the path gets no room at all.
    const int room = lblDeskinfoShow->contentsRect().width() - metrics.horizontalAdvance(line);
    lblDeskinfoShow->setText(metrics.elidedText(path, Qt::ElideMiddle, std::max(room, 0)) + line);
    lblDeskinfoShow->setToolTip(path + line);
}

void TfrmMotionDetection::browseFolder(bool videoButton)
{
    if (!services_.pickFolder)
        return;
    // Browsing starts at the last chosen base, or at the storage root when none has been chosen
    // yet.
    const std::string chosen =
        services_.pickFolder(this, text(LangKey::IDS_CAPTURESETTING_BROWSEDIALOG_TITLE),
                             browsedBase_.empty() ? vars_.StorageRoot : browsedBase_);
    if (chosen.empty())
        return;
    // Either Browse button sets both the picture and the video field to the fixed subfolders under
    // the chosen base. SaveSettings later recognises exactly these texts.
    browsedBase_ = asFolder(chosen);
    editAlarmPictureSavePath->setText(QString::fromStdString(browsedBase_ + "Quorvid/AlarmImags/"));
    editVideoSavePath->setText(QString::fromStdString(browsedBase_ + "Quorvid/AlarmVideos/"));
    // Free space is measured at the chosen base, which is where both folders will be.
    const std::int64_t free = services_.freeSpaceMB ? services_.freeSpaceMB(browsedBase_) : -1;
    showFreeSpace(browsedBase_, free);
    if (videoButton)
        enableApply();
}

void TfrmMotionDetection::btnPictureBrowseClick()
{
    browseFolder(false);
}

void TfrmMotionDetection::btnVideoBrowseClick()
{
    browseFolder(true);
}

void TfrmMotionDetection::btnOpenPictureDirectoryClick()
{
    if (services_.openPath)
        services_.openPath(trimmed(editAlarmPictureSavePath));
}

void TfrmMotionDetection::btnOpenVideoDirectoryClick()
{
    if (services_.openPath)
        services_.openPath(trimmed(editVideoSavePath));
}

void TfrmMotionDetection::btnOpenLogDirectoryClick()
{
    // Opens the folder of the log file. For example, "/var/log/q/alarm.log" opens "/var/log/q/".
    if (services_.openPath)
        services_.openPath(fs::path(trimmed(editLogPath)).parent_path().string() + "/");
}

void TfrmMotionDetection::btnHelpClick()
{
    // Does nothing when no help file is set.
    if (services_.openPath && !services_.helpFile.empty())
        services_.openPath(services_.helpFile);
}

void TfrmMotionDetection::btnSelectSoundClick()
{
    enableApply();
    if (!services_.pickFile)
        return;
    std::error_code ec;
    // The error_code form of is_directory reports a missing or unreadable folder without throwing.
    // The picker then starts with no folder.
    const std::string soundFolder = services_.resourceFolder + std::string(settings::AlarmSoundFolderName);
    const std::string start = fs::is_directory(soundFolder, ec) ? soundFolder : std::string();
    const std::string chosen = services_.pickFile(
        this, QString(), start, "Sounds (*.mp3 *.mid *.wav);;MP3 (*.mp3);;MIDI (*.mid);;WAV (*.wav)");
    if (!chosen.empty())
        editSoundFullFileName->setText(QString::fromStdString(chosen));
}

void TfrmMotionDetection::btnSelectProgramClick()
{
    enableApply();
    if (!services_.pickFile)
        return;
    const std::string chosen = services_.pickFile(this, QString(), std::string(), QString());
    if (!chosen.empty())
        editProgramFullFileName->setText(QString::fromStdString(chosen));
}

void TfrmMotionDetection::btnTestSoundClick()
{
    enableApply();
    AlarmSound* sound = services_.sound;
    if (!sound)
        return;
    // The same button starts and stops playback, playing whatever path the field holds at that
    // moment.
    if (sound->Playing())
        sound->Stop();
    else
        sound->Play(utf8(editSoundFullFileName->text()));
}

void TfrmMotionDetection::btnTestMailClick()
{
    // The texts as they stand in the window, not the stored ones; the send
    // runs on the mail worker and shows in the mail status window. Its result
    // leaves the alarm mail action as it is.
    TestMailSetup setup;
    // The test mail takes the texts as they stand, without the address checks that SaveSettings
    // makes.
    setup.account.SendToAddress = trimmed(editReceiveAdress);
    setup.account.CCAddress = trimmed(editCC);
    setup.account.BccAddress = trimmed(editBCC);
    setup.account.Subject = utf8(editSubject->text());
    setup.account.Body = utf8(MemoBody->toPlainText());
    setup.account.SMTPHost = trimmed(editMailSMTP);
    setup.account.SMTPPort = RxeditPort->value();
    setup.account.SendFromAddress = trimmed(editSendPersonAdress);
    setup.account.UserName = utf8(editUserName->text());
    setup.account.Password = utf8(editPassWord->text());
    setup.account.SMTPAuthentication = ckSMTPServerIdentityValidate->isChecked();
    // The default-accounts choice is passed as useSendmail.
    setup.useSendmail = rbtnDefaultAccounts->isChecked();
    setup.language = settings::currentLanguage();
    // A missing service and a refused hand-over get the same warning and message.
    if (!services_.postTestMail || !services_.postTestMail(std::move(setup))) {
        platform::logWarning(kLog, "the test mail could not be handed to the mail worker");
        if (services_.message)
            services_.message(this, text(LangKey::IDS_MOTIONDETECTION_SENDMAILFAIL));
    }
}

void TfrmMotionDetection::btnApplyClick()
{
    // Saving can trigger itemChanged through rejectMailAction, which turns Apply on. Turning it
    // off after the save leaves it off until the next edit.
    SaveSettings();
    btnApply->setEnabled(false);
}

void TfrmMotionDetection::btnOKClick()
{
    SaveSettings();
    // accept goes through done, so FormClose runs with the values just saved.
    accept();
}

} // namespace quorvid::alarms
