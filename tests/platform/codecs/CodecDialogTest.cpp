/*
 * Drives the modal codec settings dialog from inside its own event loop. whenShown queues a timer
 * before showCodecConfigDialog blocks, and the timer polls for the active modal dialog, acts on
 * its named child widgets and closes it. Each test then checks what the dialog stored, through
 * codecSettings or a compressor's key frame flags. The stored settings are reset before and after
 * every test, so values do not carry from one test to the next.
 */
#include "platform/codecs/CodecDialog.h"
#include "platform/codecs/Codecs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>

#include <functional>
#include <vector>

using namespace quorvid::platform;

namespace {

class CodecDialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // argc and argv are static because QApplication keeps references to them for as long as it
        // lives.
        static int argc = 1;
        static char name[] = "codec_dialog_test";
        static char* argv[] = {name, nullptr};
        // Created once for the whole suite, and only if no application exists yet.
        if (!QApplication::instance())
            app_ = new QApplication(argc, argv);
    }
    void SetUp() override { resetCodecSettings(); }
    void TearDown() override { resetCodecSettings(); }

    // Runs `act` on the modal dialog once it is shown; records whether one was.
    void whenShown(std::function<void(CodecConfigDialog*)> act)
    {
        // Must be called before showCodecConfigDialog, whose modal loop then runs the queued
        // timer; shown_ is cleared here so each show is judged on its own.
        shown_ = false;
        QTimer::singleShot(0, [this, act] { poll(act, 0); });
    }
    void poll(std::function<void(CodecConfigDialog*)> act, int tries)
    {
        // Null both while no modal widget is open and while the modal widget is of another type,
        // so polling goes on in either case.
        auto* dialog = qobject_cast<CodecConfigDialog*>(QApplication::activeModalWidget());
        if (dialog) {
            shown_ = true;
            act(dialog);
            return;
        }
        // At most 200 retries 10 ms apart, about two seconds; after that polling stops and shown_
        // stays false.
        if (tries < 200)
            QTimer::singleShot(10, [this, act, tries] { poll(act, tries + 1); });
    }

    static inline QApplication* app_ = nullptr;
    bool shown_ = false;
};

template <typename T> T* child(QWidget* dialog, const char* name)
{
    // Null when no child of that type carries the object name, so callers check the pointer before
    // use.
    return dialog->findChild<T*>(QString::fromLatin1(name));
}

} // namespace

// The dialog offers quality and bit rate only. Key frames are the host's own
// setting (the screen recorder's "Key Frame Every", the capture component's
// VideoCompression_KeyFrameRate): that one is shown and rules, so the dialog
// shows none of its own that would do nothing.
TEST_F(CodecDialogTest, AcceptedValuesAreRememberedAndTheCallersKeyFramesRule)
{
    // Both codecs here take a key-frame interval from the host.
    for (const uint32_t fourcc : {kFourccFMP4, kFourccH264}) {
        whenShown([](CodecConfigDialog* dialog) {
            // The check fails if any spin box has "frame" in its prefix or suffix.
            for (const QSpinBox* spin : dialog->findChildren<QSpinBox*>())
                EXPECT_EQ((spin->prefix() + spin->suffix()).indexOf(QStringLiteral("frame")), -1)
                    << spin->objectName().toStdString();
            auto* quality = child<QSpinBox>(dialog, "quality");
            ASSERT_NE(quality, nullptr);
            quality->setValue(40);
            dialog->accept();
        });
        EXPECT_TRUE(showCodecConfigDialog(fourcc, nullptr)) << fourCCText(fourcc);
        EXPECT_TRUE(shown_);
        // The dialog shows quality in percent and stores it times 100: 40 becomes 4000.
        EXPECT_EQ(codecSettings(fourcc).quality, 4000);

        SequenceOptions options;
        // An interval of 4 over 9 frames must flag frames 0, 4 and 8, whatever the dialog stored.
        options.keyFrameInterval = 4;
        SequenceCompressor compressor;
        ASSERT_TRUE(compressor.start(fourcc, 64, 48, PixelFormat::BGR24, options)) << compressor.lastError();
        Frame frame = Frame::allocate(64, 48, PixelFormat::BGR24, true);
        std::vector<CompressedFrame> packets;
        for (int i = 0; i < 9; ++i) {
            // Adds one more white pixel on the diagonal each frame, so consecutive frames differ
            // slightly.
            frame.setPixelRgb(i, i, 0xFFFFFF); // a small change per frame
            ASSERT_TRUE(compressor.compress(frame, packets));
        }
        ASSERT_TRUE(compressor.finish(packets));
        // After finish there is exactly one packet per frame.
        ASSERT_EQ(packets.size(), 9u);
        for (std::size_t i = 0; i < packets.size(); ++i)
            EXPECT_EQ(packets[i].keyFrame, i % 4 == 0) << fourCCText(fourcc) << " frame " << i;
    }
}

