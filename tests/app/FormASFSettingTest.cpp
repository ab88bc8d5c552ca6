// The ASF settings dialog on the capture component itself: the round trip
// through the component and Capture.ini to a second start, Cancel keeping
// only the profile click, the profile list and its read-back, the
// deinterlace table, -1 for an edit that holds no number, the component's
// refusal, and bad input typed or pasted into every numeric edit.
#include "app/FormASFSetting.h"
#include "app/OrvexCaptureComponent.h"
#include "app/controls/NumberEdit.h"
#include "orvex/asf/AsfProfiles.h"
#include "platform/ini/IniFile.h"
#include "tests/app/support/LanguageFixture.h"
#include "tests/app/support/MainFixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <map>

namespace quorvid::test {
namespace {

using app::TfrmASFSetting;

// Builds a setup with the real clock and a real OrvexCaptureComponent; SetUp and the restart in
// the round-trip test both use it, so the second start goes through the same component type.
MainSetup realComponent()
{
    MainSetup setup;
    setup.fakeClock = false;
    setup.makeComponent = [] { return std::make_unique<app::OrvexCaptureComponent>(); };
    return setup;
}

// The seven edits in the order the dialog saves them, with their property.
const std::pair<const char*, const char*> kEdits[] = {
    {"txtVideoWidth", "ASFVideoWidth"},
    {"txtVideoHeight", "ASFVideoHeight"},
    {"txtVideoBitRate", "ASFVideoBitRate"},
    {"txtVideoQuality", "ASFVideoQuality"},
    {"txtKeyFrame", "ASFVideoMaxKeyFrameSpacing"},
    {"txtAudioChannels", "ASFAudioChannels"},
    {"txtProfileIndex", "ASFProfile"},
};

// Finds an edit by object name; if it is missing, the failure is recorded with the name and the
// null pointer is still returned to the caller.
app::TNumberEdit* editOf(TfrmASFSetting& dialog, const char* name)
{
    auto* edit = dialog.findChild<app::TNumberEdit*>(name);
    EXPECT_NE(edit, nullptr) << name;
    return edit;
}

// Replaces an edit's text as a user would: select all, type.
void retype(app::TNumberEdit* edit, const QString& text)
{
    // Select-all then Backspace empties the edit, so the typed text starts from nothing; typing ""
    // therefore leaves the edit empty.
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

// Runs the dialog through its opener (modal) and lets act drive it from the
// event loop; act ends it with OK or Cancel. Returns the opener's answer.
bool runDialog(QWidget* owner, app::CaptureComponent& orvex, const std::function<void(TfrmASFSetting&)>& act)
{
    // Stays false if the timer body found no modal dialog, and the EXPECT_TRUE after the opener
    // returns reports that.
    bool ran = false;
    // A zero-delay timer queued before the opener runs fires inside the opener's modal event loop,
    // when the dialog is the active modal widget.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<TfrmASFSetting*>(QApplication::activeModalWidget());
        if (!dialog) {
            ADD_FAILURE() << "the dialog is not running modally";
            return;
        }
        ran = true;
        act(*dialog);
        if (dialog->isVisible()) {
            ADD_FAILURE() << "the test left the dialog open";
            // Ends the modal loop so the opener returns and the test cannot hang on an open
            // dialog.
            dialog->done(2);
        }
    });
    // Blocks until the act callback closes the dialog; its result is true for OK and false for
    // Cancel in the tests below.
    const bool ok = app::ShowASFSettingDialog(owner, orvex);
    EXPECT_TRUE(ran);
    return ok;
}

// Item texts in list order, so comparisons check order as well as content.
std::vector<std::string> listed(const QListWidget& list)
{
    std::vector<std::string> names;
    for (int i = 0; i < list.count(); ++i)
        names.push_back(list.item(i)->text().toStdString());
    return names;
}

// The names of the system profiles in the order ASFSystemProfiles yields them, the order the
// dialog's list is expected to show.
std::vector<std::string> systemProfileNames()
{
    std::vector<std::string> names;
    for (const auto& profile : orvex::ASFSystemProfiles())
        names.push_back(profile.Name.toStdString());
    return names;
}

class FormASFSettingTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Set before the fixture and its component are built, so the component created there sees
        // it.
        setenv("QUORVID_SIMULATED_DEVICES", "1", 1);
        fixture_ = std::make_unique<MainFixture>(realComponent());
    }
    void TearDown() override
    {
        // The fixture goes first, then the built-in language is restored, so a test that installed
        // a distinct language leaves none behind.
        fixture_.reset();
        settings::restoreBuiltInLanguage();
    }

    MainFixture& f() { return *fixture_; }
    app::CaptureComponent& orvex() { return f().window().Orvex(); }
    // -999 as the default tells a missing property apart from -1, which the dialog stores for an
    // edit with no number.
    std::int64_t property(const char* name) { return orvex().IntProperty(name, -999); }

    std::unique_ptr<MainFixture> fixture_;
};

