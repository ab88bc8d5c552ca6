#include "platform/codecs/CodecDialog.h"
#include "platform/codecs/Codecs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>

#include <functional>

using namespace quorvid::platform;

namespace {

class CodecDialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "codec_dialog_test";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance())
            app_ = new QApplication(argc, argv);
    }
    void SetUp() override { resetCodecSettings(); }
    void TearDown() override { resetCodecSettings(); }

    // Runs `act` on the modal dialog once it is shown; records whether one was.
    void whenShown(std::function<void(CodecConfigDialog*)> act)
    {
        shown_ = false;
        QTimer::singleShot(0, [this, act] { poll(act, 0); });
    }
    void poll(std::function<void(CodecConfigDialog*)> act, int tries)
    {
        auto* dialog = qobject_cast<CodecConfigDialog*>(QApplication::activeModalWidget());
        if (dialog) {
            shown_ = true;
            act(dialog);
            return;
        }
        if (tries < 200)
            QTimer::singleShot(10, [this, act, tries] { poll(act, tries + 1); });
    }

    static inline QApplication* app_ = nullptr;
    bool shown_ = false;
};

template <typename T> T* child(QWidget* dialog, const char* name)
{
    return dialog->findChild<T*>(QString::fromLatin1(name));
}

} // namespace

TEST_F(CodecDialogTest, AcceptedValuesAreRememberedAndUsedByTheNextSequence)
{
    whenShown([](CodecConfigDialog* dialog) {
        EXPECT_NE(dialog->windowTitle().indexOf(QStringLiteral("Microsoft Video 1")), -1);
        EXPECT_EQ(child<QSpinBox>(dialog, "quality"), nullptr) << "this codec has no quality setting";
        auto* keyFrames = child<QSpinBox>(dialog, "keyFrameInterval");
        ASSERT_NE(keyFrames, nullptr);
        EXPECT_EQ(keyFrames->value(), findCodec(kFourccMSVC)->defaultKeyRate);
        keyFrames->setValue(4);
        dialog->accept();
    });
    EXPECT_TRUE(showCodecConfigDialog(kFourccMSVC, nullptr));
    EXPECT_TRUE(shown_);
    EXPECT_EQ(codecSettings(kFourccMSVC).keyFrameInterval, 4);

    SequenceCompressor compressor;
    ASSERT_TRUE(compressor.start(kFourccMSVC, 32, 32, PixelFormat::BGR24, {}));
    Frame frame = Frame::allocate(32, 32, PixelFormat::BGR24, true);
    for (int i = 0; i < 9; ++i) {
        frame.setPixelRgb(i, i, 0xFFFFFF); // a small change per frame
        CompressedFrame out;
        ASSERT_TRUE(compressor.compressOne(frame, out));
        EXPECT_EQ(out.keyFrame, i % 4 == 0) << i;
    }
}

TEST_F(CodecDialogTest, QualityAndBitRateChoice)
{
    whenShown([](CodecConfigDialog* dialog) {
        auto* quality = child<QSpinBox>(dialog, "quality");
        auto* useBitRate = child<QRadioButton>(dialog, "useBitRate");
        auto* bitRate = child<QSpinBox>(dialog, "bitRate");
        ASSERT_TRUE(quality && useBitRate && bitRate);
        EXPECT_EQ(quality->value(), findCodec(kFourccH264)->defaultQuality / 100);
        EXPECT_FALSE(bitRate->isEnabled()) << "quality mode by default";
        useBitRate->setChecked(true);
        EXPECT_TRUE(bitRate->isEnabled());
        EXPECT_FALSE(quality->isEnabled());
        bitRate->setValue(800);
        dialog->accept();
    });
    EXPECT_TRUE(showCodecConfigDialog(kFourccH264, nullptr));
    EXPECT_EQ(codecSettings(kFourccH264).bitRate, 800000);

    // Shown again, the dialog starts from what was stored; Defaults resets it.
    whenShown([](CodecConfigDialog* dialog) {
        EXPECT_TRUE(child<QRadioButton>(dialog, "useBitRate")->isChecked());
        EXPECT_EQ(child<QSpinBox>(dialog, "bitRate")->value(), 800);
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
    setCodecSettings(kFourccMJPG, CodecSettings{3000, 0, 0});
    whenShown([](CodecConfigDialog* dialog) {
        auto* quality = child<QSpinBox>(dialog, "quality");
        ASSERT_NE(quality, nullptr);
        EXPECT_EQ(quality->value(), 30);
        quality->setValue(99);
        dialog->reject();
    });
    EXPECT_FALSE(showCodecConfigDialog(kFourccMJPG, nullptr));
    EXPECT_TRUE(shown_);
    EXPECT_EQ(codecSettings(kFourccMJPG).quality, 3000);
}

TEST_F(CodecDialogTest, NothingToConfigureShowsNothing)
{
    for (const uint32_t fourcc : {kFourccHFYU, kFourccDIB, makeFourCC('c', 'v', 'i', 'd')}) {
        // Should a dialog appear after all, close it so the test fails instead of hanging.
        whenShown([](CodecConfigDialog* dialog) { dialog->reject(); });
        EXPECT_FALSE(showCodecConfigDialog(fourcc, nullptr)) << fourCCText(fourcc);
        QApplication::processEvents();
        EXPECT_FALSE(shown_) << fourCCText(fourcc);
    }
}
