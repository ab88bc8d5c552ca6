// The hotkey editor: what a key press makes of the hotkey, what it refuses,
// clearing, and the text round trip with the hotkey texts.
#include <gtest/gtest.h>

#include "app/controls/HotKeyEdit.h"
#include "tests/app/controls/QtTestApp.h"

#include <QSignalSpy>
#include <QTest>

#include <string>

namespace quorvid::test {
namespace {

using app::THotKeyEdit;

class HotKeyEditTest : public ::testing::Test {
protected:
    void SetUp() override { ensureQApplication(); }
};

TEST_F(HotKeyEditTest, APressBecomesTheHotKeyAndModifiersAloneOrNamelessKeysAreNotTaken)
{
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* expected; // the editor's text after the press, starting from "F6"
    };
    const Case cases[] = {
        {"a function key", Qt::Key_F9, Qt::NoModifier, "F9"},
        {"three modifiers", Qt::Key_F6, Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier,
         "Shift+Ctrl+Alt+F6"},
        {"a letter with Ctrl", Qt::Key_K, Qt::ControlModifier, "Ctrl+K"},
        {"Ctrl+V is a key, not a paste", Qt::Key_V, Qt::ControlModifier, "Ctrl+V"},
        {"a digit", Qt::Key_7, Qt::NoModifier, "7"},
        {"a keypad digit", Qt::Key_7, Qt::KeypadModifier, "Num 7"},
        {"a named key", Qt::Key_PageUp, Qt::AltModifier, "Alt+PgUp"},
        {"Delete with a modifier is a key", Qt::Key_Delete, Qt::ControlModifier, "Ctrl+Del"},
        {"Shift alone", Qt::Key_Shift, Qt::ShiftModifier, "F6"},
        {"Ctrl alone", Qt::Key_Control, Qt::ControlModifier, "F6"},
        {"Alt alone", Qt::Key_Alt, Qt::AltModifier, "F6"},
        {"a key the texts cannot name", Qt::Key_Exclam, Qt::ShiftModifier, "F6"},
        {"a plain character", Qt::Key_Semicolon, Qt::NoModifier, "F6"},
        {"Backspace clears", Qt::Key_Backspace, Qt::NoModifier, ""},
        {"Delete clears", Qt::Key_Delete, Qt::NoModifier, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        THotKeyEdit edit;
        edit.SetHotKeyText("F6");
        ASSERT_EQ(edit.text(), "F6");
        QTest::keyClick(&edit, c.key, c.modifiers);
        EXPECT_EQ(edit.text().toStdString(), c.expected);
        EXPECT_EQ(edit.HotKeyText(), c.expected);
    }
}

TEST_F(HotKeyEditTest, TextsComeBackAsTheyWentInAndEnterAndEscapeAreLeftToTheDialog)
{
    THotKeyEdit edit;
    QSignalSpy changed(&edit, &THotKeyEdit::hotKeyChanged);
    for (const char* text : {"F2", "Shift+Ctrl+F6", "Alt+A", "Num 0", "Ctrl+Enter"}) {
        edit.SetHotKeyText(text);
        EXPECT_EQ(edit.HotKeyText(), text);
    }
    // Another spelling of the same key reads back in the one form.
    edit.SetHotKeyText("ctrl+shift+f6");
    EXPECT_EQ(edit.HotKeyText(), "Shift+Ctrl+F6");
    // A text naming no key is no hotkey.
    edit.SetHotKeyText("Ctrl+Nothing");
    EXPECT_EQ(edit.HotKey(), 0);
    EXPECT_EQ(edit.text(), "");
    EXPECT_EQ(changed.count(), 7);

    edit.SetHotKeyText("F6");
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&edit, &press);
        EXPECT_FALSE(press.isAccepted());
        EXPECT_EQ(edit.HotKeyText(), "F6");
    }
    // Typing never puts characters into the text.
    QTest::keyClicks(&edit, "abc");
    EXPECT_EQ(edit.HotKeyText(), "C");
    EXPECT_EQ(edit.text(), "C");
}

} // namespace
} // namespace quorvid::test
