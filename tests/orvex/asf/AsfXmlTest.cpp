// The profile editor: token lines, the generated layout, stream kinds,
// removal with renumbering, attribute edits, escaping, and refused texts.

#include "orvex/asf/AsfXml.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QString>

using namespace quorvid::orvex;

namespace {

QString Fixture(const char* Name)
{
    // Fixtures are read as UTF-8; a failed open is reported, and the empty result then fails the
    // parse that follows.
    QFile File(QStringLiteral(QUORVID_TEST_FIXTURES "/") + QLatin1String(Name));
    EXPECT_TRUE(File.open(QIODevice::ReadOnly)) << Name;
    return QString::fromUtf8(File.readAll());
}

// A profile built from streams given as (major type, child element, name,
// number); an empty major type leaves the attribute out.
struct StreamDef {
    QString Major;
    QString Child;
    QString Name;
    int Number;
    // Defaults to the usual element name. A test can pass another spelling to check that element
    // names match in any letter case.
    QString Element = QStringLiteral("streamconfig");
};

// The major types that mark video and audio streams, used as the attribute values in generated
// profiles.
const QString kVideoMajor = QStringLiteral("{73646976-0000-0010-8000-00AA00389B71}");
const QString kAudioMajor = QStringLiteral("{73647561-0000-0010-8000-00AA00389B71}");

// The profile is built as text so that each removal case can set the order of its streams, their
// kinds and what marks them. Every stream gets the same bitrate and media type. With
// WithReferences, a streamprioritization element lists each stream number once, which gives the
// renumbering something to update.
QString ProfileOf(const std::vector<StreamDef>& Streams, bool WithReferences = true)
{
    QString Xml = QStringLiteral("<profile version=\"524288\" name=\"generated\">");
    for (const auto& S : Streams) {
        Xml += QStringLiteral("<%1").arg(S.Element);
        if (!S.Major.isEmpty())
            Xml += QStringLiteral(" majortype=\"%1\"").arg(S.Major);
        Xml += QStringLiteral(" streamnumber=\"%1\" streamname=\"%2\" bitrate=\"1000\" bitratemode=\"1\">")
                   .arg(S.Number)
                   .arg(S.Name);
        Xml += QStringLiteral("<wmmediatype subtype=\"x\">");
        // Without a child element only the major type is left to say what kind the stream is.
        if (!S.Child.isEmpty())
            Xml += QStringLiteral("<%1 nChannels=\"2\" dwBitRate=\"1000\" biwidth=\"320\"/>").arg(S.Child);
        Xml += QStringLiteral("</wmmediatype></%1>").arg(S.Element);
    }
    if (WithReferences) {
        Xml += QStringLiteral("<streamprioritization>");
        for (const auto& S : Streams)
            Xml += QStringLiteral("<stream number=\"%1\" mandatory=\"0\"/>").arg(S.Number);
        Xml += QStringLiteral("</streamprioritization>");
    }
    return Xml + QStringLiteral("</profile>");
}

// The values of every attribute Name (any case) in the token list, in order.
QStringList ValuesOf(const TXML& Xml, const QString& Name)
{
    // Attribute tokens have the form name=value with entities already decoded. Matching is on the
    // whole name, in any case, so "bitrate" does not pick up "bitratemode".
    QStringList Values;
    for (const QString& Line : Xml.Tokens)
        if (IsAttributeToken(Line) && SameName(TokenName(Line), Name))
            Values.append(TokenValue(Line));
    return Values;
}

// The stream names left, in order.
QStringList StreamNames(const TXML& Xml)
{
    return ValuesOf(Xml, QStringLiteral("streamname"));
}

// Generates, parses the output again and expects the same lines.
void ExpectRoundTrip(TXML& Xml)
{
    // Checks that what Generate writes parses back into exactly the tokens it was made from; an
    // edit that writes a broken layout fails here.
    ASSERT_TRUE(Xml.Generate());
    TXML Again;
    ASSERT_TRUE(Again.Parse(Xml.GeneratedText())) << Again.LastError.toStdString();
    EXPECT_EQ(Again.Tokens, Xml.Tokens);
}

} // namespace

// ---------------------------------------------------------------------------
// Tokens and the generated layout

