// The small routines the build steps share: sizes of size-list entries (DV
// and the 352 rule included), the DV decoder's resolution, device name
// patterns, the grabber's subtype choice, and emptying a graph.

#include <gtest/gtest.h>

#include "orvex/devices/PinHelpers.h"
#include "tests/orvex/EngineTestSupport.h"

using namespace quorvid::orvex;
using namespace quorvid::test;

namespace {

// Each test gets a new component and log recorder, so size lists, VideoSize, IsDV and IsPAL set by
// one test never reach another.
class GraphHelpersTest : public testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        Component = std::make_unique<TOrvex>();
        // The recorder is built from the component, so it has to come after Component; the tests
        // later ask it Has(code, text).
        Log = std::make_unique<TLogRecorder>(*Component);
    }
    // A shortcut to the engine the component owns; it is valid only while Component lives.
    TOrvexEngine& Engine() { return Component->Engine(); }
    std::unique_ptr<TOrvex> Component;
    std::unique_ptr<TLogRecorder> Log;
};

// Gives the text form of a subtype GUID, so the subtype lists can be written with the library's
// constants.
std::string Text(const media::Guid& Subtype)
{
    return media::GuidToText(Subtype);
}

} // namespace

TEST_F(GraphHelpersTest, SizeTextsAreReadWithBlanksAndRefusedWithoutSides)
{
    struct Row {
        const char* Text;
        bool Ok;
        int Width, Height;
    };
    // Blanks before the size and around the x are accepted; a missing width, a zero height,
    // letters, a missing x and a width too large for int are all refused.
    const Row Rows[] = {
        {" 352x288", true, 352, 288}, {"640 x 480", true, 640, 480},  {"   320x240", true, 320, 240},
        {"x480", false, 0, 0},        {"640x0", false, 0, 0},         {"abcx480", false, 0, 0},
        {"640", false, 0, 0},         {"99999999999x5", false, 0, 0},
    };
    for (const Row& R : Rows) {
        int W = 0, H = 0;
        EXPECT_EQ(Engine().ParseSizeText(R.Text, W, H), R.Ok) << R.Text;
        // Width and height are checked only on success, because this test fixes no values for a
        // refused text.
        if (R.Ok) {
            EXPECT_EQ(W, R.Width) << R.Text;
            EXPECT_EQ(H, R.Height) << R.Text;
        }
    }
}

TEST_F(GraphHelpersTest, SizesOfIndexesForOrdinaryAndDVDevices)
{
    int W = 0, H = 0;
    // No list yet: 320x240, and false.
    EXPECT_FALSE(Engine().SizeOfIndex(0, W, H));
    EXPECT_EQ(W, 320);
    EXPECT_EQ(H, 240);

    // Indexes count from 0, so 3 is 640x480 and 4 is past the end; -2 is refused, while -1 stands
    // for the current index.
    Engine().SetSizeList({"    320x240", " 160x120", " 320x240", " 640x480"});
    EXPECT_TRUE(Engine().SizeOfIndex(3, W, H));
    EXPECT_EQ(W, 640);
    EXPECT_FALSE(Engine().SizeOfIndex(4, W, H));
    EXPECT_FALSE(Engine().SizeOfIndex(-2, W, H));
    // The current index; one outside the list (a negative one too) means the default.
    for (int Current : {1, 9, -3}) {
        // VideoSize 1 gives 160x120; 9 and -3 lie outside the list, yet the call still succeeds
        // with 320 and the setting is brought back to zero or above.
        Engine().Settings.VideoSize = Current;
        EXPECT_TRUE(Engine().SizeOfIndex(-1, W, H)) << Current;
        EXPECT_EQ(W, Current == 1 ? 160 : 320) << Current;
        EXPECT_GE(Engine().Settings.VideoSize, 0);
    }

    // In DV mode the entries are names rather than sizes, and the frame follows the standard: PAL
    // gives 720x576 full, 360x288 half, 180x144 quarter and 88x72 dc; NTSC heights are 480, 240
    // and 60.
    Engine().SetSizeList({"    half", "   dc", "  quarter", " half", "full"});
    Engine().IsDV = true;
    struct Row {
        bool Pal;
        int Index, Width, Height;
    };
    const Row Rows[] = {{true, 4, 720, 576},  {true, 1, 88, 72},  {true, 2, 180, 144}, {true, 0, 360, 288},
                        {false, 4, 720, 480}, {false, 1, 88, 60}, {false, 3, 360, 240}};
    for (const Row& R : Rows) {
        Engine().IsPAL = R.Pal;
        ASSERT_TRUE(Engine().SizeOfIndex(R.Index, W, H));
        EXPECT_EQ(W, R.Width);
        EXPECT_EQ(H, R.Height);
    }
    // The list has five entries, so index 5 is refused in DV mode too.
    EXPECT_FALSE(Engine().SizeOfIndex(5, W, H));
    Engine().IsDV = false;
}

