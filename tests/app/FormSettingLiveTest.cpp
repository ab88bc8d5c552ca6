// The options dialog on the capture component itself, previewing the
// simulated webcam on an X server: effects applied with the dialog still open
// reach the frames, the overlay picture is on the preview before OK, the
// chosen compressor writes the next recording, and the shot settings shape
// the next shot. Grey and the flip are seen on the camcorder's colour bars
// (the webcam's white ball on black is grey and symmetric already).
#include <gtest/gtest.h>
// gtest first: Xlib defines None, Bool and Status as macros.
#include "app/FormASFSetting.h"
#include "app/FormSetting.h"
#include "app/MainUnit.h"
#include "app/OrvexCaptureComponent.h"
#include "app/controls/NumberEdit.h"
#include "orvex/Orvex.h"
#include "platform/media/VideoOverlay.h"
#include "settings/Globals.h"
#include "tests/app/support/MainFixture.h"
#include "tests/orvex/EngineTestSupport.h"
#include "tests/platform/avi/AviTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QImageReader>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <functional>

namespace quorvid::test {
namespace {

namespace fs = std::filesystem;
using app::TfrmMain;
using app::TfrmSetting;
using settings::GlobalVars;

// Builds fixture settings that put the real capture component behind the main window, with the
// fixture's clock not faked, so waits below run against live frame delivery.
MainSetup realComponent()
{
    MainSetup setup;
    setup.fakeClock = false;
    setup.makeComponent = [] { return std::make_unique<app::OrvexCaptureComponent>(); };
    return setup;
}

// The click on the window's Settings command returns only after the dialog has closed, so the
// driver is queued first as a zero-delay timer on the window. It then fires inside the dialog's
// own event loop, while the dialog is open.
void withDialog(TfrmMain& window, const std::function<void(TfrmSetting&)>& drive)
{
    bool ran = false;
    QTimer::singleShot(0, &window, [&] {
        // The dialog is found by its object name; the cast gives null if no such child exists or
        // it has another type, and the test then fails without driving anything.
        auto* dialog = dynamic_cast<TfrmSetting*>(window.findChild<QDialog*>("frmSetting"));
        if (!dialog) {
            ADD_FAILURE() << "the options dialog is not open";
            return;
        }
        ran = true;
        drive(*dialog);
        // 2 is neither QDialog::Accepted (1) nor QDialog::Rejected (0). A dialog the driver left
        // open is closed with it, so the settings click can return.
        if (dialog->isVisible())
            dialog->done(2);
    });
    window.btnSettingClick();
    // False when the timer found no dialog, which has already been reported as a failure above.
    EXPECT_TRUE(ran);
}

// Owns one MainFixture per test, made by startPreview. frames_ numbers the saved shots so every
// shot goes to a new file.
class FormSettingLiveTest : public testing::Test {
protected:
    // Runs once for the whole suite, before any test creates its fixture: X thread support is set
    // up first, then the shared test application.
    static void SetUpTestSuite()
    {
        media::InitXThreads();
        TestApplication();
    }
    // Runs before every test, so each test's component starts on a fresh engine registry.
    void SetUp() override { FreshEngineRegistry(); }

