// The main window's video area on the capture component itself and the
// simulated devices, on an X server: whatever the size of the picture, it
// fills the area with its shape kept, and the rest of the area shows the
// window's background colour. Checked on screenshots of the server (the
// component's display draws the video, not Qt's painting of the window):
// the simulated webcam marks its picture's corners red, green, blue and
// yellow, and so does the clip the player plays here.
#include <gtest/gtest.h>
// gtest first: Xlib defines None, Bool and Status as macros.
#include "app/FileListForm.h"
#include "app/MainUnit.h"
#include "app/OrvexCaptureComponent.h"
#include "app/controls/ThumbnailGrid.h"
#include "app/controls/skin/SkinLayout.h"
#include "orvex/Displays.h"
#include "orvex/Orvex.h"
#include "orvex/OrvexEngine.h"
#include "platform/media/VideoOverlay.h"
#include "tests/app/support/MainFixture.h"
#include "tests/orvex/EngineTestSupport.h"
#include "tests/support/RunProgram.h"

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace quorvid::test {
namespace {

namespace fs = std::filesystem;
using app::TfrmMain;

// The video area of the window's layout, and the background colour the
// window gives the component.
constexpr QSize kArea(456, 342);
const QColor kBackground(213, 220, 225);

const QColor kRed(255, 0, 0), kGreen(0, 255, 0), kBlue(0, 0, 255), kYellow(255, 255, 0);

MainSetup realComponent()
{
    MainSetup setup;
    setup.fakeClock = false;
    // Recordings stay as recorded (no compression after them).
    setup.settingsFile = "[Codec]\nCompressionMode=0\n";
    setup.makeComponent = [] { return std::make_unique<app::OrvexCaptureComponent>(); };
    return setup;
}

// Clicks the window where the layout table puts the button.
void clickLayoutButton(TfrmMain& window, std::string_view name)
{
    const app::skin::SkinButton* button = app::skin::findButton(name);
    ASSERT_NE(button, nullptr) << name;
    const QPoint centre(button->rect.x + button->rect.width / 2, button->rect.y + button->rect.height / 2);
    QWidget* target = window.childAt(centre);
    ASSERT_NE(target, nullptr) << name;
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(&window, centre));
}

// The video area's pixels as the X server shows them. QUORVID_TEST_SHOT_DIR
// keeps each as a PNG there, to look at a failure.
QImage areaOnScreen(TfrmMain& window, const std::string& name)
{
    const QRect area(window.pnlImage->mapToGlobal(QPoint(0, 0)), window.pnlImage->size());
    const QImage shot = QGuiApplication::primaryScreen()
                            ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                            .toImage()
                            .convertToFormat(QImage::Format_RGB32);
    if (const char* dir = std::getenv("QUORVID_TEST_SHOT_DIR"))
        shot.save(QString::fromStdString(std::string(dir) + "/" + name + ".png"));
    return shot;
}

bool near(QRgb seen, const QColor& wanted, int tolerance)
{
    return std::abs(qRed(seen) - wanted.red()) <= tolerance &&
           std::abs(qGreen(seen) - wanted.green()) <= tolerance &&
           std::abs(qBlue(seen) - wanted.blue()) <= tolerance;
}

std::string describe(QPoint at, QRgb seen)
{
    std::ostringstream text;
    text << "at " << at.x() << "," << at.y() << " the screen shows " << qRed(seen) << "," << qGreen(seen)
         << "," << qBlue(seen);
    return text.str();
}

// The picture fills Fitted in the area: its corner marks sit in Fitted's
// corners (a pixel inside each, and in the middle of each mark), and every
// band of the area outside Fitted is the background, up to the pixel next
// to the picture.
void expectPictureFills(const QImage& area, const QRect& fitted)
{
    ASSERT_EQ(area.size(), kArea);
    // Marks are a sixteenth of the picture; JPEG and scaling blur colours a little.
    const int mx = fitted.width() / 32, my = fitted.height() / 32;
    const std::pair<QPoint, QColor> marks[] = {
        {fitted.topLeft() + QPoint(1, 1), kRed},          {fitted.topLeft() + QPoint(mx, my), kRed},
        {fitted.topRight() + QPoint(-1, 1), kGreen},      {fitted.topRight() + QPoint(-mx, my), kGreen},
        {fitted.bottomLeft() + QPoint(1, -1), kBlue},     {fitted.bottomLeft() + QPoint(mx, -my), kBlue},
        {fitted.bottomRight() + QPoint(-1, -1), kYellow}, {fitted.bottomRight() + QPoint(-mx, -my), kYellow}};
    for (const auto& [at, colour] : marks)
        EXPECT_TRUE(near(area.pixel(at), colour, 80))
            << describe(at, area.pixel(at)) << ", not the mark " << colour.name().toStdString();

    std::vector<QPoint> bands;
    const int right = kArea.width() - 1, bottom = kArea.height() - 1;
    for (const int x : {fitted.left() + mx, fitted.center().x(), fitted.right() - mx}) {
        if (fitted.top() > 0)
            bands.insert(bands.end(), {QPoint(x, 0), QPoint(x, fitted.top() - 1)});
        if (fitted.bottom() < bottom)
            bands.insert(bands.end(), {QPoint(x, fitted.bottom() + 1), QPoint(x, bottom)});
    }
    for (const int y : {fitted.top() + my, fitted.center().y(), fitted.bottom() - my}) {
        if (fitted.left() > 0)
            bands.insert(bands.end(), {QPoint(0, y), QPoint(fitted.left() - 1, y)});
        if (fitted.right() < right)
            bands.insert(bands.end(), {QPoint(fitted.right() + 1, y), QPoint(right, y)});
    }
    for (const QPoint at : bands)
        EXPECT_TRUE(near(area.pixel(at), kBackground, 8))
            << describe(at, area.pixel(at)) << ", not the background";
}

class MainVideoAreaTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The display's X sinks use Xlib from their streaming threads.
        media::InitXThreads();
        TestApplication();
    }
    void SetUp() override
    {
        FreshEngineRegistry();
        f = std::make_unique<MainFixture>(realComponent());
        w().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w()));
        ASSERT_EQ(w().pnlImage->size(), kArea);
    }
    void TearDown() override { f.reset(); }

    TfrmMain& w() { return f->window(); }
    orvex::TOrvex& panel() { return static_cast<app::OrvexCaptureComponent&>(w().Orvex()).Panel(); }
    orvex::TOrvexEngine& engine() { return panel().Engine(); }

    // The graph of State runs with a picture of Width x Height.
    bool running(orvex::TEngineState state, int width = 0, int height = 0)
    {
        return QTest::qWaitFor(
            [&] {
                return engine().EngineState.load() == state && engine().GraphState.load() == 2 &&
                       (width == 0 ||
                        (engine().Settings.VideoWidth == width && engine().Settings.VideoHeight == height));
            },
            30000);
    }

    // Two more pictures drawn by the running graph's main display: what is
    // on the screen then is what it shows.
    bool picturesDrawn()
    {
        const orvex::TDisplayRecord& main = engine().Displays().Records[orvex::dr_Main];
        const platform::media::VideoSink* sink = main.Sink.get();
        if (!sink)
            return false;
        const std::uint64_t before = sink->framesRendered();
        return QTest::qWaitFor(
            [&] { return main.Sink.get() == sink && sink->framesRendered() >= before + 2; }, 20000);
    }

    // The index of Entry ("640x480", "MJPG") in one of the webcam's lists.
    static int indexIn(const std::string& list, const std::string& entry)
    {
        std::istringstream lines(list);
        std::string line;
        for (int index = 0; std::getline(lines, line); ++index) {
            while (!line.empty() && (line.back() == '\r' || line.front() == ' '))
                line.erase(line.back() == '\r' ? line.size() - 1 : 0, 1);
            if (line == entry)
                return index;
        }
        return -1;
    }

    std::unique_ptr<MainFixture> f;
};