TEST_F(GraphHelpersTest, AnalogCardsCaptureAt352ByDefault)
{
    int W = 0, H = 0;
    Engine().AnalogVideoDecoderAvailable = true;
    Engine().Settings.VideoSize = 0;
    // With a decoder present and VideoSize 0, PAL picks the 352x288 entry at index 3 over the
    // default 720x576.
    Engine().SetSizeList({"    720x576", " 176x144", " 320x240", " 352x288", " 720x576"});
    Engine().CurrentStandard = 0x10; // PAL B
    EXPECT_TRUE(Engine().SizeOfCurrentIndex(-1, W, H));
    EXPECT_EQ(W, 352);
    EXPECT_EQ(H, 288);
    // NTSC needs 352x240, which this list lacks: the default entry stands.
    Engine().CurrentStandard = 0x1;
    EXPECT_TRUE(Engine().SizeOfCurrentIndex(-1, W, H));
    EXPECT_EQ(W, 720);
    Engine().CurrentStandard = 0x10;
    // Here 352x288 sits at index 1 and is still found, so the rule searches the list rather than
    // using a fixed place.
    Engine().SetSizeList({" 720x576", " 352x288"});
    EXPECT_TRUE(Engine().SizeOfCurrentIndex(-1, W, H));
    EXPECT_EQ(H, 288);
    EXPECT_EQ(W, 352);
}

TEST_F(GraphHelpersTest, TheDVDecoderDecodesAtTheChosenResolution)
{
    Engine().Build.ParametersSet = true;
    ASSERT_TRUE(Engine().CreateFilterGraph());
    TFilterRef Decoder = Engine().FilterGraph->addFilter(media::CLSID_DVVideoCodec, "DV Codec");
    ASSERT_TRUE(Decoder);
    // Each row traces VideoSize through to the decoder's "resolution" property: 4 is full, 1 dc, 2
    // quarter and 0 half, compared as the decimal text of the constant.
    Engine().SetSizeList({"    half", "   dc", "  quarter", " half", "full"});
    struct Row {
        int VideoSize;
        int Resolution;
    };
    for (const Row& R :
         {Row{4, media::DvFull}, Row{1, media::DvDc}, Row{2, media::DvQuarter}, Row{0, media::DvHalf}}) {
        Engine().Settings.VideoSize = R.VideoSize;
        ASSERT_TRUE(Engine().SetDVDecoderResolution(Decoder));
        EXPECT_EQ(Decoder->property("resolution").value_or(""), std::to_string(R.Resolution)) << R.VideoSize;
    }
    // Index 7 is outside the list: the call still succeeds, resets VideoSize to 0 and logs the
    // error; with an empty list it fails.
    Engine().Settings.VideoSize = 7;
    EXPECT_TRUE(Engine().SetDVDecoderResolution(Decoder));
    EXPECT_EQ(Engine().Settings.VideoSize, 0);
    EXPECT_TRUE(Log->Has(e_index_out_of_range, "DV VideoSize index out of range, index 0 used instead"));
    Engine().SetSizeList({});
    EXPECT_FALSE(Engine().SetDVDecoderResolution(Decoder));
}

TEST_F(GraphHelpersTest, DeviceNamePatterns)
{
    // Lists are lines ended by CRLF, and the answer is a 0-based line index or -1.
    const std::string Devices = "Integrated Camera\r\nUSB Video Device (WDM)\r\nusb2.0 camera\r\n";
    const std::string Generic = "Camera\r\nMy USB Camera\r\nOther USB Camera\r\n";
    struct Row {
        const std::string* List;
        const char* Pattern;
        int Index;
    };
    const Row Rows[] = {
        {&Devices, "*usb*", 1},
        {&Generic, "*usb*", 1},
        {&Devices, "usb*", 1},
        {&Generic, "usb*", -1},
        {&Devices, "*(wdm)", 1},
        {&Devices, "integrated camera", 0},
        {&Devices, " Integrated Camera ", 0},
        {&Devices, "camera", -1},
        {&Devices, "", -1},
        {&Devices, "*", -1},
        {&Devices, "**", -1},
    };
    // FindIndexByPattern is static, so it is called without an engine.
    for (const Row& R : Rows)
        EXPECT_EQ(TOrvexEngine::FindIndexByPattern(*R.List, R.Pattern), R.Index) << "'" << R.Pattern << "'";
}