    // Starts the window previewing the simulated webcam (or another kind).
    void startPreview(const std::string& settingsFile = {}, bool camcorder = false)
    {
        // Each call replaces the fixture. The settings text passed here is ini content, as the
        // overlay test shows, and it is in place before the window starts.
        MainSetup setup = realComponent();
        setup.settingsFile = settingsFile;
        f_ = std::make_unique<MainFixture>(setup);
        TfrmMain& w = f_->window();
        w.show();
        // The preview is started only once the window is exposed on the X server.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        // The camcorder source shows colour bars and the other source shows the webcam's ball.
        // Either way the preview must reach es_Preview within kGraphStartMs, or the component's
        // last error text is reported.
        if (camcorder)
            w.btnDVClick();
        else
            w.btnODClick();
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel().Engine().EngineState.load() == orvex::es_Preview; },
                                    kGraphStartMs))
            << w.Orvex().LastErrorText();
    }
    // Reaches the engine through the concrete component. The static_cast holds only because
    // realComponent always makes an OrvexCaptureComponent.
    orvex::TOrvex& panel() { return static_cast<app::OrvexCaptureComponent&>(f_->window().Orvex()).Panel(); }

    // A frame of the running preview, as the component saves it (BMP).
    QImage frame()
    {
        // Each shot gets a new numbered name (frame1.bmp, frame2.bmp, ...), so a file left by an
        // earlier shot can never pass for the new one.
        const std::string path = f_->dir().path().string() + "/frame" + std::to_string(++frames_) + ".bmp";
        // The preview may run before its first frame has come (a busy
        // machine): the shot is taken once there is one.
        if (!QTest::qWaitFor([&] { return f_->window().Orvex().CaptureFrameTo(app::fc_BmpFile, path); },
                             30000))
            return {};
        QImage picture;
        (void)QTest::qWaitFor(
            [&] {
                picture = QImage(QString::fromStdString(path));
                return !picture.isNull();
            },
            30000);
        // With every frame in RGB32, pixel() and qRed/qGreen/qBlue read the same way whatever
        // depth the BMP was saved in.
        return picture.convertToFormat(QImage::Format_RGB32);
    }
    // Waits for a frame that passes check (an applied setting rebuilds the
    // preview's graph, so the frame may follow a new start).
    bool frameWhere(const std::function<bool(const QImage&)>& check, QImage* last = nullptr)
    {
        QImage picture;
        const bool found = QTest::qWaitFor(
            [&] {
                picture = frame();
                return !picture.isNull() && check(picture);
            },
            kGraphStartMs);
        if (last)
            *last = picture;
        return found;
    }

    std::unique_ptr<MainFixture> f_;
    int frames_ = 0;
};

// Largest red, green or blue value over every pixel; 0 for an empty image. It stands for the
// ball's brightness because brightness shifts all channels alike.
int maxChannel(const QImage& picture)
{
    int most = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb p = picture.pixel(x, y);
            most = std::max({most, qRed(p), qGreen(p), qBlue(p)});
        }
    return most;
}

// Strongly red with little green and blue; the thresholds leave room for the colour conversion of
// the overlay picture.
bool isRed(QRgb p)
{
    return qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60;
}

TEST_F(FormSettingLiveTest, EffectsAppliedWhileOpenReachThePreviewAndResetAllBringsTheFirstFramesBack)
{
    ASSERT_NO_FATAL_FAILURE(startPreview());
    const QImage first = frame();
    ASSERT_FALSE(first.isNull());
    const QSize size = first.size();
    // The ball at its brightest (a little under white after the camera's
    // YUV); the grabber's brightness moves every channel by its value.
    const int brightest = maxChannel(first);
    // Above 200, a drop of 64 stays well clear of black and is easy to tell apart.
    ASSERT_GT(brightest, 200);
    // Two levels of slack allow for rounding through the colour conversions.
    auto near = [](int value, int wanted) { return std::abs(value - wanted) <= 2; };

    withDialog(f_->window(), [&](TfrmSetting& d) {
        // Apply applies only the page in view, so the effects page is brought up first.
        d.PageControl->setCurrentIndex(TfrmSetting::pgVideoEffect);
        // Brightness -64: the grabber takes 64 off every channel.
        d.trkBright->setValue(64);
        d.btnApply->click();
        // Read right after Apply: the property is set at once, while the frames may follow only
        // after the graph restarts.
        EXPECT_EQ(f_->window().Orvex().IntProperty("VideoProcessing_Brightness"), -64);
        QImage last;
        EXPECT_TRUE(frameWhere([&](const QImage& p) { return near(maxChannel(p), brightest - 64); }, &last))
            << maxChannel(last) << " for " << brightest;

        // Turned by 90 degrees the frames come upright, after the refresh.
        d.rdgRotationButtons[1]->click();
        d.btnApply->click();
        EXPECT_TRUE(frameWhere([&](const QImage& p) { return p.size() == size.transposed(); }, &last))
            << last.width() << " x " << last.height();

        // Reset All and Apply: the first frames' size and brightness.
        d.btnResetAll->click();
        // Apply writes the neutral values that Reset All put on the controls, so the first frame's
        // size and brightness return.
        d.btnApply->click();
        EXPECT_TRUE(frameWhere(
            [&](const QImage& p) { return p.size() == size && near(maxChannel(p), brightest); }, &last))
            << last.width() << " x " << last.height() << ", " << maxChannel(last);
        // Cancel after Apply leaves the applied values in place, so the properties read 0 after
        // the dialog closes.
        d.btnCancel->click();
    });
    EXPECT_EQ(f_->window().Orvex().IntProperty("VideoProcessing_Rotation"), 0);
    EXPECT_EQ(f_->window().Orvex().IntProperty("VideoProcessing_Brightness"), 0);
}