TEST_F(FormASFSettingTest, EveryCaptionComesFromTheLanguageTable)
{
    using settings::LangKey;
    // Every caption in the distinct language differs from the built-in one, so a caption left
    // unset shows up as a built-in text.
    installDistinctLanguage();
    TfrmASFSetting dialog(&f().window(), orvex());
    dialog.cmbDeinterlace->setCurrentIndex(4);
    // ApplyLanguage runs a second time after an entry is selected, and the refilled combo keeps
    // index 4.
    dialog.ApplyLanguage(); // again: the selection stays
    dialog.LoadFromOrvex();
    EXPECT_EQ(dialog.windowTitle(), shownText(LangKey::IDS_ASFSETTING_TITLE));
    const std::pair<const char*, LangKey> captions[] = {
        {"lblInfo0", LangKey::IDS_ASFSETTING_LABEL_INFO},
        {"lblVideoWidth", LangKey::IDS_ASFSETTING_LABEL_VIDEOWIDTH},
        {"lblVideoHeight", LangKey::IDS_ASFSETTING_LABEL_VIDEOHEIGHT},
        {"lblVideoBitRate", LangKey::IDS_ASFSETTING_LABEL_VIDEOBITRATE},
        {"lblKeyFrame", LangKey::IDS_ASFSETTING_LABEL_KEYFRAMESPACING},
        {"lblVideoQuality", LangKey::IDS_ASFSETTING_LABEL_VIDEOQUANLITY},
        {"lblAudioChannels", LangKey::IDS_ASFSETTING_LABEL_AUDIOCHANNELS},
        {"lblDeinterlaceMode", LangKey::IDS_ASFSETTING_LABEL_DEINTERLACE},
        {"lblProfileIndex", LangKey::IDS_ASFSETTING_LABEL_INDEXOFPROFILE},
        {"btnOK", LangKey::IDS_ASFSETTING_BUTTON_OK},
        {"btnCancel", LangKey::IDS_ASFSETTING_BUTTON_CANCEL},
        {"btnShowProfilesList", LangKey::IDS_ASFSETTING_BUTTON_SHOWPROFILELIST},
        {"chkFixFrameRate", LangKey::IDS_ASFSETTING_CHECK_FIXFRAMERATE},
        {"grpASFSetting", LangKey::IDS_ASFSETTING_GROUP_ASFSETTING},
        {"grpASFProfiles", LangKey::IDS_ASFSETTING_GROUP_ASFPROFILE},
        {"LabelTheASF", LangKey::IDS_ASFSETTINGS_THEASF},
    };
    for (const auto& [name, key] : captions) {
        SCOPED_TRACE(name);
        const QWidget* widget = dialog.findChild<QWidget*>(name);
        ASSERT_NE(widget, nullptr);
        QString text;
        // Only labels, buttons and group boxes are read; any other widget type leaves the text
        // empty.
        if (auto* label = qobject_cast<const QLabel*>(widget))
            text = label->text();
        else if (auto* button = qobject_cast<const QAbstractButton*>(widget))
            text = button->text();
        else if (auto* group = qobject_cast<const QGroupBox*>(widget))
            text = group->title();
        EXPECT_EQ(text, shownText(key));
    }
    const LangKey entries[] = {
        LangKey::IDS_ASFSETTING_COMBO_DEINTERLACE_0, LangKey::IDS_ASFSETTING_COMBO_DEINTERLACE_1,
        LangKey::IDS_ASFSETTING_COMBO_DEINTERLACE_2, LangKey::IDS_ASFSETTING_COMBO_DEINTERLACE_3,
        LangKey::IDS_ASFSETTING_COMBO_DEINTERLACE_4, LangKey::IDS_ASFSETTING_COMBO_DEINTERLACE_5,
    };
    ASSERT_EQ(dialog.cmbDeinterlace->count(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(dialog.cmbDeinterlace->itemText(i), shownText(entries[i])) << i;
    // No built-in text may remain anywhere in the dialog, including widgets not listed above.
    EXPECT_EQ(builtInTextsShown(&dialog), std::vector<std::string>{});
}

TEST_F(FormASFSettingTest, TheOptionsDialogsASFButtonOpensItOverItsOwner)
{
    // ShowAsfSettingDialog is a callable member; this checks that it is set before calling it.
    ASSERT_TRUE(f().window().ShowAsfSettingDialog);
    // A shown Qt::Dialog widget owns the call; the check after it is that the ASF dialog's parent
    // is this widget, not the main window.
    QWidget options(&f().window(), Qt::Dialog);
    options.show();
    QWidget* owner = nullptr;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<TfrmASFSetting*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        owner = dialog->parentWidget();
        // The list is already filled when the dialog appears, so the opener loads from the
        // component before showing it.
        EXPECT_EQ(listed(*dialog->lstProfile), systemProfileNames()); // loaded
        QTest::mouseClick(dialog->btnCancel, Qt::LeftButton);
    });
    f().window().ShowAsfSettingDialog(&options);
    EXPECT_EQ(owner, &options);
}