TEST(AsfXmlTest, ParseMakesOneLinePerElementEdgeAndAttribute)
{
    TXML Xml;
    ASSERT_TRUE(Xml.Parse(QStringLiteral("<?xml version=\"1.0\"?><!-- note --><?pi data?><a x=\"1\" y='two'> "
                                         "text <b/><c z=\"&amp;&#65;\"></c></a>")));
    // The expected tokens show the format. "<" opens an element and ">" closes one, and an
    // attribute is name=value without quotes and with entities resolved. The self-closing b yields
    // both an open and a close token. The declaration, comment, processing instruction and text
    // produce no tokens.
    const QStringList Expected = {"<a", "x=1", "y=two", "<b", ">b", "<c", "z=&A", ">c", ">a"};
    EXPECT_EQ(Xml.Tokens, Expected);
    // After a complete parse the depth is back to 0 and no element is left open.
    EXPECT_EQ(Xml.Depth, 0);
    EXPECT_TRUE(Xml.OpenElements.isEmpty());
}

TEST(AsfXmlTest, GenerateWritesOneAttributePerLineWithFiveBlanksAndClosingTags)
{
    TXML Xml;
    ASSERT_TRUE(
        Xml.Parse(QStringLiteral("<profile a=\"1\"><streamconfig majortype=\"x\" streamnumber=\"1\">"
                                 "<waveformatex nChannels=\"2\"/></streamconfig><empty/></profile>")));
    ASSERT_TRUE(Xml.Generate());
    // Expected layout: an open tag ends in a blank, and each attribute sits on its own line one
    // level deeper. The last attribute carries the ">". An element without attributes is written
    // as "<empty >". Every element gets its own closing tag, even those written self-closing.
    const QStringList Expected = {
        "<profile ",
        "     a=\"1\">",
        "     <streamconfig ",
        "          majortype=\"x\"",
        "          streamnumber=\"1\">",
        "          <waveformatex ",
        "               nChannels=\"2\">",
        "          </waveformatex>",
        "     </streamconfig>",
        "     <empty >",
        "     </empty>",
        "</profile>",
    };
    EXPECT_EQ(Xml.Output, Expected);
    // Lines are joined with CRLF and no CRLF follows the last line.
    EXPECT_EQ(Xml.GeneratedText(), Expected.join(QStringLiteral("\r\n")));
}

TEST(AsfXmlTest, ProfileWithTwoStreamsComesBackEquivalentWithoutEdits)
{
    TASFXML Xml;
    ASSERT_TRUE(Xml.Parse(Fixture("audio_video.prx")));
    ASSERT_TRUE(Xml.RemoveStream(true, true));
    // RemoveStream(true, true) must leave the token lines as parsed; only the kinds are added.
    const QStringList Before = Xml.Tokens;
    ExpectRoundTrip(Xml);
    EXPECT_EQ(Xml.Tokens, Before);
    // Every attribute stands on a line of its own, indented five blanks a level.
    for (const QString& Line : Xml.Output) {
        // The blank that ends an open-tag line is not indentation: "     <streamconfig " is 19
        // characters and trims to 13, so 6 minus 1 gives 5.
        const qsizetype Blanks = Line.size() - Line.trimmed().size() - (Line.endsWith(' ') ? 1 : 0);
        EXPECT_EQ(Blanks % 5, 0) << Line.toStdString();
        EXPECT_LE(Line.count('='), 1) << Line.toStdString();
    }
}

TEST(AsfXmlTest, GenerateEscapesValuesSoTheyReadBackTheSame)
{
    TXML Xml;
    // Tokens are set directly, so the values can hold characters that markup needs escaped, as
    // well as a tab and line breaks.
    Xml.Tokens = {"<profile", "name=a & b < c > d \"e\" 'f'", "description=tab\there\nline\r\nend",
                  ">profile"};
    ASSERT_TRUE(Xml.Generate());
    // Single quotes stay as they are because values are written inside double quotes.
    EXPECT_TRUE(Xml.GeneratedText().contains(QStringLiteral("a &amp; b &lt; c &gt; d &quot;e&quot; 'f'")));
    TXML Again;
    ASSERT_TRUE(Again.Parse(Xml.GeneratedText())) << Again.LastError.toStdString();
    EXPECT_EQ(Again.Tokens, Xml.Tokens);
}

