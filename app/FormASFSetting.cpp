/*
 * Runs a modal dialog that edits the ASF recording properties of a capture component: seven
 * integer edits, a fixed-frame-rate box, a deinterlace list and a list of profile names. The
 * kEdits table ties each edit, by member pointer, to a property name, so the constructor,
 * LoadFromOrvex and SaveToOrvex all walk one list in one order. ShowASFSettingDialog builds the
 * dialog and gives RunSettingsDialog a load step and a save step, which fill the controls from the
 * component and write them back. A change in any edit or in the deinterlace list sets the changed
 * flag and enables OK, while a click in the profile list writes ASFProfile to the component at
 * once.
 */
#include "app/FormASFSetting.h"

#include "app/CaptureComponent.h"
#include "app/DialogOpener.h"
#include "app/controls/NamedControl.h"
#include "app/controls/NumberEdit.h"
#include "settings/ResStr.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include <memory>

namespace quorvid::app {

namespace {

using settings::LangKey;

// Looks up the text for a language key and turns its display form into a QString; the labels, the
// button texts and the deinterlace entries are all filled through it.
QString display(LangKey key)
{
    return QString::fromStdString(settings::ToDisplayText(settings::Lang(key)));
}

// Each integer edit and the component property it shows, in the order
// SaveToOrvex writes them.
struct EditProperty {
    // A pointer to a member rather than to a widget: the table can be constant before any dialog
    // exists, and each use applies it as this->*edit to reach that dialog's live edit.
    TNumberEdit* TfrmASFSetting::*edit;
    // The property name that LoadFromOrvex passes to IntProperty and SaveToOrvex passes to
    // SetProperty; txtProfileIndex maps to "ASFProfile", the same property a profile click sets.
    const char* property;
};
// txtProfileIndex comes last, so on save its value is the final ASFProfile written, after every
// other edit; the width cap and the textChanged connections in the constructor also walk this
// table.
constexpr EditProperty kEdits[] = {
    {&TfrmASFSetting::txtVideoWidth, "ASFVideoWidth"},
    {&TfrmASFSetting::txtVideoHeight, "ASFVideoHeight"},
    {&TfrmASFSetting::txtVideoBitRate, "ASFVideoBitRate"},
    {&TfrmASFSetting::txtVideoQuality, "ASFVideoQuality"},
    {&TfrmASFSetting::txtKeyFrame, "ASFVideoMaxKeyFrameSpacing"},
    {&TfrmASFSetting::txtAudioChannels, "ASFAudioChannels"},
    {&TfrmASFSetting::txtProfileIndex, "ASFProfile"},
};

// Texts of the deinterlace list by entry: ApplyLanguage reads kDeinterlaceKeys[i] for each of the
// combo's entries, and the combo gets one entry per kDeinterlaceModes element, so both arrays hold
// six.
constexpr LangKey kDeinterlaceKeys[] = {
    LangKey::IDS_ASFSETTING_COMBO_DEINTERLACE_0, LangKey::IDS_ASFSETTING_COMBO_DEINTERLACE_1,
    LangKey::IDS_ASFSETTING_COMBO_DEINTERLACE_2, LangKey::IDS_ASFSETTING_COMBO_DEINTERLACE_3,
    LangKey::IDS_ASFSETTING_COMBO_DEINTERLACE_4, LangKey::IDS_ASFSETTING_COMBO_DEINTERLACE_5,
};

} // namespace

// orvex_ is a reference held for the dialog's whole life, so the component must outlive it.
TfrmASFSetting::TfrmASFSetting(QWidget* owner, CaptureComponent& orvex) : QDialog(owner), orvex_(orvex)
{
    setObjectName("frmASFSetting");
    setModal(true);

    grpASFSetting = makeNamed<QGroupBox>("grpASFSetting", this);
    lblInfo0 = makeNamed<QLabel>("lblInfo0", grpASFSetting);
    // Every integer edit is signed, so -1, the value that stands for the default, can be shown and
    // typed.
    const auto edit = [this](const char* name) {
        return makeNamed<TNumberEdit>(name, TNumberEdit::Kind::SignedInteger, grpASFSetting);
    };
    const auto label = [this](const char* name) { return makeNamed<QLabel>(name, grpASFSetting); };
    lblVideoWidth = label("lblVideoWidth");
    txtVideoWidth = edit("txtVideoWidth");
    lblVideoHeight = label("lblVideoHeight");
    txtVideoHeight = edit("txtVideoHeight");
    lblVideoBitRate = label("lblVideoBitRate");
    txtVideoBitRate = edit("txtVideoBitRate");
    lblVideoQuality = label("lblVideoQuality");
    txtVideoQuality = edit("txtVideoQuality");
    lblKeyFrame = label("lblKeyFrame");
    txtKeyFrame = edit("txtKeyFrame");
    lblAudioChannels = label("lblAudioChannels");
    txtAudioChannels = edit("txtAudioChannels");
    chkFixFrameRate = makeNamed<QCheckBox>("chkFixFrameRate", grpASFSetting);
    lblDeinterlaceMode = label("lblDeinterlaceMode");
    cmbDeinterlace = makeNamed<QComboBox>("cmbDeinterlace", grpASFSetting);
    // The entries start with no text; ApplyLanguage labels them later, and the count made here is
    // the number it labels.
    for (std::size_t i = 0; i < kDeinterlaceModes.size(); ++i)
        cmbDeinterlace->addItem(QString());

    grpASFProfiles = makeNamed<QGroupBox>("grpASFProfiles", this);
    lstProfile = makeNamed<QListWidget>("lstProfile", grpASFProfiles);
    btnShowProfilesList = makeNamed<QPushButton>("btnShowProfilesList", grpASFProfiles);
    // With autoDefault off, focus on this button (or on Cancel) does not take the Enter key away
    // from OK, the one default button.
    btnShowProfilesList->setAutoDefault(false);
    lblProfileIndex = makeNamed<QLabel>("lblProfileIndex", grpASFProfiles);
    txtProfileIndex =
        makeNamed<TNumberEdit>("txtProfileIndex", TNumberEdit::Kind::SignedInteger, grpASFProfiles);
    LabelTheASF = makeNamed<QLabel>("LabelTheASF", grpASFProfiles);
    LabelTheASF->setWordWrap(true);
    lblInfo0->setWordWrap(true);
    lblProfileIndex->setWordWrap(true);

    btnOK = makeNamed<QPushButton>("btnOK", this);
    btnOK->setDefault(true);
    btnCancel = makeNamed<QPushButton>("btnCancel", this);
    btnCancel->setAutoDefault(false);

    // Row 0 holds lblInfo0 across both columns; the label and edit pairs start at row 1.
    auto* settingsLayout = new QGridLayout(grpASFSetting);
    settingsLayout->addWidget(lblInfo0, 0, 0, 1, 2);
    const std::pair<QLabel*, QWidget*> rows[] = {
        {lblVideoWidth, txtVideoWidth},     {lblVideoHeight, txtVideoHeight},
        {lblVideoBitRate, txtVideoBitRate}, {lblVideoQuality, txtVideoQuality},
        {lblKeyFrame, txtKeyFrame},         {lblAudioChannels, txtAudioChannels},
    };
    int row = 1;
    for (const auto& [caption, field] : rows) {
        // The buddy makes a mnemonic in the label's text move focus to its edit.
        caption->setBuddy(field);
        settingsLayout->addWidget(caption, row, 0);
        settingsLayout->addWidget(field, row++, 1);
    }
    settingsLayout->addWidget(chkFixFrameRate, row++, 0, 1, 2);
    lblDeinterlaceMode->setBuddy(cmbDeinterlace);
    // The modes' names are long: the list has a line of its own.
    settingsLayout->addWidget(lblDeinterlaceMode, row++, 0, 1, 2);
    settingsLayout->addWidget(cmbDeinterlace, row++, 0, 1, 2);
    // Trace: the six pairs fill rows 1 to 6, the check box row 7, the deinterlace label and list
    // rows 8 and 9, so row is 10 here and that empty stretch row keeps the controls at the top.
    settingsLayout->setRowStretch(row, 1);

    auto* profilesLayout = new QVBoxLayout(grpASFProfiles);
    profilesLayout->addWidget(lstProfile, 1);
    profilesLayout->addWidget(btnShowProfilesList, 0, Qt::AlignLeft);
    profilesLayout->addWidget(lblProfileIndex);
    profilesLayout->addWidget(txtProfileIndex);
    profilesLayout->addWidget(LabelTheASF);

    // Numbers need little room; the profile names get the rest.
    for (const EditProperty& e : kEdits)
        (this->*e.edit)->setMaximumWidth(120);
    // The combo widens to its longest entry text.
    cmbDeinterlace->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    auto* groups = new QHBoxLayout;
    groups->addWidget(grpASFSetting, 1);
    groups->addWidget(grpASFProfiles, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* outer = new QVBoxLayout(this);
    outer->addLayout(groups, 1);
    outer->addLayout(buttons);

    // Creation: nothing changed yet, OK disabled; loading counts as a change.
    btnOK->setEnabled(false);
    // textChanged also fires when code sets an edit's text, which is how the values written by
    // LoadFromOrvex reach setChanged.
    for (const EditProperty& e : kEdits)
        connect(this->*e.edit, &QLineEdit::textChanged, this, [this] { setChanged(); });
    connect(cmbDeinterlace, &QComboBox::currentIndexChanged, this, [this] { setChanged(); });
    // A selection moved by the keyboard is a click as well.
    connect(lstProfile, &QListWidget::itemClicked, this, [this] { lstProfileClick(); });
    // Clearing and refilling the list in fillProfiles moves the current row too; fillingProfiles_
    // keeps those moves from writing ASFProfile, and row -1 (empty list) is ignored.
    connect(lstProfile, &QListWidget::currentRowChanged, this, [this](int current) {
        if (!fillingProfiles_ && current >= 0)
            lstProfileClick();
    });
    connect(btnShowProfilesList, &QPushButton::clicked, this, [this] { btnShowProfilesListClick(); });
    // OK ends with result 1 and Cancel with 2, the same result reject() gives, so Escape, the
    // close button and Cancel look alike to the caller.
    connect(btnOK, &QPushButton::clicked, this, [this] { done(1); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(2); });
    // Runs after every widget and the six combo entries exist and before the size is fixed, since
    // the texts set here decide minimumSizeHint.
    ApplyLanguage();
    // The designed size, or more where the texts need it.
    setFixedSize(QSize(636, 389).expandedTo(minimumSizeHint()));
}

TfrmASFSetting::~TfrmASFSetting() = default;

// Only ever sets the flag; nothing shown here clears it or disables OK again.
void TfrmASFSetting::setChanged()
{
    changed_ = true;
    btnOK->setEnabled(true);
}

// Replaces texts only, so it can run again after a language switch without touching values.
void TfrmASFSetting::ApplyLanguage()
{
    setWindowTitle(display(LangKey::IDS_ASFSETTING_TITLE));
    lblInfo0->setText(display(LangKey::IDS_ASFSETTING_LABEL_INFO));
    lblVideoWidth->setText(display(LangKey::IDS_ASFSETTING_LABEL_VIDEOWIDTH));
    lblVideoHeight->setText(display(LangKey::IDS_ASFSETTING_LABEL_VIDEOHEIGHT));
    lblVideoBitRate->setText(display(LangKey::IDS_ASFSETTING_LABEL_VIDEOBITRATE));
    lblKeyFrame->setText(display(LangKey::IDS_ASFSETTING_LABEL_KEYFRAMESPACING));
    lblVideoQuality->setText(display(LangKey::IDS_ASFSETTING_LABEL_VIDEOQUANLITY));
    lblAudioChannels->setText(display(LangKey::IDS_ASFSETTING_LABEL_AUDIOCHANNELS));
    lblDeinterlaceMode->setText(display(LangKey::IDS_ASFSETTING_LABEL_DEINTERLACE));
    lblProfileIndex->setText(display(LangKey::IDS_ASFSETTING_LABEL_INDEXOFPROFILE));
    btnOK->setText(display(LangKey::IDS_ASFSETTING_BUTTON_OK));
    btnCancel->setText(display(LangKey::IDS_ASFSETTING_BUTTON_CANCEL));
    btnShowProfilesList->setText(display(LangKey::IDS_ASFSETTING_BUTTON_SHOWPROFILELIST));
    chkFixFrameRate->setText(display(LangKey::IDS_ASFSETTING_CHECK_FIXFRAMERATE));
    grpASFSetting->setTitle(display(LangKey::IDS_ASFSETTING_GROUP_ASFSETTING));
    grpASFProfiles->setTitle(display(LangKey::IDS_ASFSETTING_GROUP_ASFPROFILE));
    // Texts only: the selection stays on the same entry.
    for (int i = 0; i < cmbDeinterlace->count(); ++i)
        cmbDeinterlace->setItemText(i, display(kDeinterlaceKeys[i]));
    LabelTheASF->setText(display(LangKey::IDS_ASFSETTINGS_THEASF));
}

// Each property is read with -1 as the fallback, the value that means "the default" in an edit.
void TfrmASFSetting::LoadFromOrvex()
{
    for (const EditProperty& e : kEdits)
        (this->*e.edit)->setInt(orvex_.IntProperty(e.property, -1));
    chkFixFrameRate->setChecked(orvex_.BoolProperty("ASFFixedFrameRate"));
    // A mode no entry stores selects nothing, and OK then leaves it alone.
    const std::int64_t mode = orvex_.IntProperty("ASFDeinterlaceMode", -1);
    // Reverse lookup from stored mode to entry: with modes {0,1,2,3,5,4}, mode 5 selects entry 4
    // and mode 4 entry 5, while a mode such as 7 leaves entry at -1.
    int entry = -1;
    for (std::size_t i = 0; i < kDeinterlaceModes.size(); ++i)
        if (kDeinterlaceModes[i] == mode)
            entry = static_cast<int>(i);
    cmbDeinterlace->setCurrentIndex(entry);
    // The profile list is filled last; its refill cannot trigger a profile write, because
    // fillingProfiles_ is set around it.
    fillProfiles();
}

// Writes every kEdits property, then the check box, then the deinterlace mode when an entry is
// selected.
void TfrmASFSetting::SaveToOrvex()
{
    // A text that is no number (an empty edit included) stands for -1.
    for (const EditProperty& e : kEdits)
        orvex_.SetProperty(e.property, (this->*e.edit)->intValue().value_or(-1));
    orvex_.SetProperty("ASFFixedFrameRate", chkFixFrameRate->isChecked());
    // Entry -1 (nothing selected) fails the range check, so ASFDeinterlaceMode keeps its value;
    // entry 4 writes mode 5.
    const int entry = cmbDeinterlace->currentIndex();
    if (entry >= 0 && entry < static_cast<int>(kDeinterlaceModes.size()))
        orvex_.SetProperty("ASFDeinterlaceMode",
                           std::int64_t{kDeinterlaceModes[static_cast<std::size_t>(entry)]});
}

void TfrmASFSetting::fillProfiles()
{
    // ASFProfiles returns the names as one text, one per line; a trailing '\r' on each piece is
    // dropped, so "\r\n" and "\n" endings give the same names.
    QStringList names = QString::fromStdString(orvex_.ASFProfiles()).split(QLatin1Char('\n'));
    for (QString& name : names)
        if (name.endsWith(QLatin1Char('\r')))
            name.chop(1);
    // A final newline leaves one empty last piece: "A\nB\n" gives two entries, not three; empty
    // lines in the middle stay as empty entries.
    if (!names.isEmpty() && names.last().isEmpty())
        names.removeLast();
    // Set only around clear and addItems, the two calls that move the current row.
    fillingProfiles_ = true;
    lstProfile->clear();
    lstProfile->addItems(names);
    fillingProfiles_ = false;
}

void TfrmASFSetting::lstProfileClick()
{
    // The row number is used directly as the profile index.
    const int selected = lstProfile->currentRow();
    if (lstProfile->count() == 0 || selected < 0)
        return;
    // The edit is refilled from the component rather than from selected, so it shows what the
    // component kept.
    orvex_.SetProperty("ASFProfile", std::int64_t{selected});
    // What the component holds now: a profile it refused shows its previous
    // one.
    txtProfileIndex->setInt(orvex_.IntProperty("ASFProfile", -1));
}

// Re-reads the names from the component; the list is cleared first, so any selection is lost.
void TfrmASFSetting::btnShowProfilesListClick()
{
    fillProfiles();
}

// The load and save steps capture a raw pointer to the dialog, so they rely on RunSettingsDialog
// keeping the dialog alive while it calls them.
bool ShowASFSettingDialog(QWidget* owner, CaptureComponent& orvex)
{
    auto dialog = std::make_unique<TfrmASFSetting>(owner, orvex);
    TfrmASFSetting* form = dialog.get();
    SettingsDialogSteps steps;
    steps.load = [form] { form->LoadFromOrvex(); };
    steps.save = [form] { form->SaveToOrvex(); };
    // Ownership of the dialog passes to RunSettingsDialog; the result is its answer.
    return RunSettingsDialog(owner, std::move(dialog), steps);
}

} // namespace quorvid::app