TEST_F(FormASFSettingTest, EveryValueRoundTripsThroughCaptureIniToASecondStart)
{
    // The map iterates in key order, not in the dialog's save order; retyping order does not
    // matter here.
    const std::map<std::string, QString> typed = {
        {"txtVideoWidth", "640"},  {"txtVideoHeight", "480"},   {"txtVideoBitRate", "750000"},
        {"txtVideoQuality", "80"}, {"txtKeyFrame", "30000000"}, {"txtAudioChannels", "1"},
        {"txtProfileIndex", "2"},
    };
    EXPECT_TRUE(runDialog(&f().window(), orvex(), [&](TfrmASFSetting& d) {
        for (const auto& [edit, text] : typed)
            retype(editOf(d, edit.c_str()), text);
        d.chkFixFrameRate->setChecked(true);
        // Combo entry 5 is expected to store mode 4 through kDeinterlaceModes.
        d.cmbDeinterlace->setCurrentIndex(5);
        QTest::mouseClick(d.btnOK, Qt::LeftButton);
    }));
    for (const auto& [edit, prop] : kEdits)
        EXPECT_EQ(property(prop), typed.at(edit).toLongLong()) << prop;
    EXPECT_TRUE(orvex().BoolProperty("ASFFixedFrameRate"));
    EXPECT_EQ(property("ASFDeinterlaceMode"), 4); // "Deinterlace Inverse Telecine"

    // The [ASF] keys differ from the property names: AudioChannel is singular, KeyFrame drops the
    // spacing, and the checkbox is written as "1". The default "missing" makes an absent key fail.
    ASSERT_TRUE(f().window().Settings().SaveGlobalSettings());
    platform::IniFile ini;
    ASSERT_TRUE(ini.load(f().settingsFile()).ok());
    const std::map<std::string, std::string> keys = {
        {"VideoWidth", "640"},  {"VideoHeight", "480"},   {"VideoBitRate", "750000"},
        {"VideoQuality", "80"}, {"KeyFrame", "30000000"}, {"AudioChannel", "1"},
        {"Profile", "2"},       {"FixFrameRate", "1"},    {"DeinterlaceMode", "4"},
    };
    for (const auto& [key, value] : keys)
        EXPECT_EQ(ini.readString("ASF", key, "missing"), value) << key;

    // Restarts with a fresh component, which must read the values back from the saved settings
    // file.
    f().start(realComponent());
    EXPECT_FALSE(runDialog(&f().window(), orvex(), [&](TfrmASFSetting& d) {
        for (const auto& [edit, text] : typed)
            EXPECT_EQ(editOf(d, edit.c_str())->text(), text) << edit;
        EXPECT_TRUE(d.chkFixFrameRate->isChecked());
        EXPECT_EQ(d.cmbDeinterlace->currentIndex(), 5);
        // Enabled right after loading because LoadFromOrvex marks the dialog changed, as the list
        // test below also shows.
        EXPECT_TRUE(d.btnOK->isEnabled()); // loading counts as a change
        QTest::mouseClick(d.btnCancel, Qt::LeftButton);
    }));
}

