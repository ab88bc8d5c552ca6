/*
 * Tests showMessageWithCaptions, which shows a modal QMessageBox whose buttons carry captions
 * supplied by the caller and returns a result code for the button pressed. showAndClick queues a
 * poll before the blocking call. Once the modal box is active, the poll records its title, text,
 * icon, captions and button geometry, then clicks the chosen button so the call returns. Caption
 * buttons are found by the object names captionButton0, captionButton1 and so on.
 */
#include "platform/ui/MessageDialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace quorvid::platform;

namespace {

class MessageDialog : public ::testing::Test {
protected:
    // One QApplication serves the whole binary. It is static so it outlives every test, and it is
    // created only if no application exists yet. argc and argv are static too, because the
    // application keeps referring to them.
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "message_dialog_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            static QApplication app(argc, argv);
    }

    struct Seen {
        std::vector<std::string> captions; // in the order the buttons were created
        std::vector<int> widths;
        int dialogWidth = 0;
        // Outer edges of the button row: rowLeft is the smallest left edge and rowRight the
        // largest right edge over all caption buttons.
        int rowLeft = 0, rowRight = 0; // outer edges of the button row, in dialog coordinates
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
    };

    // Shows the dialog; once it is up, records what it shows and clicks the
    // button with the given caption.
    static int showAndClick(const std::string& click, MessageKind kind,
                            const std::vector<std::string>& captions, MessageButtons buttons, Seen& seen)
    {
        bool clicked = false;
        std::function<void()> poll;
        // Re-queues itself every 5 ms until a modal QMessageBox is active. The poll and clicked
        // live on this stack frame, which stays alive because showMessageWithCaptions blocks below
        // it.
        poll = [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) {
                QTimer::singleShot(5, poll);
                return;
            }
            seen.title = box->windowTitle();
            seen.text = box->text();
            seen.icon = box->icon();
            seen.dialogWidth = box->width();
            // Stops at the first missing name, so only buttons numbered from 0 without gaps are
            // recorded.
            for (int i = 0;; ++i) {
                auto* b = box->findChild<QPushButton*>(QStringLiteral("captionButton%1").arg(i));
                if (!b)
                    break;
                seen.captions.push_back(b->text().toStdString());
                seen.widths.push_back(b->width());
                const int left = b->mapTo(box, QPoint(0, 0)).x();
                // The first button sets rowLeft; rowRight starts at 0, so the largest right edge
                // wins.
                seen.rowLeft = i == 0 ? left : std::min(seen.rowLeft, left);
                seen.rowRight = std::max(seen.rowRight, left + b->width());
            }
            for (QAbstractButton* b : box->buttons()) {
                if (b->text().toStdString() == click) {
                    clicked = true;
                    b->click();
                    return;
                }
            }
            // With no matching caption the box is rejected so the call still returns, and clicked
            // stays false for the check below.
            box->reject();
        };
        // A zero-delay shot runs once the dialog's event loop starts turning, after
        // showMessageWithCaptions has begun.
        QTimer::singleShot(0, poll);
        const int result =
            showMessageWithCaptions(nullptr, "Device not found", "Warning", kind, captions, buttons);
        EXPECT_TRUE(clicked) << "no button captioned " << click;
        return result;
    }
};

TEST_F(MessageDialog, CaptionsGoToTheButtonsInTheFixedOrder)
{
    struct Case {
        MessageButtons buttons;
        std::vector<std::string> captions;
        std::string click;
        int expected;
    };
    // Captions are handed out in the fixed button order Yes, No, ... whatever order the flags were
    // written in. For Cancel|No|Yes, "Ja" goes to Yes and "Nein" to No, so clicking "Nein" returns
    // mrNo.
    const Case cases[] = {
        {ButtonOK | ButtonCancel, {"Bestätigen", "Abbrechen"}, "Bestätigen", mrOk},
        {ButtonOK | ButtonCancel, {"Bestätigen", "Abbrechen"}, "Abbrechen", mrCancel},
        // The set is counted Yes, No, ... whatever order the caller wrote it in.
        {ButtonCancel | ButtonNo | ButtonYes, {"Ja", "Nein", "Abbruch"}, "Nein", mrNo},
        {ButtonRetry | ButtonAbort | ButtonIgnore, {"A", "R", "I"}, "I", mrIgnore},
        // Extra captions are not used.
        {ButtonOK, {"Fine", "unused"}, "Fine", mrOk},
    };
    for (const Case& c : cases) {
        Seen seen;
        EXPECT_EQ(showAndClick(c.click, MessageKind::Warning, c.captions, c.buttons, seen), c.expected)
            << c.click;
        const auto order = buttonsInOrder(c.buttons);
        ASSERT_EQ(seen.captions.size(), order.size());
        // Only the first order.size() captions are compared; with ButtonOK alone, "unused" is
        // never shown.
        for (std::size_t i = 0; i < order.size(); ++i)
            EXPECT_EQ(seen.captions[i], c.captions[i]);
        EXPECT_EQ(seen.title, "Warning");
        EXPECT_EQ(seen.text, "Device not found");
    }
}

