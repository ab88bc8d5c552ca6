// Property sheets of real encoder elements and the encoders' quality, bit-rate
// and key-frame table: what a page lists, values checked against kind and
// range, the state text and its reload onto a new element.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "platform/media/EncoderSettings.h"
#include "platform/media/MediaSystem.h"
#include "platform/media/Pipeline.h"
#include "platform/media/PropertySheet.h"

namespace media = quorvid::platform::media;

namespace {

// Builds the sheet for a factory. A factory it cannot read is recorded as a test failure with the
// reason, and a default-constructed sheet is returned, so callers always get a sheet object to
// check.
media::PropertySheet SheetOf(const std::string& Factory)
{
    std::string Error;
    auto Sheet = media::PropertySheet::ofFactory(Factory, &Error);
    if (!Sheet)
        ADD_FAILURE() << Factory << ": " << Error;
    return Sheet ? *Sheet : media::PropertySheet();
}

// Fields are declared graph first, so on destruction the filter is released before the graph that
// holds it.
struct TElement {
    std::unique_ptr<media::Graph> Graph;
    std::shared_ptr<media::Filter> Filter;
};

// Makes a graph and adds the factory's element to it as "enc". Failures use EXPECT, not ASSERT,
// because gtest's ASSERT needs a void function; callers must check Filter themselves.
TElement MakeElement(const std::string& Factory)
{
    TElement E;
    std::string Error;
    E.Graph = media::Graph::create("sheet test", &Error);
    EXPECT_TRUE(E.Graph) << Error;
    if (E.Graph)
        E.Filter = E.Graph->addFilter(Factory, "enc", {}, &Error);
    EXPECT_TRUE(E.Filter) << Error;
    return E;
}

} // namespace

TEST(PropertySheet, ListsWritablePlainPropertiesButNoPlacesOrNames)
{
    ASSERT_TRUE(media::InitialiseMedia());
    const media::PropertySheet Sheet = SheetOf("x264enc");
    // ASSERT first, so a missing entry stops the test before the lines below dereference a null
    // result.
    ASSERT_NE(Sheet.find("bitrate"), nullptr);
    EXPECT_EQ(Sheet.find("bitrate")->kind, media::PropertyKind::Unsigned);
    // Defaults come back as text: the unsigned default as digits, and the choice default by its
    // short name.
    EXPECT_EQ(Sheet.find("bitrate")->defaultValue, "2048");
    ASSERT_NE(Sheet.find("pass"), nullptr);
    EXPECT_EQ(Sheet.find("pass")->kind, media::PropertyKind::Choice);
    EXPECT_EQ(Sheet.find("pass")->defaultValue, "cbr");
    // A stored state must never point the element at a file (an option string
    // can name one too), nor rename it.
    for (const char* Hidden : {"name", "parent", "stats-file", "multipass-cache-file", "option-string"})
        EXPECT_EQ(Sheet.find(Hidden), nullptr) << Hidden;
    // filesink's location names a file, so that sheet leaves it out as well.
    EXPECT_EQ(SheetOf("filesink").find("location"), nullptr);
    // A factory that does not exist yields a result that tests false, not an empty sheet.
    EXPECT_FALSE(media::PropertySheet::ofFactory("no-such-element-here"));
}