TEST(AsfXmlTest, GenerateOfNothingIsFalse)
{
    // With no tokens Generate reports false and leaves the text empty.
    TXML Xml;
    EXPECT_FALSE(Xml.Generate());
    EXPECT_TRUE(Xml.GeneratedText().isEmpty());
}

// ---------------------------------------------------------------------------
// Refused texts

struct RefusedText {
    const char* Name;
    QString Text;
};

class AsfXmlRefusedTest : public ::testing::TestWithParam<RefusedText> {};

// Every refused text must also leave the parser empty with a reason, and leave nothing for
// RemoveStream to act on.
TEST_P(AsfXmlRefusedTest, ParseRefusesAndLeavesNoTokens)
{
    TASFXML Xml;
    EXPECT_FALSE(Xml.Parse(GetParam().Text));
    EXPECT_TRUE(Xml.Tokens.isEmpty());
    EXPECT_FALSE(Xml.LastError.isEmpty());
    EXPECT_FALSE(Xml.RemoveStream(true, true));
}

QString Nested(int Levels)
{
    return QStringLiteral("<e>").repeated(Levels) + QStringLiteral("</e>").repeated(Levels);
}

// Ten entities, each made of ten references to the one before, so a9 would expand to 10^9 copies
// of a0's text if entities were expanded.
QString EntityBomb()
{
    QString Dtd = QStringLiteral("<!DOCTYPE profile [<!ENTITY a0 \"lol\">");
    for (int I = 1; I < 10; ++I)
        Dtd += QStringLiteral("<!ENTITY a%1 \"%2\">")
                   .arg(I)
                   .arg(QStringLiteral("&a%1;").arg(I - 1).repeated(10));
    return Dtd + QStringLiteral("]><profile name=\"&a9;\">&a9;</profile>");
}