TEST_F(FormSettingLiveTest, GreyAndAHorizontalFlipActOnTheColourBars)
{
    // The camcorder shows colour bars: grey and left and right tell.
    ASSERT_NO_FATAL_FAILURE(startPreview({}, true));
    const QImage first = frame();
    ASSERT_FALSE(first.isNull());
    const int w = first.width();
    // A quarter of the way down lies inside the bars.
    const int y = first.height() / 4;
    // The white bar near the left edge, the blue one near the right.
    auto white = [](QRgb p) { return qRed(p) > 150 && qGreen(p) > 150 && qBlue(p) > 150; };
    auto blue = [](QRgb p) { return qBlue(p) > 150 && qRed(p) < 80 && qGreen(p) < 80; };
    // right is the mirror of left (x maps to w - 1 - x under a horizontal flip). For a width of
    // 720, left is 80 and right is 639, so a flip exactly swaps the two sampled pixels.
    const int left = w / 9;
    const int right = w - 1 - left;
    ASSERT_TRUE(white(first.pixel(left, y)) && blue(first.pixel(right, y)));
    // Samples every 7th pixel in each direction; the frame counts as grey when red, green and blue
    // are within 2 of each other at every sample.
    auto grey = [](const QImage& p) {
        for (int yy = 0; yy < p.height(); yy += 7)
            for (int xx = 0; xx < p.width(); xx += 7) {
                const QRgb c = p.pixel(xx, yy);
                if (std::abs(qRed(c) - qGreen(c)) > 2 || std::abs(qGreen(c) - qBlue(c)) > 2)
                    return false;
            }
        return true;
    };
    // Guards the grey check: it must fail on the unprocessed bars, or passing later would prove
    // nothing.
    ASSERT_FALSE(grey(first));

    withDialog(f_->window(), [&](TfrmSetting& d) {
        d.PageControl->setCurrentIndex(TfrmSetting::pgVideoEffect);
        // The first click turns grey on. The second click turns it off again before the flip, so
        // the flip is judged on coloured bars.
        d.chkGreyColor->click();
        d.btnApply->click();
        EXPECT_TRUE(frameWhere(grey));
        d.chkGreyColor->click();
        d.chkFlipHorizontal->click();
        d.btnApply->click();
        // The bars change sides.
        QImage last;
        EXPECT_TRUE(frameWhere(
            [&](const QImage& p) { return blue(p.pixel(left, y)) && white(p.pixel(right, y)); }, &last));
        // Reset All plus Apply must bring the bars back to their first sides.
        d.btnResetAll->click();
        d.btnApply->click();
        EXPECT_TRUE(
            frameWhere([&](const QImage& p) { return white(p.pixel(left, y)) && blue(p.pixel(right, y)); }));
        d.btnCancel->click();
    });
}