TEST(PropertySheet, ValuesAreCheckedAgainstKindAndRange)
{
    ASSERT_TRUE(media::InitialiseMedia());
    media::PropertySheet Sheet = SheetOf("x264enc");
    struct Case {
        const char* Name;
        const char* Value;
        bool Accepted;
        const char* Stored;
    };
    // Each row sets one value. When it is accepted, the stored form is normalised: spaces are
    // trimmed, and a choice's long name or number maps to its short name. When it is refused, the
    // old value stays.
    const Case Cases[] = {
        {"bitrate", "5000", true, "5000"},
        {"bitrate", " 6000 ", true, "6000"},
        {"bitrate", "0", false, ""},       // below the minimum of 1
        {"bitrate", "2048001", false, ""}, // above the maximum
        {"bitrate", "-5", false, ""},
        {"bitrate", "12abc", false, ""},
        {"pass", "quant", true, "quant"},
        {"pass", "Constant Quality", true, "qual"}, // the long name maps to the short one
        {"pass", "17", true, "pass1"},
        {"pass", "7", false, ""},
        {"cabac", "false", true, "false"},
        {"cabac", "maybe", false, ""},
        {"ip-factor", "1.5", true, "1.5"},
        {"ip-factor", "nan", false, ""},
        {"no-such-property", "1", false, ""},
    };
    for (const Case& C : Cases) {
        // Read before the call so that a refused value can be checked to have left the old one in
        // place; for an unknown name the two reads just have to agree.
        const std::string Before = Sheet.value(C.Name);
        std::string Why;
        EXPECT_EQ(Sheet.setValue(C.Name, C.Value, &Why), C.Accepted) << C.Name << "=" << C.Value;
        EXPECT_EQ(Sheet.value(C.Name), C.Accepted ? C.Stored : Before) << C.Name << "=" << C.Value;
        if (!C.Accepted) {
            // Every refusal must say why through the out parameter.
            EXPECT_FALSE(Why.empty());
        }
    }
}

TEST(PropertySheet, StateHoldsOnlyChangesAndABadLineCostsOnlyItself)
{
    ASSERT_TRUE(media::InitialiseMedia());
    media::PropertySheet Sheet = SheetOf("x264enc");
    // A fresh sheet has no changes, so its state text is empty.
    EXPECT_EQ(Sheet.stateText(), "");
    ASSERT_TRUE(Sheet.setValue("bitrate", "3000"));
    ASSERT_TRUE(Sheet.setValue("key-int-max", "25"));
    // Setting bitrate twice still gives one name=value line for it, holding the last value, next
    // to one line for each other changed property.
    ASSERT_TRUE(Sheet.setValue("bitrate", "3100"));
    EXPECT_EQ(Sheet.stateText(), "bitrate=3100\nkey-int-max=25\n");

    media::PropertySheet Fresh = SheetOf("x264enc");
    // Each line is judged alone. The CRLF ending is accepted. The unknown name, the out-of-range
    // value and the line without "=" are the three rejections. The blank line counts as neither,
    // and the good line after them still applies.
    const auto Result = Fresh.loadStateText("bitrate=4000\r\n"
                                            "frobnicate=3\n"   // unknown
                                            "key-int-max=-1\n" // out of range
                                            "garbage line\n"   // no "="
                                            "\n"
                                            "cabac=false\n");
    // The applied names come in the order they appear in the text.
    EXPECT_EQ(Result.applied, (std::vector<std::string>{"bitrate", "cabac"}));
    EXPECT_EQ(Result.rejected.size(), 3u);
    EXPECT_EQ(Fresh.value("bitrate"), "4000");
    EXPECT_EQ(Fresh.value("key-int-max"), "0") << "a rejected line keeps the default";
    EXPECT_EQ(Fresh.value("cabac"), "false");
}

