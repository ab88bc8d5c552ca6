// The text-overlay template: how texts parse into segments, how segments
// render for a frame with a fixed clock, and the published settings.

#include "orvex/frames/TextOverlayTemplate.h"
#include "orvex/frames/OverlaySettings.h"

#include <gtest/gtest.h>

using namespace quorvid::orvex;
using quorvid::platform::DateTime;

namespace {

// Thursday 29 February 2024, 13:05:09.007
TLocalClock FixedClock(int* Calls = nullptr)
{
    // The clock reads the optional counter through the captured pointer on every call, so a test
    // can count how often rendering consults the clock. Without a counter it counts nothing.
    return [Calls] {
        if (Calls)
            ++*Calls;
        // Always the same instant, in the order year, month, day, hour, minute, second,
        // millisecond. Every rendered system time below is therefore fixed, for example "13:05"
        // for "hh:nn".
        return DateTime{2024, 2, 29, 13, 5, 9, 7};
    };
}

TFrameInfo SampleInfo()
{
    TFrameInfo Info;
    Info.FrameNumber = 42;
    // 37'234'500'000 units of 100 ns are 3723.45 s, that is 1 h 2 min 3 s and 45 hundredths. This
    // is where "3723.45" and "01:02:03 45" in the rendering cases come from.
    SplitFrameTime(37'234'500'000, Info);
    // A valid DV time code of 1, 2, 3, 4 renders as "01:02:03:04". The DV date (12:34:56) differs
    // from the clock's (13:05:09), so a case can tell which source a placeholder used.
    Info.DVTimeCode = {true, 1, 2, 3, 4};
    Info.DVDateTime = {true, 2024, 2, 29, 12, 34, 56};
    return Info;
}

// Parse returns a pointer that is dereferenced at once. The output starts empty, so the result is
// exactly the rendered text.
std::string Render(std::string_view Text, const TFrameInfo& Info = SampleInfo(),
                   const TCustomTexts& Custom = {})
{
    std::string Out;
    RenderOverlayText(*TTextOverlayTemplate::Parse(Text), Info, Custom, FixedClock(), Out);
    return Out;
}

} // namespace

TEST(TextOverlayTemplate, ParsesIntoSegments)
{
    struct Case {
        const char* Text;
        std::vector<TTemplateSegment> Segments;
    };
    // The cases show the parse rules. Every placeholder, known or not, is preceded by a literal
    // segment, even an empty one. An unknown name stays literal text with both signs. Names are
    // matched case-sensitively, so "%Time_Code%" is unknown. Only one digit may follow "custom",
    // so "%custom10%" stays literal. The sys_time and dv_time formats are kept in the segment's
    // text.
    const Case Cases[] = {
        {"", {}},
        {"plain", {{sk_Text, "plain"}}},
        // The unterminated placeholder at the end is dropped.
        {"A%B", {{sk_Text, "A"}}},
        // An empty literal before the opening sign is kept; the empty name is unknown.
        {"%%", {{sk_Text, ""}, {sk_Text, "%%"}}},
        {"%Time_Code%", {{sk_Text, ""}, {sk_Text, "%Time_Code%"}}},
        {"a%time_code%b%frame_count%%time_100ns%%time_sec%%time_full%c",
         {{sk_Text, "a"},
          {sk_TimeCode, ""},
          {sk_Text, "b"},
          {sk_FrameCount, ""},
          {sk_Text, ""},
          {sk_Time100ns, ""},
          {sk_Text, ""},
          {sk_TimeSec, ""},
          {sk_Text, ""},
          {sk_TimeFull, ""},
          {sk_Text, "c"}}},
        {"%sys_time[hh:nn]%", {{sk_Text, ""}, {sk_SysTime, "hh:nn"}}},
        // The last character goes whatever it is; an empty format stays empty.
        {"%sys_time[hh:nn)%", {{sk_Text, ""}, {sk_SysTime, "hh:nn"}}},
        {"%sys_time[%", {{sk_Text, ""}, {sk_SysTime, ""}}},
        {"%dv_time[yyyy]%", {{sk_Text, ""}, {sk_DVTime, "yyyy"}}},
        {"%custom0%%custom9%", {{sk_Text, ""}, {sk_Custom0, ""}, {sk_Text, ""}, {sk_Custom0 + 9, ""}}},
        {"%custom10%", {{sk_Text, ""}, {sk_Text, "%custom10%"}}},
        {"%customX%", {{sk_Text, ""}, {sk_Text, "%customX%"}}},
    };
    // The text is streamed after the comparison so a failing case names itself.
    for (const Case& C : Cases)
        EXPECT_EQ(TTextOverlayTemplate::Parse(C.Text)->Segments(), C.Segments) << "'" << C.Text << "'";
}

TEST(TextOverlayTemplate, StopsAtTheFortiethSegment)
{
    // 22 copies of "<n>%frame_count%" and one more opening sign: 45 signs.
    std::string Text;
    // Each copy adds two segments, a literal number and a placeholder, so 22 copies would make 44.
    // The cap of 40 cuts after the 20th copy, and the trailing "%end" is never reached.
    for (int N = 0; N < 22; ++N)
        Text += std::to_string(N) + "%frame_count%";
    Text += "%end";
    const auto Template = TTextOverlayTemplate::Parse(Text);
    EXPECT_EQ(Template->Segments().size(), 40u);
    // The template keeps the full text even though only 40 segments were parsed.
    EXPECT_EQ(Template->Text(), Text);
    std::string Expected;
    for (int N = 0; N < 20; ++N)
        Expected += std::to_string(N) + "42";
    EXPECT_EQ(Render(Text), Expected);

    // Nothing but percent signs.
    EXPECT_EQ(TTextOverlayTemplate::Parse(std::string(45, '%'))->Segments().size(), 40u);
    // Each "%%" pair parses as an empty literal plus a literal "%%", so 40 segments hold 20 pairs
    // and render as 40 signs. The 41st to 45th signs are cut off.
    EXPECT_EQ(Render(std::string(45, '%')), std::string(40, '%'));
}

TEST(TextOverlayTemplate, RendersEveryKindForAFrame)
{
    TCustomTexts Custom;
    // Only slot 7 is set; the other custom texts stay empty, so "%custom3%" renders as nothing.
    Custom[7] = "seven";
    struct Case {
        const char* Text;
        const char* Expected;
    };
    // An empty or unterminated sys_time format falls back to a full date and time layout, shown
    // here with the fixed clock.
    const Case Cases[] = {
        {"A%B", "A"},
        {"%%", "%%"},
        {"%Time_Code%", "%Time_Code%"},
        {"%custom10%", "%custom10%"},
        {"[%custom7%][%custom3%]", "[seven][]"},
        {"%time_code%", "01:02:03:04"},
        {"%frame_count%", "42"},
        {"%time_100ns%|%time_100ns%", "37234500000|37234500000"},
        {"%time_sec%", "3723.45"},
        {"%time_full%", "01:02:03 45"},
        {"%sys_time[hh:nn]%", "13:05"},
        {"%sys_time[%", "2/29/2024 1:05:09 PM"},
        {"%sys_time[]%", "2/29/2024 1:05:09 PM"},
        {"%dv_time[dd/mm/yy hh:nn:ss]%", "29/02/24 12:34:56"},
        {"%unknown%", "%unknown%"},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(Render(C.Text, SampleInfo(), Custom), C.Expected) << C.Text;

    // Without a DV time code or date, their placeholders give nothing.
    TFrameInfo NoDv = SampleInfo();
    // Only the Valid flags change; the other DV fields still hold their sample values, yet both
    // placeholders must render empty.
    NoDv.DVTimeCode.Valid = false;
    NoDv.DVDateTime.Valid = false;
    EXPECT_EQ(Render("<%time_code%><%dv_time[yyyy]%>", NoDv), "<><>");

    // The default template, once set, renders every line.
    EXPECT_EQ(Render(kDefaultTextOverlayString), "Note: the date/time formats \r\n"
                                                 "can be easily modified.\r\n"
                                                 "\r\n"
                                                 "system date/time: 29/02/24 13:05:09\r\n"
                                                 "DV time code: 01:02:03:04\r\n"
                                                 "DV date/time: 29/02/24 12:34:56\r\n"
                                                 "frame count: 42\r\n"
                                                 "time (full): 01:02:03 45\r\n"
                                                 "time (sec): 3723.45\r\n"
                                                 "time (ns): 37234500000");
}

TEST(TextOverlayTemplate, ReadsTheClockOnlyWhenNeededAndCapsUserFormats)
{
    int Calls = 0;
    std::string Out;
    RenderOverlayText(*TTextOverlayTemplate::Parse("%sys_time[hh]%:%sys_time[nn]%"), SampleInfo(), {},
                      FixedClock(&Calls), Out);
    EXPECT_EQ(Out, "13:05");
    // The two sys_time placeholders in one text render from a single clock reading.
    EXPECT_EQ(Calls, 1);
    Out.clear();
    RenderOverlayText(*TTextOverlayTemplate::Parse("%frame_count%"), SampleInfo(), {}, FixedClock(&Calls),
                      Out);
    // A template without sys_time never reads the clock, so the counter shared with the first
    // render stays at 1.
    EXPECT_EQ(Calls, 1);

    // A hostile format inside the placeholder yields a capped text.
    std::string Hostile = "%sys_time[";
    // 20000 copies of "dddd " make a format of 100000 characters. The rendered text must still fit
    // within kMaxFormattedDateTime.
    for (int I = 0; I < 20000; ++I)
        Hostile += "dddd ";
    Hostile += "]%";
    EXPECT_LE(Render(Hostile).size(), quorvid::platform::kMaxFormattedDateTime);
}

TEST(OverlaySettingsPublisher, HoldsTheDefaultTextUnparsedUntilATemplateIsSet)
{
    TOverlaySettingsPublisher Publisher;
    // Current hands out a snapshot pointer. Later changes publish a new snapshot rather than
    // altering this one, as the checks at the end show.
    auto Settings = Publisher.Current();
    EXPECT_EQ(Settings->TemplateText, kDefaultTextOverlayString);
    // Until a template text is set, only the default text is held and no parsed template exists.
    EXPECT_EQ(Settings->Template, nullptr);
    EXPECT_EQ(Settings->TextRight, 320);
    EXPECT_EQ(Settings->TextFontColor, QColor(0, 255, 255));

    Publisher.SetTemplateText("one %frame_count%");
    Publisher.SetTemplateText("two %frame_count%");
    Publisher.SetCustomText(3, "three");
    Publisher.SetCustomText(10, "ignored");
    Publisher.SetCustomText(-1, "ignored");
    // Update runs the function on the settings, and the result shows in the next Current snapshot.
    Publisher.Update([](TOverlaySettings& S) { S.TextLeft = 9; });
    const auto Now = Publisher.Current();
    // Two sets in a row: the second is in force, nothing was dropped.
    EXPECT_EQ(Now->TemplateText, "two %frame_count%");
    ASSERT_NE(Now->Template, nullptr);
    EXPECT_EQ(Now->Template->Text(), "two %frame_count%");
    EXPECT_EQ(Now->CustomTexts[3], "three");
    EXPECT_EQ(Now->TextLeft, 9);
    // A snapshot taken earlier stays as it was.
    EXPECT_EQ(Settings->TextLeft, 0);
    EXPECT_EQ(Settings->Template, nullptr);
    // ColorFromTColor takes red from the lowest byte, then green, then blue, and ignores the top
    // byte. For example, 0x80123456 gives red 0x56, green 0x34 and blue 0x12.
    EXPECT_EQ(ColorFromTColor(0x00FFFF00), QColor(0, 255, 255));
    EXPECT_EQ(ColorFromTColor(0x80123456), QColor(0x56, 0x34, 0x12));
}