TEST_F(MainVideoAreaTest, TheWebcamsPictureFillsTheAreaAtEverySizeInPreviewAndRecording)
{
    clickLayoutButton(w(), "btnOD");
    ASSERT_TRUE(running(orvex::es_Preview)) << w().Orvex().LastErrorText();
    // Few pictures a second: the big ones are JPEG-coded by the camera.
    ASSERT_TRUE(w().Orvex().SetProperty("FrameRate", 5.0));

    struct SizeCase {
        const char* size;
        const char* subtype; // the camera offers its largest size only as JPEG
        int width, height;
        QRect fitted; // in the 456 x 342 area
    };
    const SizeCase cases[] = {
        {"320x240", "YUY2", 320, 240, QRect(0, 0, 456, 342)},      // smaller than the area: scaled up
        {"640x480", "YUY2", 640, 480, QRect(0, 0, 456, 342)},      // larger: scaled down, not cut
        {"1920x1080", "MJPG", 1920, 1080, QRect(0, 42, 456, 257)}, // wider: bands above and below
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.size);
        const int subtype = indexIn(panel().VideoSubtypes(), c.subtype);
        const int size = indexIn(panel().VideoSizes(), c.size);
        ASSERT_GE(subtype, 0) << panel().VideoSubtypes();
        ASSERT_GE(size, 0) << panel().VideoSizes();
        ASSERT_TRUE(w().Orvex().SetProperty("VideoSubtype", std::int64_t{subtype}));
        ASSERT_TRUE(w().Orvex().SetProperty("VideoSize", std::int64_t{size}));
        ASSERT_TRUE(running(orvex::es_Preview, c.width, c.height)) << w().Orvex().LastErrorText();
        ASSERT_TRUE(picturesDrawn());
        expectPictureFills(areaOnScreen(w(), std::string("preview-") + c.size), c.fitted);
    }

    // The recording's graph shows the last size alike.
    clickLayoutButton(w(), "btnODStart");
    ASSERT_TRUE(running(orvex::es_Recording, 1920, 1080)) << w().Orvex().LastErrorText();
    ASSERT_TRUE(picturesDrawn());
    expectPictureFills(areaOnScreen(w(), "recording"), cases[2].fitted);
    clickLayoutButton(w(), "btnODStart");
    EXPECT_TRUE(QTest::qWaitFor([&] { return w().FileListForm->EntryCount() == 1; }, 30000));
}