TEST_F(FormSettingLiveTest, TheBrowsedOverlayPictureIsOnThePreviewBeforeOKAndStaysAfterCancel)
{
    // The settings text turns overlays on and puts the picture at (40, 30), not transparent, so it
    // shows in its own red.
    ASSERT_NO_FATAL_FAILURE(startPreview("[Capture]\nEnableOverlay=1\n"
                                         "[Overlay]\nBitmapOverlayLeft=40\nBitmapOverlayTop=30\n"
                                         "BitmapOverlayTransparent=0\n"));
    const std::string picture = f_->dir().path().string() + "/mark.bmp";
    {
        // A 200 x 101 picture at (40, 30) covers x 40..239 and y 30..130 at full size.
        QImage red(200, 101, QImage::Format_RGB888);
        red.fill(qRgb(255, 0, 0));
        ASSERT_TRUE(red.save(QString::fromStdString(picture), "BMP"));
    }
    // Nothing red before.
    const QImage before = frame();
    ASSERT_FALSE(before.isNull());
    // (140, 80) lies inside the area the picture will cover, so red there can only come from the
    // overlay.
    EXPECT_FALSE(isRed(before.pixel(140, 80)));

    // The frame must be big enough to hold the box. Just inside its corners, (41, 31) and (238,
    // 129), the pixels are red; just outside, (38, 28) and (242, 133), they are not. This pins
    // both the position and the full size.
    auto redBox = [](const QImage& p) {
        return p.width() > 250 && p.height() > 140 && isRed(p.pixel(41, 31)) && isRed(p.pixel(238, 129)) &&
               !isRed(p.pixel(38, 28)) && !isRed(p.pixel(242, 133));
    };
    withDialog(f_->window(), [&](TfrmSetting& d) {
        // The picker is replaced so no file dialog opens; it returns the picture saved above.
        d.SetOverlayPicker([&](QWidget*, const QString&, const QString&) { return std::optional(picture); });
        d.PageControl->setCurrentIndex(TfrmSetting::pgOverlay);
        // Only Browse is clicked, neither Apply nor OK, yet the preview must show the picture
        // while the dialog is open.
        d.btnOverlayBrowse->click();
        QImage last;
        EXPECT_TRUE(frameWhere(redBox, &last));
        d.btnCancel->click();
    });
    // After Cancel the picture is still on the frames, and the global settings keep its file name.
    EXPECT_TRUE(frameWhere(redBox));
    EXPECT_EQ(GlobalVars.OverlayBitmapFile, picture);
}

TEST_F(FormSettingLiveTest, TheChosenCompressorWritesTheNextRecordingAndTheShotSettingsShapeTheNextShot)
{
    ASSERT_NO_FATAL_FAILURE(startPreview());
    const QImage first = frame();
    ASSERT_FALSE(first.isNull());
    TfrmMain& w = f_->window();
    withDialog(w, [&](TfrmSetting& d) {
        // Searches the compressor list by text for a Motion JPEG entry; when several match, the
        // last one wins.
        int mjpeg = -1;
        for (int i = 0; i < d.cmbVideoCodec->count(); ++i)
            if (d.cmbVideoCodec->itemText(i).contains("MJPG", Qt::CaseInsensitive) ||
                d.cmbVideoCodec->itemText(i).contains("Motion JPEG", Qt::CaseInsensitive))
                mjpeg = i;
        // A failed assertion returns only from this lambda; withDialog then closes the still-open
        // dialog with done(2).
        ASSERT_GE(mjpeg, 0);
        d.cmbVideoCodec->setCurrentIndex(mjpeg);
        // QComboBox::activated is emitted only for user choices, not by setCurrentIndex, so it is
        // emitted by hand to reach the dialog's handler.
        emit d.cmbVideoCodec->activated(mjpeg);
        d.rdgCompressionModeButtons[1]->click(); // on the fly
        d.PageControl->setCurrentIndex(TfrmSetting::pgShotFrame);
        d.txtPrefix->setText("Snap");
        // QLineEdit::textEdited is not emitted by setText, so it is emitted by hand, as typing
        // would.
        emit d.txtPrefix->textEdited("Snap");
        // The second picture type writes JPEG shots; the reader below checks the format.
        d.rdgPictureType1->click();
        // A picture size of 50 halves the shot: a 640 x 480 preview gives a 320 x 240 JPEG.
        d.trkPictureSize->setValue(50);
        d.btnOK->click();
    });
    ASSERT_TRUE(f_->messages().empty()) << f_->messages().front().text;

    // The shot: a half-size JPEG named after the prefix.
    const std::string folder = GlobalVars.CurrentFolder.valueOr(settings::wmOtherDevices, {});
    // The error_code overload keeps a missing or unreadable folder from throwing; the list is then
    // empty and the waits below run out.
    auto files = [&](const std::string& ext) {
        std::vector<std::string> found;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec))
            if (entry.path().extension() == ext)
                found.push_back(entry.path().string());
        return found;
    };
    w.ShotFrame();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !files(".jpg").empty(); }, 15000));
    const std::string shot = files(".jpg").front();
    // rfind at position 0 returns 0 only when the file name begins with the prefix.
    EXPECT_EQ(fs::path(shot).filename().string().rfind("Snap", 0), 0u) << shot;
    QImageReader reader(QString::fromStdString(shot));
    EXPECT_EQ(reader.format(), "jpeg");
    EXPECT_EQ(reader.size(), first.size() / 2);

    // The recording: Motion JPEG.
    w.ToggleVideoRecording();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel().Engine().EngineState.load() == orvex::es_Recording; },
                                kGraphStartMs))
        << w.Orvex().LastErrorText();
    QTest::qWait(2000);
    w.ToggleVideoRecording();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !files(".avi").empty() && !w.DeviceRecordingPending(); }, 30000));
    const std::string video = files(".avi").front();
    std::string codec;
    // ffprobe lists the file's streams; the codec name of the last video stream found is kept.
    for (const ProbeStream& stream : ffprobeStreams(video, false))
        if (stream.at("codec_type") == "video")
            codec = stream.at("codec_name");
    EXPECT_EQ(codec, "mjpeg") << video;
}