TEST_F(FormASFSettingTest, CancelKeepsOnlyTheProfileClickedInTheList)
{
    std::map<std::string, std::int64_t> before;
    for (const auto& [edit, prop] : kEdits)
        before[prop] = property(prop);
    const bool fixedBefore = orvex().BoolProperty("ASFFixedFrameRate");
    const std::int64_t modeBefore = property("ASFDeinterlaceMode");

    EXPECT_FALSE(runDialog(&f().window(), orvex(), [&](TfrmASFSetting& d) {
        ASSERT_EQ(listed(*d.lstProfile), systemProfileNames());
        // The list needs at least three entries so that item(2) exists.
        ASSERT_GE(d.lstProfile->count(), 3);
        for (const auto& [edit, prop] : kEdits)
            retype(editOf(d, edit), "1");
        d.chkFixFrameRate->setChecked(!fixedBefore);
        d.cmbDeinterlace->setCurrentIndex(3);
        const QListWidgetItem* third = d.lstProfile->item(2);
        // Item views take mouse input on their viewport, so the click lands at the centre of the
        // third item's rectangle there.
        QTest::mouseClick(d.lstProfile->viewport(), Qt::LeftButton, {},
                          d.lstProfile->visualItemRect(third).center());
        // The click reached the component at once and reads back.
        EXPECT_EQ(property("ASFProfile"), 2);
        EXPECT_EQ(d.txtProfileIndex->text(), QStringLiteral("2"));
        QTest::mouseClick(d.btnCancel, Qt::LeftButton);
    }));
    for (const auto& [prop, value] : before)
        EXPECT_EQ(property(prop.c_str()), prop == "ASFProfile" ? 2 : value) << prop;
    EXPECT_EQ(orvex().BoolProperty("ASFFixedFrameRate"), fixedBefore);
    EXPECT_EQ(property("ASFDeinterlaceMode"), modeBefore);
}

TEST_F(FormASFSettingTest, ProfileListRefreshesAndTheButtonsStartDisabledUntilAChange)
{
    // Built without LoadFromOrvex, the dialog is unchanged, OK is disabled and the profile list is
    // empty.
    TfrmASFSetting dialog(&f().window(), orvex());
    EXPECT_FALSE(dialog.Changed());
    EXPECT_FALSE(dialog.btnOK->isEnabled());
    EXPECT_EQ(dialog.lstProfile->count(), 0);
    dialog.LoadFromOrvex();
    EXPECT_TRUE(dialog.btnOK->isEnabled());
    EXPECT_EQ(listed(*dialog.lstProfile), systemProfileNames());
    // The list is emptied by hand so the refill can only come from the button.
    dialog.lstProfile->clear();
    QTest::mouseClick(dialog.btnShowProfilesList, Qt::LeftButton);
    EXPECT_EQ(listed(*dialog.lstProfile), systemProfileNames());
    // Refilling the list is no click: the component's profile is untouched.
    EXPECT_EQ(property("ASFProfile"), -1);
}

TEST_F(FormASFSettingTest, EachDeinterlaceEntryStoresItsModeAndIsSelectedOnReopening)
{
    // Each pass saves one entry through a modal run, checks the mode stored for it, then loads a
    // fresh dialog to check that the mode maps back to the same entry.
    for (int entry = 0; entry < 6; ++entry) {
        SCOPED_TRACE(entry);
        runDialog(&f().window(), orvex(), [&](TfrmASFSetting& d) {
            d.cmbDeinterlace->setCurrentIndex(entry);
            QTest::mouseClick(d.btnOK, Qt::LeftButton);
        });
        EXPECT_EQ(property("ASFDeinterlaceMode"), TfrmASFSetting::kDeinterlaceModes[entry]);
        TfrmASFSetting reopened(&f().window(), orvex());
        reopened.LoadFromOrvex();
        EXPECT_EQ(reopened.cmbDeinterlace->currentIndex(), entry);
    }
    // The table is not the identity: entries 4 and 5 swap their modes.
    EXPECT_EQ(TfrmASFSetting::kDeinterlaceModes[5], 4); // Inverse Telecine
    EXPECT_EQ(TfrmASFSetting::kDeinterlaceModes[4], 5);
}