// The camcorder's picture (720 x 576, colour bars) is narrower than the
// area: bands left and right.
TEST_F(MainVideoAreaTest, TheCamcordersPictureFillsTheAreaBetweenBands)
{
    clickLayoutButton(w(), "btnDV");
    // Half size, from the camera's 625-line signal.
    ASSERT_TRUE(running(orvex::es_Preview, 360, 288)) << w().Orvex().LastErrorText();
    ASSERT_TRUE(picturesDrawn());
    const QRect fitted(14, 0, 428, 342);
    const QImage area = areaOnScreen(w(), "dv");
    for (const int y : {10, 171, 331}) {
        for (const int x : {0, fitted.left() - 1, fitted.right() + 1, kArea.width() - 1})
            EXPECT_TRUE(near(area.pixel(x, y), kBackground, 8)) << describe({x, y}, area.pixel(x, y));
    }
    // The bars from the picture's first column to its last: white on the
    // left, blue on the right.
    const QPoint first(fitted.left() + 2, 100), last(fitted.right() - 2, 100);
    EXPECT_TRUE(near(area.pixel(first), QColor(255, 255, 255), 48)) << describe(first, area.pixel(first));
    EXPECT_TRUE(near(area.pixel(last), QColor(0, 0, 255), 64)) << describe(last, area.pixel(last));
}

// A clip smaller than the area and wider (256 x 144), played from the file
// browser: scaled up to the area's width, bands above and below.
TEST_F(MainVideoAreaTest, ThePlayersPictureFillsTheArea)
{
    const std::string folder = f->root() + "OtherDevices/Default/";
    fs::create_directories(folder);
    const std::string marks = "drawbox=x=0:y=0:w=16:h=10:color=0xFF0000:t=fill,"
                              "drawbox=x=240:y=0:w=16:h=10:color=0x00FF00:t=fill,"
                              "drawbox=x=0:y=134:w=16:h=10:color=0x0000FF:t=fill,"
                              "drawbox=x=240:y=134:w=16:h=10:color=0xFFFF00:t=fill";
    for (const auto& [file, length] : {std::pair{"clip.avi", "30"}, std::pair{"clip.jpg", "0.1"}}) {
        std::vector<std::string> args{
            "ffmpeg", "-v",    "error", "-y",
            "-f",     "lavfi", "-i",    std::string("color=c=black:s=256x144:r=5:d=") + length,
            "-vf",    marks,   "-q:v",  "3"};
        if (std::string(file) == "clip.avi")
            args.insert(args.end(), {"-c:v", "mjpeg"});
        else
            args.insert(args.end(), {"-frames:v", "1"});
        args.push_back(folder + file);
        const ProgramResult made = runProgram(args);
        ASSERT_EQ(made.exitCode, 0) << made.errors;
    }

    clickLayoutButton(w(), "btnBF");
    app::TFileListForm& list = *w().FileListForm;
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.EntryCount() == 1; }, 10000));
    ASSERT_EQ(list.EntryCaption(0), "clip.avi");
    // A double click on the clip plays it.
    QAbstractItemView& grid = *list.imvViewer;
    const QPoint entry = grid.visualRect(grid.model()->index(0, 0)).center();
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, entry);
    QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, entry);
    ASSERT_TRUE(running(orvex::es_Player, 256, 144)) << w().Orvex().LastErrorText();
    ASSERT_TRUE(picturesDrawn());
    expectPictureFills(areaOnScreen(w(), "player"), QRect(0, 42, 456, 257));
}

} // namespace
} // namespace quorvid::test