TEST_F(GraphHelpersTest, TheGrabbersSubtypeByPreferenceAndByDepth)
{
    const std::string Rgb24 = Text(media::MEDIASUBTYPE_RGB24), Rgb32 = Text(media::MEDIASUBTYPE_RGB32),
                      Rgb565 = Text(media::MEDIASUBTYPE_RGB565), Yuy2 = Text(media::MEDIASUBTYPE_YUY2);
    struct Row {
        std::vector<std::string> Subtypes;
        bool ByDepth;
        int Asked;
        int Index;
        int Format;
    };
    // By the first row, asking RGB32 from {RGB24, RGB24, YUY2} gives 0; an exact match wins where
    // one exists (565 at 2, RGB32 at 3); a list with only YUY2 gives -1.
    const Row Rows[] = {
        // A format asked for that the device lacks: the nearest it has; the format stays.
        {{Rgb24, Rgb24, Yuy2}, false, fgf_RGB32, 0, fgf_RGB32},
        {{Rgb24, Rgb24, Yuy2}, true, fgf_RGB32, 0, fgf_RGB32},
        {{Rgb32, Rgb32}, true, fgf_RGB24, 0, fgf_RGB24},
        {{Yuy2, Yuy2, Rgb32}, false, fgf_RGB24, 2, fgf_RGB24},
        {{Yuy2, Yuy2, Rgb565, Rgb24}, false, fgf_RGB565, 2, fgf_RGB565},
        {{Yuy2, Yuy2, Rgb24, Rgb32}, true, fgf_RGB32, 3, fgf_RGB32},
        {{Yuy2, Yuy2}, false, fgf_RGB24, -1, fgf_RGB24},
    };
    for (const Row& R : Rows) {
        Engine().SetSubtypeList(R.Subtypes);
        int Format = R.Asked;
        // Format is passed by reference, and every row expects it to come back as asked.
        EXPECT_EQ(Engine().ChooseGrabberSubtype(R.ByDepth, Format), R.Index);
        EXPECT_EQ(Format, R.Format);
    }
}

TEST_F(GraphHelpersTest, EmptyingAGraphEndsOnAFilterThatStays)
{
    Engine().Build.ParametersSet = true;
    ASSERT_TRUE(Engine().CreateFilterGraph());
    auto& Graph = *Engine().FilterGraph;
    auto Source = Graph.addFilter("videotestsrc", "source");
    auto Sink = Graph.addFilter("fakesink", "sink");
    ASSERT_TRUE(Graph.connectDirect(Source->findPin("src"), Sink->findPin("sink")));

    // A graph whose last filter refuses to go: the loop ends and says so.
    std::vector<TFilterRef> Left = Graph.filters();
    // The remover refuses "sink", so the list can never empty; with two filters the loop must stop
    // after at most 4 removal calls and report false instead of running on.
    int Calls = 0;
    const bool Emptied = RemoveAllFiltersOf([&] { return Left; },
                                            [&](const TFilterRef& F) {
                                                ++Calls;
                                                if (F->name() == "sink")
                                                    return false;
                                                Left.erase(std::find(Left.begin(), Left.end(), F));
                                                return true;
                                            });
    EXPECT_FALSE(Emptied);
    EXPECT_EQ(Left.size(), 1u);
    EXPECT_LE(Calls, 4);
    // Pins were disconnected first.
    EXPECT_FALSE(Source->findPin("src")->connectedTo());

    // The engine's own removal on the real graph takes both filters.
    EXPECT_TRUE(Engine().RemoveAllFilters());
    EXPECT_TRUE(Graph.filters().empty());
}

TEST_F(GraphHelpersTest, NearestSizes)
{
    // Both 330x250 and 340x280-by-width lie near 320x240, and the plain nearest answer is index 2,
    // not the duplicate at 0; 1000x600 goes to 1280x720 at 5.
    Engine().SetSizeList({"    320x240", " 160x120", " 320x240", " 352x288", " 640x480", "1280x720"});
    EXPECT_EQ(Engine().NearestSizeIndex(330, 250), 2);
    EXPECT_EQ(Engine().NearestSizeIndex(1000, 600), 5);
    // Near in width, the closer shape wins: 340x280 is 352x288's shape.
    EXPECT_EQ(Engine().NearestSizeIndexSameShape(340, 280), 3);
    // 330x240 keeps the 4:3 shape of 320x240, so it lands on index 2.
    EXPECT_EQ(Engine().NearestSizeIndexSameShape(330, 240), 2);
    // With a single entry, every request gives index 0.
    Engine().SetSizeList({"    320x240"});
    Engine().Settings.VideoSize = 0;
    EXPECT_EQ(Engine().NearestSizeIndex(640, 480), 0);
}