TEST_F(FormSettingLiveTest, TheASFSettingsChosenThroughTheOptionsDialogShapeTheNextRecording)
{
    ASSERT_NO_FATAL_FAILURE(startPreview());
    const QImage first = frame();
    ASSERT_FALSE(first.isNull());
    // The size asked for differs from the preview's, so the file shows the setting.
    ASSERT_NE(first.size(), QSize(176, 144));
    TfrmMain& w = f_->window();
    bool asfShown = false;
    withDialog(w, [&](TfrmSetting& d) {
        // Choosing ASF enables the ASF settings button.
        d.rdgCodecType1->click(); // ASF
        ASSERT_TRUE(d.btnASFSetting->isEnabled());
        // The ASF dialog is opened from inside the options dialog and blocks the same way, so its
        // driver is queued before its button is clicked. The driver then runs inside the ASF
        // dialog's loop.
        QTimer::singleShot(0, &w, [&] {
            auto* asf = dynamic_cast<app::TfrmASFSetting*>(w.findChild<QDialog*>("frmASFSetting"));
            if (!asf) {
                ADD_FAILURE() << "the ASF settings dialog is not open";
                return;
            }
            asfShown = true;
            asf->txtVideoWidth->setNumberText("176");
            asf->txtVideoHeight->setNumberText("144");
            asf->txtVideoBitRate->setNumberText("500000");
            asf->btnOK->setEnabled(true);
            asf->btnOK->click();
        });
        d.btnASFSetting->click();
        // OK on the options dialog applies the ASF choice on its codec page.
        d.btnOK->click();
    });
    ASSERT_TRUE(asfShown);
    ASSERT_TRUE(f_->messages().empty()) << f_->messages().front().text;

    const std::string folder = GlobalVars.CurrentFolder.valueOr(settings::wmOtherDevices, {});
    // An ASF recording may be written with either extension, so both are collected.
    auto videos = [&] {
        std::vector<std::string> found;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec))
            if (entry.path().extension() == ".wmv" || entry.path().extension() == ".asf")
                found.push_back(entry.path().string());
        return found;
    };
    w.ToggleVideoRecording();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel().Engine().EngineState.load() == orvex::es_Recording; },
                                kGraphStartMs))
        << w.Orvex().LastErrorText();
    QTest::qWait(2000);
    w.ToggleVideoRecording();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !videos().empty() && !w.DeviceRecordingPending(); }, 30000));
    const std::string video = videos().front();
    bool sawVideo = false;
    // Every video stream in the file must have the size set in the ASF dialog. sawVideo catches a
    // file with no video stream, which would otherwise pass unchecked.
    for (const ProbeStream& stream : ffprobeStreams(video, false))
        if (stream.at("codec_type") == "video") {
            sawVideo = true;
            EXPECT_EQ(stream.at("width"), "176") << video;
            EXPECT_EQ(stream.at("height"), "144") << video;
        }
    EXPECT_TRUE(sawVideo) << video;
}

} // namespace
} // namespace quorvid::test