TEST(PropertySheet, StateReloadsOntoANewElement)
{
    ASSERT_TRUE(media::InitialiseMedia());
    TElement First = MakeElement("x264enc");
    ASSERT_TRUE(First.Filter);
    ASSERT_TRUE(First.Filter->setProperty("bitrate", "1234"));
    ASSERT_TRUE(First.Filter->setProperty("pass", "quant"));
    // ofFilter reads the element's current values, so properties set directly on the filter show
    // up as changes in stateText.
    auto Read = media::PropertySheet::ofFilter(*First.Filter);
    ASSERT_TRUE(Read);
    const std::string State = Read->stateText();
    EXPECT_NE(State.find("bitrate=1234\n"), std::string::npos) << State;
    EXPECT_NE(State.find("pass=quant\n"), std::string::npos) << State;

    TElement Second = MakeElement("x264enc");
    ASSERT_TRUE(Second.Filter);
    media::PropertySheet Sheet = SheetOf("x264enc");
    // The state is loaded into a fresh sheet, then applied to a second element; read back, it must
    // give the same text.
    EXPECT_TRUE(Sheet.loadStateText(State).rejected.empty());
    std::vector<std::string> Failed;
    EXPECT_TRUE(Sheet.applyTo(*Second.Filter, &Failed));
    EXPECT_TRUE(Failed.empty());
    EXPECT_EQ(Second.Filter->property("bitrate"), "1234");
    auto Back = media::PropertySheet::ofFilter(*Second.Filter);
    ASSERT_TRUE(Back);
    EXPECT_EQ(Back->stateText(), State);
}

// A sheet is put on a newly made element: what it leaves at the defaults is
// not written (the element keeps its own value), what it changed is.
TEST(PropertySheet, OnlyValuesOffTheirDefaultsAreWritten)
{
    ASSERT_TRUE(media::InitialiseMedia());
    TElement Element = MakeElement("x264enc");
    ASSERT_TRUE(Element.Filter);
    // The element's bitrate is moved off its default first, so that if applyTo wrote the sheet's
    // default of 2048 over it, the check below would catch it.
    ASSERT_TRUE(Element.Filter->setProperty("bitrate", "1234"));
    media::PropertySheet Sheet = SheetOf("x264enc");
    ASSERT_EQ(Sheet.value("bitrate"), "2048");
    ASSERT_TRUE(Sheet.setValue("key-int-max", "25"));
    ASSERT_TRUE(Sheet.setValue("pass", "quant"));
    ASSERT_TRUE(Sheet.setValue("cabac", "true")); // changed and changed back: a default again
    std::vector<std::string> Failed;
    EXPECT_TRUE(Sheet.applyTo(*Element.Filter, &Failed));
    EXPECT_TRUE(Failed.empty());
    EXPECT_EQ(Element.Filter->property("bitrate"), "1234") << "a default is not written";
    EXPECT_EQ(Element.Filter->property("key-int-max"), "25");
    EXPECT_EQ(Element.Filter->property("pass"), "quant");
}

// Sheets of one factory, made on several threads at once, share one reading
// of its properties but keep their values apart.
TEST(PropertySheet, SheetsOfAFactoryShareItsPropertiesAcrossThreads)
{
    ASSERT_TRUE(media::InitialiseMedia());
    constexpr int kThreads = 4;
    std::vector<std::optional<media::PropertySheet>> Sheets(kThreads);
    std::vector<std::thread> Threads;
    for (int I = 0; I < kThreads; ++I)
        Threads.emplace_back([&Sheets, I] {
            // Each thread writes only its own slot, and all threads are joined before any slot is
            // read, so the vector needs no lock.
            Sheets[std::size_t(I)] = media::PropertySheet::ofFactory("avenc_mjpeg");
            if (Sheets[std::size_t(I)])
                Sheets[std::size_t(I)]->setValue("gop-size", std::to_string(10 + I));
        });
    for (auto& Thread : Threads)
        Thread.join();
    const media::PropertySheet Fresh = SheetOf("avenc_mjpeg");
    for (int I = 0; I < kThreads; ++I) {
        ASSERT_TRUE(Sheets[std::size_t(I)]);
        // Compares addresses: every sheet of the factory must return a reference to the same
        // property list, whether it was built on a worker thread or afterwards.
        EXPECT_EQ(&Sheets[std::size_t(I)]->properties(), &Fresh.properties()) << "one reading for all";
        EXPECT_EQ(Sheets[std::size_t(I)]->value("gop-size"), std::to_string(10 + I));
    }
    EXPECT_EQ(Fresh.stateText(), "") << "values stay with their sheet";
}