// Any DOCTYPE is refused, as the plain Doctype row shows, so entity declarations are never
// expanded. The depth limit refuses both 100'000 levels and one level past kMaxProfileDepth. The
// size limit refuses a value of kMaxProfileTextChars characters, whose markup pushes the text past
// the limit. The other rows are malformed texts.
INSTANTIATE_TEST_SUITE_P(
    Hostile, AsfXmlRefusedTest,
    ::testing::Values(
        RefusedText{"EntityBomb", EntityBomb()},
        RefusedText{
            "ExternalEntity",
            QStringLiteral("<!DOCTYPE p [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><p a=\"&x;\">&x;</p>")},
        RefusedText{"Doctype", QStringLiteral("<!DOCTYPE profile><profile/>")},
        RefusedText{"UndeclaredEntity", QStringLiteral("<profile name=\"&nope;\"/>")},
        RefusedText{"DeepNesting", Nested(100'000)}, RefusedText{"ThirtyThreeLevels", Nested(33)},
        RefusedText{"OverOneMiB",
                    QStringLiteral("<p a=\"") + QString(kMaxProfileTextChars, 'x') + QStringLiteral("\"/>")},
        RefusedText{"Empty", QString()},
        RefusedText{"OnlyADeclaration", QStringLiteral("<?xml version=\"1.0\"?>")},
        RefusedText{"TwoRoots", QStringLiteral("<a/><b/>")},
        RefusedText{"DuplicateAttribute", QStringLiteral("<a x=\"1\" x=\"2\"/>")},
        RefusedText{"UnquotedAttribute", QStringLiteral("<a x=1/>")},
        RefusedText{"Unclosed", QStringLiteral("<a><b></a>")},
        RefusedText{"Nul", QStringLiteral("<a x=\"1") + QChar(0) + QStringLiteral("\"/>")}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Exactly kMaxProfileDepth levels is accepted: each nested e gives one open and one close token,
// hence the doubled count.
TEST(AsfXmlTest, ThirtyTwoLevelsAreRead)
{
    TXML Xml;
    ASSERT_TRUE(Xml.Parse(Nested(kMaxProfileDepth))) << Xml.LastError.toStdString();
    EXPECT_EQ(Xml.Tokens.size(), 2 * kMaxProfileDepth);
}

TEST(AsfXmlTest, AParseAfterARefusalStartsClean)
{
    TASFXML Xml;
    ASSERT_TRUE(Xml.Parse(Fixture("audio_video.prx")));
    ASSERT_TRUE(Xml.RemoveStream(true, true));
    // An unclosed element is refused, and the refusal clears what the earlier parse and removal
    // left behind.
    EXPECT_FALSE(Xml.Parse(QStringLiteral("<a>")));
    EXPECT_TRUE(Xml.Tokens.isEmpty());
    EXPECT_TRUE(Xml.Data.empty());
    // Zero changes shows that the kinds assigned by the earlier RemoveStream did not survive the
    // refused parse.
    EXPECT_EQ(Xml.SetStreamAttribute(QStringLiteral("bitrate"), 5, sk_Video), 0);
}

// ---------------------------------------------------------------------------
// Stream kinds and removal

TEST(AsfXmlTest, RemovingTheSecondStreamKeepsTheFirstStreamsNumber)
{
    // In the fixture, stream 1 is audio and stream 2 is video. Dropping video leaves stream 1 with
    // its number, and its two references are left.
    TASFXML Xml;
    ASSERT_TRUE(Xml.Parse(Fixture("audio_video.prx")));
    ASSERT_TRUE(Xml.RemoveStream(false, true));
    EXPECT_EQ(StreamNames(Xml), QStringList{"Audio Stream"});
    EXPECT_EQ(ValuesOf(Xml, QStringLiteral("streamnumber")), QStringList{"1"});
    // The references to stream 2 went with it.
    EXPECT_EQ(ValuesOf(Xml, QStringLiteral("number")), (QStringList{"1", "1"}));
    for (const QString& Line : Xml.Tokens)
        EXPECT_FALSE(Line.contains(QStringLiteral("videoinfoheader"), Qt::CaseInsensitive));
    ExpectRoundTrip(Xml);
}

TEST(AsfXmlTest, RemovingTheFirstStreamRenumbersTheRestAndTheirReferences)
{
    TASFXML Xml;
    ASSERT_TRUE(Xml.Parse(Fixture("audio_video.prx")));
    // Dropping audio leaves the video stream, which was number 2. It is renumbered to 1, and its
    // references are changed to match.
    ASSERT_TRUE(Xml.RemoveStream(true, false));
    EXPECT_EQ(StreamNames(Xml), QStringList{"Video Stream"});
    EXPECT_EQ(ValuesOf(Xml, QStringLiteral("streamnumber")), QStringList{"1"});
    EXPECT_EQ(ValuesOf(Xml, QStringLiteral("number")), (QStringList{"1", "1"}));
    ExpectRoundTrip(Xml);
}

struct RemovalCase {
    const char* Name;
    std::vector<StreamDef> Streams;
    bool KeepVideo;
    bool KeepAudio;
    QStringList NamesLeft;
    // streamnumber values in order, followed by the number attributes of the references.
    QStringList NumbersLeft;    // streamnumber values, then "number" references
    // The sk_ kind expected for each remaining streamconfig, in document order.
    std::vector<int> KindsLeft; // kind of each remaining streamconfig
};

class AsfXmlRemovalTest : public ::testing::TestWithParam<RemovalCase> {};

TEST_P(AsfXmlRemovalTest, RemovesEveryStreamOfTheKindAndKindsEveryLine)
{
    const RemovalCase& Case = GetParam();
    TASFXML Xml;
    ASSERT_TRUE(Xml.Parse(ProfileOf(Case.Streams))) << Xml.LastError.toStdString();
    ASSERT_TRUE(Xml.RemoveStream(Case.KeepVideo, Case.KeepAudio));
    EXPECT_EQ(StreamNames(Xml), Case.NamesLeft);
    QStringList Numbers = ValuesOf(Xml, QStringLiteral("streamnumber"));
    Numbers += ValuesOf(Xml, QStringLiteral("number"));
    EXPECT_EQ(Numbers, Case.NumbersLeft);

    // Every line of a stream has the stream's kind; every other line none.
    ASSERT_EQ(Xml.Data.size(), static_cast<size_t>(Xml.Tokens.size()));
    std::vector<int> Kinds;
    for (const auto& Span : FindStreamConfigs(Xml.Tokens)) {
        Kinds.push_back(Span.Kind);
        for (int I = Span.First; I <= Span.Last; ++I)
            EXPECT_EQ(Xml.Data[static_cast<size_t>(I)].Kind, Span.Kind) << Xml.Tokens[I].toStdString();
    }
    EXPECT_EQ(Kinds, Case.KindsLeft);
    // Lines with a kind may not outnumber the lines inside streamconfigs, so no line outside a
    // stream carries a kind.
    int Inside = 0;
    for (const auto& Span : FindStreamConfigs(Xml.Tokens))
        Inside += Span.Last - Span.First + 1;
    int KindedLines = 0;
    for (const auto& D : Xml.Data)
        KindedLines += D.Kind != sk_None;
    EXPECT_LE(KindedLines, Inside);
    ExpectRoundTrip(Xml);
}

const StreamDef kAudio1{kAudioMajor, "waveformatex", "Audio Stream", 1};
const StreamDef kVideo2{kVideoMajor, "videoinfoheader", "Video Stream", 2};

// The rows expect every stream of a dropped kind to go, even two of them. The major type decides
// the kind before the child element, and stream names are never used. Element names match in any
// letter case. A stream of another kind stays with kind none, and the remaining streams are
// numbered from 1 in their order.
INSTANTIATE_TEST_SUITE_P(
    Streams, AsfXmlRemovalTest,
    ::testing::Values(
        RemovalCase{"AudioFirstKeepBoth",
                    {kAudio1, kVideo2},
                    true,
                    true,
                    {"Audio Stream", "Video Stream"},
                    {"1", "2", "1", "2"},
                    {sk_Audio, sk_Video}},
        RemovalCase{
            "AudioFirstKeepVideo", {kAudio1, kVideo2}, true, false, {"Video Stream"}, {"1", "1"}, {sk_Video}},
        RemovalCase{
            "AudioFirstKeepAudio", {kAudio1, kVideo2}, false, true, {"Audio Stream"}, {"1", "1"}, {sk_Audio}},
        RemovalCase{"VideoFirstKeepAudio",
                    {{kVideoMajor, "videoinfoheader", "V", 1}, {kAudioMajor, "waveformatex", "A", 2}},
                    false,
                    true,
                    {"A"},
                    {"1", "1"},
                    {sk_Audio}},
        RemovalCase{"VideoFirstKeepVideo",
                    {{kVideoMajor, "videoinfoheader", "V", 1}, {kAudioMajor, "waveformatex", "A", 2}},
                    true,
                    false,
                    {"V"},
                    {"1", "1"},
                    {sk_Video}},
        RemovalCase{"TwoAudioStreamsBothGo",
                    {{kAudioMajor, "waveformatex", "A1", 1},
                     {kVideoMajor, "videoinfoheader", "V", 2},
                     {kAudioMajor, "waveformatex", "A2", 3}},
                    true,
                    false,
                    {"V"},
                    {"1", "1"},
                    {sk_Video}},
        RemovalCase{"TwoAudioStreamsStay",
                    {{kAudioMajor, "waveformatex", "A1", 1},
                     {kVideoMajor, "videoinfoheader", "V", 2},
                     {kAudioMajor, "waveformatex", "A2", 3}},
                    false,
                    true,
                    {"A1", "A2"},
                    {"1", "2", "1", "2"},
                    {sk_Audio, sk_Audio}},
        // Names that say neither word: the major type decides.
        RemovalCase{"NamesSayNothing",
                    {{kVideoMajor, "", "first", 1}, {kAudioMajor, "", "second", 2}},
                    false,
                    true,
                    {"second"},
                    {"1", "1"},
                    {sk_Audio}},
        // Names that lie: still the major type.
        RemovalCase{"NamesSayTheOtherKind",
                    {{kVideoMajor, "videoinfoheader", "audio", 1}, {kAudioMajor, "waveformatex", "video", 2}},
                    true,
                    false,
                    {"audio"},
                    {"1", "1"},
                    {sk_Video}},
        // No major type: the child element decides, in any case.
        RemovalCase{
            "ChildOnlyMixedCase",
            {{"", "WaveFormatEx", "x", 1, "StreamConfig"}, {"", "VIDEOINFOHEADER", "y", 2, "STREAMCONFIG"}},
            true,
            false,
            {"y"},
            {"1", "1"},
            {sk_Video}},
        // A stream of another kind stays and is renumbered too.
        RemovalCase{
            "OtherKindStays",
            {{kAudioMajor, "waveformatex", "A", 1}, {"{73636d64-0000-0010-8000-00AA00389B71}", "", "S", 2}},
            true,
            false,
            {"S"},
            {"1", "1"},
            {sk_None}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(AsfXmlTest, RemoveStreamWithoutAKnownStreamChangesNothing)
{
    TASFXML Xml;
    // The name holds both words, but there is no major type or child element, so no stream has a
    // known kind.
    ASSERT_TRUE(Xml.Parse(QStringLiteral("<profile><streamconfig streamname=\"audio video\"/></profile>")));
    const QStringList Before = Xml.Tokens;
    // Returns false without touching the tokens; removing both kinds would have needed at least
    // one known stream.
    EXPECT_FALSE(Xml.RemoveStream(false, false));
    EXPECT_EQ(Xml.Tokens, Before);
}

// ---------------------------------------------------------------------------
// Attribute edits

TEST(AsfXmlTest, SetStreamAttributeChangesOnlyTheStreamsOfItsKind)
{
    TASFXML Xml;
    ASSERT_TRUE(Xml.Parse(Fixture("audio_video.prx")));
    ASSERT_TRUE(Xml.RemoveStream(true, true));
    const QStringList Before = Xml.Tokens;
    EXPECT_EQ(Xml.SetStreamAttribute(QStringLiteral("nChannels"), 1, sk_Audio), 1);
    // Tokens are compared position by position, which works because SetStreamAttribute changes
    // values and never the number of tokens.
    int Differences = 0;
    for (int I = 0; I < Xml.Tokens.size(); ++I) {
        if (Xml.Tokens[I] == Before[I])
            continue;
        ++Differences;
        EXPECT_EQ(Xml.Data[static_cast<size_t>(I)].Kind, sk_Audio);
        EXPECT_EQ(Xml.Tokens[I], QStringLiteral("nChannels=1"));
    }
    EXPECT_EQ(Differences, 1);
}

TEST(AsfXmlTest, SetStreamAttributeMatchesWholeNamesInAnyCase)
{
    TASFXML Xml;
    ASSERT_TRUE(Xml.Parse(Fixture("audio_video.prx")));
    ASSERT_TRUE(Xml.RemoveStream(true, true));
    // "bitrate" is the streamconfig's own attribute: set, "bitratemode" and
    // "dwbitrate" left alone.
    EXPECT_EQ(Xml.SetStreamAttribute(QStringLiteral("BITRATE"), 999, sk_Video), 1);
    // Only the video streamconfig's bitrate changes; the 64000 and 414000 values are not on video
    // lines.
    EXPECT_EQ(ValuesOf(Xml, QStringLiteral("bitrate")), (QStringList{"64000", "999", "414000"}));
    EXPECT_EQ(ValuesOf(Xml, QStringLiteral("bitratemode")), QStringList{"1"});
    EXPECT_EQ(ValuesOf(Xml, QStringLiteral("dwbitrate")), QStringList{"350000"});
    // The attribute keeps its own spelling.
    EXPECT_EQ(Xml.SetStreamAttribute(QStringLiteral("NCHANNELS"), 1, sk_Audio), 1);
    EXPECT_TRUE(Xml.Tokens.contains(QStringLiteral("nChannels=1")));
    // Both rectangles' edges.
    EXPECT_EQ(Xml.SetStreamAttribute(QStringLiteral("right"), 640, sk_Video), 2);
    // Kind none matches no stream, so nothing changes.
    EXPECT_EQ(Xml.SetStreamAttribute(QStringLiteral("bitrate"), 5, sk_None), 0);
    ExpectRoundTrip(Xml);
}

TEST(AsfXmlTest, SetStreamAttributeNeedsTheKindsOfRemoveStream)
{
    TASFXML Xml;
    ASSERT_TRUE(Xml.Parse(Fixture("audio_video.prx")));
    // Without a RemoveStream call no line has a kind yet, so nothing matches.
    EXPECT_EQ(Xml.SetStreamAttribute(QStringLiteral("nChannels"), 1, sk_Audio), 0);
}