TEST_F(CodecDialogTest, QualityAndBitRateChoice)
{
    whenShown([](CodecConfigDialog* dialog) {
        auto* quality = child<QSpinBox>(dialog, "quality");
        auto* useBitRate = child<QRadioButton>(dialog, "useBitRate");
        auto* bitRate = child<QSpinBox>(dialog, "bitRate");
        ASSERT_TRUE(quality && useBitRate && bitRate);
        // The dialog opens at the codec's default quality, divided by 100 for display.
        EXPECT_EQ(quality->value(), findCodec(kFourccH264)->defaultQuality / 100);
        EXPECT_FALSE(bitRate->isEnabled()) << "quality mode by default";
        useBitRate->setChecked(true);
        EXPECT_TRUE(bitRate->isEnabled());
        EXPECT_FALSE(quality->isEnabled());
        // The bit rate is shown in thousands: 800 here is stored as 800000.
        bitRate->setValue(800);
        dialog->accept();
    });
    EXPECT_TRUE(showCodecConfigDialog(kFourccH264, nullptr));
    EXPECT_EQ(codecSettings(kFourccH264).bitRate, 800000);

    // Shown again, the dialog starts from what was stored; Defaults resets it.
    whenShown([](CodecConfigDialog* dialog) {
        EXPECT_TRUE(child<QRadioButton>(dialog, "useBitRate")->isChecked());
        EXPECT_EQ(child<QSpinBox>(dialog, "bitRate")->value(), 800);
        // Defaults goes back to quality mode, so accepting then stores a bit rate of 0 and quality
        // 90 as 9000.
        child<QPushButton>(dialog, "defaults")->click();
        EXPECT_FALSE(child<QRadioButton>(dialog, "useBitRate")->isChecked());
        child<QSpinBox>(dialog, "quality")->setValue(90);
        dialog->accept();
    });
    EXPECT_TRUE(showCodecConfigDialog(kFourccH264, nullptr));
    EXPECT_EQ(codecSettings(kFourccH264).bitRate, 0);
    EXPECT_EQ(codecSettings(kFourccH264).quality, 9000);
}

TEST_F(CodecDialogTest, CancelKeepsTheSettings)
{
    // Stored 3000 appears as 30; the 99 typed afterwards is dropped by reject.
    setCodecSettings(kFourccMJPG, CodecSettings{3000, 0});
    whenShown([](CodecConfigDialog* dialog) {
        auto* quality = child<QSpinBox>(dialog, "quality");
        ASSERT_NE(quality, nullptr);
        EXPECT_EQ(quality->value(), 30);
        quality->setValue(99);
        dialog->reject();
    });
    // A rejected dialog makes showCodecConfigDialog return false.
    EXPECT_FALSE(showCodecConfigDialog(kFourccMJPG, nullptr));
    EXPECT_TRUE(shown_);
    EXPECT_EQ(codecSettings(kFourccMJPG).quality, 3000);
}

TEST_F(CodecDialogTest, NothingToConfigureShowsNothing)
{
    // Microsoft Video 1 and ZMBV have only key frames, which the host sets.
    for (const uint32_t fourcc :
         {kFourccMSVC, kFourccZMBV, kFourccHFYU, kFourccDIB, makeFourCC('c', 'v', 'i', 'd')}) {
        // Should a dialog appear after all, close it so the test fails instead of hanging.
        whenShown([](CodecConfigDialog* dialog) { dialog->reject(); });
        // For these codecs the call returns false without opening anything.
        EXPECT_FALSE(showCodecConfigDialog(fourcc, nullptr)) << fourCCText(fourcc);
        // Lets the queued first poll run before shown_ is read.
        QApplication::processEvents();
        EXPECT_FALSE(shown_) << fourCCText(fourcc);
    }
}