TEST_F(MessageDialog, ButtonsShareOneWidthAndFitTheDialog)
{
    // Short captions: the minimum width.
    Seen small;
    showAndClick("OK", MessageKind::Warning, {"OK", "Cancel"}, ButtonOK | ButtonCancel, small);
    // Both short captions get the minimum width of 88 px.
    EXPECT_EQ(small.widths, (std::vector<int>{88, 88}));
    EXPECT_EQ(small.icon, QMessageBox::Warning);

    // A long caption widens every button to its text width + 16.
    const std::string longCaption =
        "Continue without it"; // wider than 72 px, but the three fit a small screen
    Seen wide;
    showAndClick("No", MessageKind::Error, {"Yes", "No", longCaption}, ButtonYes | ButtonNo | ButtonCancel,
                 wide);
    QMessageBox probe;
    const int expected =
        QFontMetrics(probe.font()).horizontalAdvance(QString::fromStdString(longCaption)) + 16;
    ASSERT_GT(expected, 88);
    EXPECT_EQ(wide.widths, (std::vector<int>{expected, expected, expected}));
    // The dialog is at least as wide as three buttons of expected + 12 px each, plus 32; for
    // expected 150 that is 518 px.
    EXPECT_GE(wide.dialogWidth, (expected + 12) * 3 + 32);
    EXPECT_EQ(wide.icon, QMessageBox::Critical);

    // The row sits in the middle of the dialog.
    for (const Seen* s : {&small, &wide}) {
        const int leftGap = s->rowLeft;
        const int rightGap = s->dialogWidth - s->rowRight;
        EXPECT_GT(leftGap, 0);
        // The gaps left and right of the row may differ by 2 px, which leaves room for rounding
        // when the row is centred.
        EXPECT_LE(std::abs(leftGap - rightGap), 2) << leftGap << " vs " << rightGap;
    }
}

TEST(MessageDialogWidth, RuleForCaptionWidths)
{
    // Width is the widest caption plus 16, but never below 88: 72 gives 88, 73 gives 89, and {100,
    // 30} gives 116. An empty list gives the minimum.
    EXPECT_EQ(captionButtonWidth({}), 88);
    EXPECT_EQ(captionButtonWidth({20, 40}), 88);
    EXPECT_EQ(captionButtonWidth({71}), 88);
    EXPECT_EQ(captionButtonWidth({72}), 88);
    EXPECT_EQ(captionButtonWidth({73}), 89);
    EXPECT_EQ(captionButtonWidth({100, 30}), 116);
}

TEST_F(MessageDialog, RefusesWhatItCannotShow)
{
    // Fewer captions than buttons, no buttons: nothing is shown, result 0.
    EXPECT_EQ(
        showMessageWithCaptions(nullptr, "m", "t", MessageKind::Warning, {"OK"}, ButtonOK | ButtonCancel),
        mrNone);
    // No poll is queued in this test, so a dialog that was really shown would never be clicked.
    // Getting mrNone back shows none was shown.
    EXPECT_EQ(showMessageWithCaptions(nullptr, "m", "t", MessageKind::Warning, {}, ButtonOK), mrNone);
    EXPECT_EQ(showMessageWithCaptions(nullptr, "m", "t", MessageKind::Warning, {"OK"}, 0), mrNone);
    EXPECT_EQ(QApplication::topLevelWidgets().size(), 0);
}

} // namespace
