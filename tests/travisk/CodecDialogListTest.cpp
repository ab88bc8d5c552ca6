/*
 * Tests that vcmConfigDlg opens the modal settings dialog of the codec at a list index, parents it
 * to the given widget, stores what an accepted dialog sets, and answers 1 on accept and 0 on
 * cancel or when no dialog opens. vcmConfigDlg blocks in the dialog's own event loop, so whenShown
 * schedules a timer that poll runs from inside that loop; poll finds the dialog, records its title
 * and parent, then accepts or rejects it. SetUp clears the stored codec settings, the cached list
 * and the held codec, so each test starts from nothing.
 */
#include "platform/codecs/CodecDialog.h"
#include "platform/codecs/Codecs.h"
#include "travisk/CodecList.h"
#include "travisk/State.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSpinBox>
#include <QTimer>
#include <QWidget>

#include <functional>

using namespace quorvid::travisk;
namespace platform = quorvid::platform;

namespace {

class CodecDialogListTest : public ::testing::Test {
protected:
    // QApplication keeps references to argc and argv for its whole life, so they are static; the
    // application is created once for the suite and never deleted.
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "codec_dialog_list_test";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance())
            new QApplication(argc, argv);
    }
    void SetUp() override
    {
        platform::resetCodecSettings();
        forgetVideoCodecListForTests();
        codecConfigHolder().Close();
    }
    void TearDown() override { platform::resetCodecSettings(); }

    // Answers -1 with a non-fatal failure when the codec is not listed, so the test goes on and
    // vcmConfigDlg receives an index outside the list.
    int32_t indexOf(uint32_t fourcc)
    {
        const auto& list = videoCodecList();
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].handler == fourcc)
                return static_cast<int32_t>(i);
        ADD_FAILURE() << "codec " << platform::fourCCText(fourcc) << " not listed";
        return -1;
    }

    // Answers the next modal codec dialog with `act`; records its title.
    void whenShown(std::function<void(platform::CodecConfigDialog*)> act)
    {
        shownTitle_.clear();
        // A zero-delay timer only fires once an event loop runs, which here is the loop of the
        // modal dialog vcmConfigDlg opens.
        QTimer::singleShot(0, [this, act] { poll(act, 0); });
    }
    void poll(std::function<void(platform::CodecConfigDialog*)> act, int tries)
    {
        if (auto* dialog = qobject_cast<platform::CodecConfigDialog*>(QApplication::activeModalWidget())) {
            shownTitle_ = dialog->windowTitle();
            shownParent_ = dialog->parentWidget();
            act(dialog);
            return;
        }
        // Retries every 10 ms for up to 200 tries, about two seconds, then gives up without a
        // failure; the caller then sees an empty title.
        if (tries < 200)
            QTimer::singleShot(10, [this, act, tries] { poll(act, tries + 1); });
    }

    // Empty means no codec dialog was seen since the last whenShown; shownParent_ is not cleared
    // there.
    QString shownTitle_;
    QWidget* shownParent_ = nullptr;
};

} // namespace

TEST_F(CodecDialogListTest, DialogOfTheIndexedCodecOwnedByTheParent)
{
    QWidget owner;
    const int32_t mjpg = indexOf(platform::kFourccMJPG);
    whenShown([](platform::CodecConfigDialog* dialog) {
        // A spin box value of 40 is stored as a quality of 4000, as the checks below expect.
        dialog->findChild<QSpinBox*>(QStringLiteral("quality"))->setValue(40);
        dialog->accept();
    });
    EXPECT_EQ(vcmConfigDlg(mjpg, &owner), 1);
    EXPECT_NE(shownTitle_.indexOf(QStringLiteral("Motion JPEG")), -1) << shownTitle_.toStdString();
    EXPECT_EQ(shownParent_, &owner);
    EXPECT_EQ(platform::codecSettings(platform::kFourccMJPG).quality, 4000);
    EXPECT_EQ(codecConfigHolder().handler(), platform::kFourccMJPG);
    EXPECT_EQ(codecConfigHolder().quality(), 4000) << "the quality is read back after the dialog";

    // Cancel answers 0 and keeps the stored value.
    whenShown([](platform::CodecConfigDialog* dialog) { dialog->reject(); });
    EXPECT_EQ(vcmConfigDlg(mjpg, &owner), 0);
    EXPECT_EQ(platform::codecSettings(platform::kFourccMJPG).quality, 4000);
}

TEST_F(CodecDialogListTest, SecondCallShowsTheSecondCodec)
{
    const int32_t h264 = indexOf(platform::kFourccH264);
    const int32_t fmp4 = indexOf(platform::kFourccFMP4);
    whenShown([](platform::CodecConfigDialog* dialog) { dialog->accept(); });
    EXPECT_EQ(vcmConfigDlg(h264, nullptr), 1);
    EXPECT_NE(shownTitle_.indexOf(QStringLiteral("H.264")), -1);
    whenShown([](platform::CodecConfigDialog* dialog) { dialog->accept(); });
    EXPECT_EQ(vcmConfigDlg(fmp4, nullptr), 1);
    EXPECT_NE(shownTitle_.indexOf(QStringLiteral("MPEG-4")), -1);
    EXPECT_EQ(codecConfigHolder().handler(), platform::kFourccFMP4);
}

TEST_F(CodecDialogListTest, NoDialogForCodecsWithoutSettingsOrOutsideTheList)
{
    // (Microsoft Video 1 has only key frames, which "Key Frame Every" sets.)
    for (const int32_t index : {indexOf(platform::kFourccMSVC), indexOf(platform::kFourccHFYU),
                                indexOf(platform::kFourccDIB), -1, 1000}) {
        whenShown([](platform::CodecConfigDialog* dialog) { dialog->reject(); });
        EXPECT_EQ(vcmConfigDlg(index, nullptr), 0) << index;
        // Runs the pending zero-delay poll, so a dialog that had appeared would have set the
        // title.
        QApplication::processEvents();
        EXPECT_TRUE(shownTitle_.isEmpty()) << index;
    }
}
