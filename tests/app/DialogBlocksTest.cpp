// The pieces every settings dialog is made of: the number edit, the two
// slider percentage formulas, the opener, and the language fixture the
// dialogs' caption tests rely on.

#include "app/DialogOpener.h"
#include "app/controls/NumberEdit.h"
#include "app/controls/PercentText.h"
#include "tests/app/controls/QtTestApp.h"
#include "tests/app/support/LanguageFixture.h"
#include "tests/app/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <stdexcept>

namespace quorvid::test {
namespace {

using app::TNumberEdit;
using Kind = TNumberEdit::Kind;

// Tests the shared building blocks of the settings dialogs: the number edit's key-by-key and
// loaded-text validation, the rounded and truncated slider percentage texts, the dialog opener's
// load, run, save and cleanup path, centring on the owner, and the distinct-language fixture. Each
// test runs a table of cases in a loop, with SCOPED_TRACE naming the failing row. The suite
// fixture only makes sure a QApplication exists before any widget is built. The language test
// installs a global language, so it ends by restoring the built-in one for later tests.
class DialogBlocks : public ::testing::Test {
protected:
    // Runs once for the whole suite, before the first test, because every widget below needs a
    // live QApplication.
    static void SetUpTestSuite() { ensureQApplication(); }
};

// One row of the typing test: the edit's kind, its starting text, the characters typed, an
// optional paste, and the expected text afterwards.
struct TypedCase {
    const char* name;
    Kind kind;
    QString before; // the edit's text before the change
    QString typed;  // typed key by key at the end
    QString pasted; // then inserted at once, as a paste is
    // The text the edit must show once typing and pasting are done.
    QString after;
};

TEST_F(DialogBlocks, NumberEditRefusesChangesThatMakeItsTextInvalid)
{
    // A hundred thousand sevens, far more digits than any 32-bit value has, used to check that one
    // oversized paste is refused whole.
    const QString longPaste(100000, QLatin1Char('7'));
    // Typed characters are judged one at a time, so an illegal key is dropped and later keys still
    // land. "2147483648" keeps its first nine digits because the tenth would pass 2147483647, and
    // eleven nines stop at nine. "1e5" loses the 'e' and becomes "15", and "1.2.3" loses the
    // second separator and becomes "1.23". A paste is judged as one change, so "12a" leaves "42"
    // unchanged.
    const TypedCase cases[] = {
        {"digits", Kind::Integer, "", "123", "", "123"},
        {"letter after digits", Kind::Integer, "12", "a", "", "12"},
        {"letter before digits", Kind::Integer, "", "a12", "", "12"},
        {"minus on unsigned", Kind::Integer, "", "-5", "", "5"},
        {"lone minus on signed", Kind::SignedInteger, "", "-", "", "-"},
        {"negative on signed", Kind::SignedInteger, "", "-5", "", "-5"},
        {"minus inside", Kind::SignedInteger, "5", "-", "", "5"},
        {"32-bit limit", Kind::Integer, "", "2147483647", "", "2147483647"},
        {"past 32 bits", Kind::Integer, "", "2147483648", "", "214748364"},
        {"signed lower limit", Kind::SignedInteger, "", "-2147483648", "", "-2147483648"},
        {"eleven nines", Kind::Integer, "", "99999999999", "", "999999999"},
        {"exponent", Kind::Integer, "", "1e5", "", "15"},
        {"nan", Kind::Integer, "", "nan", "", ""},
        {"pasted mixed text kept out", Kind::Integer, "42", "", "12a", "42"},
        {"pasted long text kept out", Kind::Integer, "42", "", longPaste, "42"},
        {"long paste as frame rate", Kind::FrameRate, "", "", longPaste, ""},
        {"frame rate with comma", Kind::FrameRate, "", "29,97", "", "29,97"},
        {"frame rate with dot", Kind::FrameRate, "", "29.97", "", "29.97"},
        {"second separator", Kind::FrameRate, "", "1.2.3", "", "1.23"},
        {"frame rate inf", Kind::FrameRate, "", "inf", "", ""},
        {"frame rate exponent", Kind::FrameRate, "", "1e5", "", "15"},
        {"negative frame rate", Kind::FrameRate, "", "-5", "", "5"},
    };
    for (const TypedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh edit per row, so one row's text and cursor cannot leak into the next.
        TNumberEdit edit(c.kind);
        edit.setNumberText(c.before);
        edit.setFocus();
        // Puts the cursor after the starting text without selecting it, so typed keys append
        // rather than replace.
        edit.end(false);
        if (!c.typed.isEmpty())
            QTest::keyClicks(&edit, c.typed);
        // insert() adds the whole string as one change, the way a paste does, instead of one key
        // at a time.
        if (!c.pasted.isEmpty())
            edit.insert(c.pasted);
        EXPECT_EQ(edit.text(), c.after);
    }
}

// One row of the loading test. intValue and rate are the parsed values expected from the shown
// text, nullopt when it holds no number.
struct LoadedCase {
    const char* name;
    Kind kind;
    QString loaded;
    QString shown;
    std::optional<std::int64_t> intValue;
    std::optional<double> rate;
};

TEST_F(DialogBlocks, NumberEditKeepsTheValidBeginningOfALoadedText)
{
    const LoadedCase cases[] = {
        {"trailing letter", Kind::Integer, "12a", "12", 12, std::nullopt},
        {"leading letter", Kind::Integer, "a12", "", std::nullopt, std::nullopt},
        {"empty", Kind::Integer, "", "", std::nullopt, std::nullopt},
        {"lone minus", Kind::SignedInteger, "-", "-", std::nullopt, std::nullopt},
        {"minus one", Kind::SignedInteger, "-1", "-1", -1, std::nullopt},
        {"too large", Kind::Integer, "2147483648", "214748364", 214748364, std::nullopt},
        {"comma rate", Kind::FrameRate, "29,97", "29,97", std::nullopt, 29.97},
        {"lone separator", Kind::FrameRate, ".", ".", std::nullopt, std::nullopt},
        {"rate with text", Kind::FrameRate, "15.00 fps", "15.00", std::nullopt, 15.0},
    };
    for (const LoadedCase& c : cases) {
        SCOPED_TRACE(c.name);
        TNumberEdit edit(c.kind);
        edit.setNumberText(c.loaded);
        EXPECT_EQ(edit.text(), c.shown);
        // After loading, the cursor must sit at the end of the shown text, so the user's next key
        // appends.
        EXPECT_EQ(edit.cursorPosition(), edit.text().size());
        EXPECT_EQ(edit.intValue(), c.intValue);
        EXPECT_EQ(edit.frameRateValue(), c.rate);
    }
}

// Both formulas share the same inputs, and the rows pin down where they differ. 32767 in
// -32768..32767 is just under half, so the rounded text is 50% and the truncated one 49%. Negative
// halves stay -50% in both.
TEST_F(DialogBlocks, SliderPercentagesFollowTheirFormulas)
{
    struct Case {
        int value, min, max;
        const char* rounded;
        const char* truncated;
    };
    // The 5 in 5..5 row has a range of zero width and still expects "0%".
    const Case cases[] = {
        {-32768, -32768, 32767, "-50%", "-50%"},
        {32767, -32768, 32767, "50%", "49%"},
        {0, -32768, 32767, "0%", "0%"},
        {49152, 0, 65535, "75%", "75%"},
        {-16384, -32768, 32767, "-25%", "-25%"},
        // 1 of 200 is half a percent: rounds to even (0), truncates to 0;
        // 3 of 200 rounds to 2, -3 of 200 to -2.
        {1, 0, 200, "0%", "0%"},
        {3, 0, 200, "2%", "1%"},
        {-3, -100, 100, "-2%", "-1%"},
        {5, 5, 5, "0%", "0%"},
        {-128, -128, 128, "-50%", "-50%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " in " + std::to_string(c.min) + ".." + std::to_string(c.max));
        EXPECT_EQ(app::SliderPercentRounded(c.value, c.min, c.max), c.rounded);
        EXPECT_EQ(app::SliderPercentTruncated(c.value, c.min, c.max), c.truncated);
    }
}

// A dialog that closes itself with result once its event loop runs.
std::unique_ptr<QDialog> closingDialog(int result, QPointer<QDialog>& watch)
{
    // The dialog is named so that the opener's log lines can be recognised by "TestDialog".
    auto dialog = std::make_unique<QDialog>();
    dialog->setObjectName("TestDialog");
    QDialog* raw = dialog.get();
    // The QPointer turns null when the dialog is destroyed, which lets the caller check that the
    // opener freed it.
    watch = raw;
    // The dialog is the timer's context object, so the timer is dropped if the dialog dies first.
    // done() ends the dialog's event loop with the given result as soon as events are processed.
    QTimer::singleShot(0, raw, [raw, result] { raw->done(result); });
    return dialog;
}

// Each row checks four outcomes: whether save ran, what the opener returned, that the dialog was
// destroyed, and whether a line naming the dialog was logged.
TEST_F(DialogBlocks, OpenerSavesOnlyAfterOkAndFreesTheDialogOnEveryPath)
{
    struct Case {
        const char* name;
        int result;
        bool loadThrows, saveThrows;
        bool expectSaved, expectReturn;
        bool expectLogged;
    };
    // A load that throws never reaches save and returns false. A save that throws has still run,
    // so saved is true, yet the call returns false and logs. Cancel neither saves nor logs.
    const Case cases[] = {
        {"ok", QDialog::Accepted, false, false, true, true, false},
        {"cancel", QDialog::Rejected, false, false, false, false, false},
        {"load fails", QDialog::Accepted, true, false, false, false, true},
        {"save fails", QDialog::Accepted, false, true, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        QWidget owner;
        owner.setGeometry(100, 100, 600, 400);
        QPointer<QDialog> watch;
        bool loaded = false, saved = false;
        app::SettingsDialogSteps steps;
        steps.load = [&] {
            loaded = true;
            if (c.loadThrows)
                throw std::runtime_error("bad value");
        };
        steps.save = [&] {
            saved = true;
            if (c.saveThrows)
                throw std::runtime_error("disk");
        };
        // Ownership of the dialog passes to the opener, and load runs on every row.
        const bool ok = app::RunSettingsDialog(&owner, closingDialog(c.result, watch), steps);
        EXPECT_TRUE(loaded);
        EXPECT_EQ(saved, c.expectSaved);
        EXPECT_EQ(ok, c.expectReturn);
        // The dialog must be gone even on the rows where load or save threw.
        EXPECT_TRUE(watch.isNull());
        bool logged = false;
        // Matches on the dialog's object name, so other log lines do not count.
        for (const std::string& line : log.lines())
            logged = logged || line.find("TestDialog") != std::string::npos;
        EXPECT_EQ(logged, c.expectLogged);
        QCoreApplication::processEvents(); // the failed load's pending close timer goes with its dialog
    }
}

TEST_F(DialogBlocks, OpenerCentresTheDialogOnItsOwner)
{
    QWidget owner;
    owner.setGeometry(200, 150, 800, 600);
    QDialog dialog;
    dialog.resize(200, 100);
    // The owner's centre is (600, 450), so the 200 by 100 dialog should end up with its frame
    // centred there.
    app::CentreOnOwner(&owner, dialog);
    const QPoint centre = dialog.frameGeometry().center();
    // A tolerance of one pixel allows for halving odd frame sizes in integers.
    EXPECT_NEAR(centre.x(), owner.frameGeometry().center().x(), 1);
    EXPECT_NEAR(centre.y(), owner.frameGeometry().center().y(), 1);
}

// Checks that the distinct language gives every key its own text, that placeholder filling uses
// that text, and that builtInTextsShown reports a widget still showing built-in English text.
TEST_F(DialogBlocks, DistinctLanguageGivesEveryKeyItsOwnTextAndFindsEnglishLeftovers)
{
    TempDir dir;
    const std::string file = (dir.path() / "distinct.ini").string();
    writeDistinctLanguageFile(file);
    settings::LanguageTable table;
    ASSERT_TRUE(settings::LoadLanguageInto(table, file));
    std::set<std::string> seen;
    // Walks every key by index from 0 to kLangKeyCount - 1. Each key must load its distinct text,
    // and no two keys may share one, which the set insert reports.
    for (std::size_t i = 0; i < settings::kLangKeyCount; ++i) {
        const auto key = static_cast<settings::LangKey>(i);
        EXPECT_EQ(table.text(key), distinctText(key)) << settings::langKeyName(key);
        EXPECT_TRUE(seen.insert(table.text(key)).second) << settings::langKeyName(key);
    }
    // A key with a placeholder is filled from the distinct text, not the built-in one.
    installDistinctLanguage();
    const std::string filled =
        settings::FormatText(settings::LangKey::IDS_MAIN_HOTKEY_ERROR_HHINT, {std::string("Ctrl+F6")});
    // rfind at position 0 checks that the filled text starts with the distinct text's first four
    // characters.
    EXPECT_EQ(filled.rfind(distinctText(settings::LangKey::IDS_MAIN_HOTKEY_ERROR_HHINT).substr(0, 4), 0), 0u)
        << filled;
    EXPECT_NE(filled.find("Ctrl+F6"), std::string::npos);

    QWidget root;
    root.setObjectName("root");
    root.setWindowTitle(shownText(settings::LangKey::IDS_DEVICESETTING_TITLE));
    auto* layout = new QVBoxLayout(&root);
    auto* group =
        new QGroupBox(shownText(settings::LangKey::IDS_DEVICESETTING_GENERAL_GROUP_VIDEODEVICESETTING));
    layout->addWidget(group);
    // The mnemonic '&' is not part of the reported text, so the button shows as "Cancel".
    auto* button = new QPushButton("&Cancel");
    button->setObjectName("btnCancel");
    layout->addWidget(button);
    // This label really shows a built-in caption, but that text is passed to builtInTextsShown
    // below as allowed, so it must not be reported.
    auto* fixed = new QLabel(
        QString::fromStdString(settings::builtInText(settings::LangKey::IDS_DEVICESETTING_GENERAL_CAPTION)));
    fixed->setObjectName("lblFixed");
    layout->addWidget(fixed);
    const auto found = builtInTextsShown(
        &root, {settings::builtInText(settings::LangKey::IDS_DEVICESETTING_GENERAL_CAPTION)});
    // The title and the group box use the distinct language's text, so only the Cancel button is
    // reported, as its object name followed by the quoted text.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], "btnCancel: \"Cancel\"");
    // Puts the built-in language back so later tests see the built-in texts.
    settings::restoreBuiltInLanguage();
}

} // namespace
} // namespace quorvid::test