TEST_F(FormASFSettingTest, AnEditWithoutANumberStoresMinusOneAndARefusedValueKeepsTheOldOne)
{
    // Start from values other than -1 the component takes.
    ASSERT_TRUE(orvex().SetProperty("ASFVideoWidth", std::int64_t{352}));
    // Seeding non-default values shows that -1 comes from the edits and not from the component's
    // starting state.
    ASSERT_TRUE(orvex().SetProperty("ASFVideoBitRate", std::int64_t{500000}));
    ASSERT_TRUE(orvex().SetProperty("ASFAudioChannels", std::int64_t{2}));
    runDialog(&f().window(), orvex(), [&](TfrmASFSetting& d) {
        retype(d.txtVideoWidth, "");      // emptied
        // The lone minus stays visible as text, but it gives no number, so -1 is stored.
        retype(d.txtVideoBitRate, "-");   // a lone minus is no number
        // The edit accepts -5, but the component refuses it, so the old value 2 survives OK.
        retype(d.txtAudioChannels, "-5"); // refused by the component
        EXPECT_EQ(d.txtVideoBitRate->text(), QStringLiteral("-"));
        EXPECT_EQ(d.txtAudioChannels->text(), QStringLiteral("-5"));
        QTest::mouseClick(d.btnOK, Qt::LeftButton);
    });
    EXPECT_EQ(property("ASFVideoWidth"), -1);
    EXPECT_EQ(property("ASFVideoBitRate"), -1);
    EXPECT_EQ(property("ASFAudioChannels"), 2);
    // A stored -1 reads back into the edit as the text "-1".
    runDialog(&f().window(), orvex(), [&](TfrmASFSetting& d) {
        EXPECT_EQ(d.txtVideoWidth->text(), QStringLiteral("-1"));
        EXPECT_EQ(d.txtAudioChannels->text(), QStringLiteral("2"));
        QTest::mouseClick(d.btnCancel, Qt::LeftButton);
    });
}

TEST_F(FormASFSettingTest, BadInputInEveryNumericEditLeavesANumberOrNothing)
{
    struct Case {
        // Each case's shown text and stored value depend only on its own keystrokes, because
        // retype clears the edit first.
        const char* typed; // typed from an empty edit, key by key
        const char* shown;
        std::int64_t stored;
    };
    // Keys the edit rejects are dropped one by one. "2147483648" and "99999999999" both stop at
    // nine digits, "1e5" loses the e and becomes 15, and "nan" or "inf" drop every key, leaving
    // empty. Stored means intValue with -1 for no number, so "", "-" and "-1" all give -1.
    const Case cases[] = {
        {"", "", -1},
        {"-", "-", -1},
        {"-1", "-1", -1},
        {"-5", "-5", -5},
        {"2147483648", "214748364", 214748364},
        {"99999999999", "999999999", 999999999},
        {"12a", "12", 12},
        {"a12", "12", 12},
        {"1e5", "15", 15},
        {"nan", "", -1},
        {"inf", "", -1},
    };
    TfrmASFSetting dialog(&f().window(), orvex());
    // Shown so the edits can take focus for typed keys.
    dialog.show();
    for (const auto& [name, prop] : kEdits) {
        app::TNumberEdit* edit = editOf(dialog, name);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name) + " <- \"" + c.typed + "\"");
            retype(edit, QString::fromLatin1(c.typed));
            EXPECT_EQ(edit->text(), QString::fromLatin1(c.shown));
            EXPECT_EQ(edit->intValue().value_or(-1), c.stored);
        }
        // A long paste is refused whole: the text before it stays.
        retype(edit, "37");
        // 100000 sevens are appended after "37": end(false) moves the cursor to the end without
        // selecting. The whole paste is refused, not cut short.
        QApplication::clipboard()->setText(QString(100000, QLatin1Char('7')));
        edit->end(false);
        edit->paste();
        EXPECT_EQ(edit->text(), QStringLiteral("37"));
    }
}

} // namespace
} // namespace quorvid::test