TEST(EncoderSettings, MapsQualityBitRateAndKeyFramesOntoEachEncoder)
{
    ASSERT_TRUE(media::InitialiseMedia());
    struct Case {
        const char* Factory;
        bool Quality, BitRate, KeyFrames;
    };
    // jpegenc offers quality alone, and videoconvert, which is no encoder, offers none of the
    // three.
    const Case Cases[] = {
        {"x264enc", true, true, true},   {"avenc_mjpeg", true, true, true},
        {"jpegenc", true, false, false}, {"vp8enc", true, true, true},
        {"theoraenc", true, true, true}, {"videoconvert", false, false, false},
    };
    for (const Case& C : Cases) {
        if (!media::ElementFactoryExists(C.Factory))
            continue; // the table covers encoders that may not be installed
        const media::EncoderCapabilities Can = media::encoderCapabilities(SheetOf(C.Factory));
        EXPECT_EQ(Can.quality, C.Quality) << C.Factory;
        EXPECT_EQ(Can.bitRate, C.BitRate) << C.Factory;
        EXPECT_EQ(Can.keyFrames, C.KeyFrames) << C.Factory;
    }

    // x264enc: a bit rate in kbit/s and its bit-rate mode; the key frames.
    media::PropertySheet X264 = SheetOf("x264enc");
    ASSERT_TRUE(X264.setValue("pass", "quant"));
    // The values are quality, bit rate in bit/s and key-frame interval, in that order; a quality
    // of -1 asks for none, so quality is not applied.
    const auto Applied = media::applyEncoderValues(X264, {-1, 3'000'000, 50});
    EXPECT_TRUE(Applied.bitRate && Applied.keyFrames && !Applied.quality);
    // 3,000,000 bit/s is stored as 3000 because x264enc's bitrate is in kbit/s, and the mode set
    // to quant above is switched to cbr.
    EXPECT_EQ(X264.value("bitrate"), "3000");
    EXPECT_EQ(X264.value("pass"), "cbr");
    EXPECT_EQ(X264.value("key-int-max"), "50");
    const media::EncoderValues Back = media::readEncoderValues(X264);
    EXPECT_EQ(Back.bitRate, 3'000'000);
    EXPECT_EQ(Back.quality, -1) << "no quality outside the quality mode";
    EXPECT_EQ(Back.keyFrameInterval, 50);

    // avenc_mjpeg: quality on the quantizer (1 best .. 30), in the quantizer mode.
    media::PropertySheet Mjpeg = SheetOf("avenc_mjpeg");
    // The quality of 10000 gives quantizer 1, the best, and a quality of 0 lands on 30.
    EXPECT_TRUE(media::applyEncoderValues(Mjpeg, {10000, 0, 0}).quality);
    EXPECT_EQ(Mjpeg.value("quantizer"), "1");
    EXPECT_EQ(Mjpeg.value("pass"), "quant");
    EXPECT_TRUE(media::applyEncoderValues(Mjpeg, {0, 0, 0}).quality);
    EXPECT_EQ(Mjpeg.value("quantizer"), "30") << "cut to the encoder's range";
    EXPECT_TRUE(media::applyEncoderValues(Mjpeg, {7500, 0, 0}).quality);
    // Reading back allows a margin of 60, because the quality passes through the encoder's
    // whole-number quantizer and returns only near what was set.
    EXPECT_NEAR(media::readEncoderValues(Mjpeg).quality, 7500, 60);

    // jpegenc has no bit rate: asking for one changes nothing.
    media::PropertySheet Jpeg = SheetOf("jpegenc");
    // any() is false when none of the three was applied: quality was not asked for, and jpegenc
    // has neither bit rate nor key frames, so the sheet keeps no changes.
    EXPECT_FALSE(media::applyEncoderValues(Jpeg, {-1, 1'000'000, 10}).any());
    EXPECT_EQ(Jpeg.stateText(), "");
}
