/*
 * Turns XML profile text into a flat list of lines and back: an element start becomes "<name",
 * each of its attributes becomes "name=value" right after it, and an end becomes ">name". Parse
 * fills Tokens through QXmlStreamReader, and Generate writes Tokens back as indented text that
 * GeneratedText joins. On the ASF side, FindStreamConfigs marks each streamconfig span and its
 * kind. RemoveStream drops spans and renumbers the remaining streams, and records a kind for every
 * line in Data. SetStreamAttribute acts only while Data has one entry per line of Tokens.
 */
#include "orvex/asf/AsfXml.h"

#include <QXmlStreamReader>

#include <algorithm>
#include <map>
#include <set>

namespace quorvid::orvex {

namespace {

// The major types of a streamconfig element (MEDIATYPE_Video "vids",
// MEDIATYPE_Audio "auds").
const QString kMajorTypeVideo = QStringLiteral("{73646976-0000-0010-8000-00AA00389B71}");
const QString kMajorTypeAudio = QStringLiteral("{73647561-0000-0010-8000-00AA00389B71}");

// Values are always written inside double quotes, so an apostrophe is left as it is; for example
// a"b<c becomes a&quot;b&lt;c.
QString EscapeValue(const QString& Value)
{
    QString Out;
    Out.reserve(Value.size());
    for (const QChar C : Value) {
        switch (C.unicode()) {
        case '&':
            Out += QStringLiteral("&amp;");
            break;
        case '<':
            Out += QStringLiteral("&lt;");
            break;
        case '>':
            Out += QStringLiteral("&gt;");
            break;
        case '"':
            Out += QStringLiteral("&quot;");
            break;
        // Literal line ends and tabs in an attribute value read back as
        // blanks; references keep them.
        case '\t':
            Out += QStringLiteral("&#9;");
            break;
        case '\n':
            Out += QStringLiteral("&#10;");
            break;
        case '\r':
            Out += QStringLiteral("&#13;");
            break;
        default:
            Out += C;
        }
    }
    return Out;
}

// Five blanks per level, so depth 2 gives 10 blanks; a negative depth from an unbalanced close
// gives no blanks rather than a negative size.
QString Indent(int Depth)
{
    return QString(std::max(Depth, 0) * 5, QLatin1Char(' '));
}

} // namespace

// Case is ignored, so "StreamConfig" matches "streamconfig" everywhere names are compared.
bool SameName(const QString& A, const QString& B)
{
    return A.compare(B, Qt::CaseInsensitive) == 0;
}

// Only the first '=' splits an attribute line, so "a=b=c" has the name "a"; a line with neither
// marker nor '=' comes back whole.
QString TokenName(const QString& Line)
{
    if (IsOpenToken(Line) || IsCloseToken(Line))
        return Line.mid(1);
    const qsizetype Equals = Line.indexOf(QLatin1Char('='));
    return Equals < 0 ? Line : Line.left(Equals);
}

// Everything after the first '=' is the value, so "a=b=c" gives "b=c"; start and end lines give an
// empty value.
QString TokenValue(const QString& Line)
{
    if (!IsAttributeToken(Line))
        return {};
    return Line.mid(Line.indexOf(QLatin1Char('=')) + 1);
}

bool IsOpenToken(const QString& Line)
{
    return Line.startsWith(QLatin1Char('<'));
}

bool IsCloseToken(const QString& Line)
{
    return Line.startsWith(QLatin1Char('>'));
}

bool IsAttributeToken(const QString& Line)
{
    return !IsOpenToken(Line) && !IsCloseToken(Line) && Line.contains(QLatin1Char('='));
}

// ---------------------------------------------------------------------------
// TXML

TXML::TXML()
{
    // The call is qualified, so only TXML's own state is reset here.
    TXML::Clear();
}

TXML::~TXML() = default;

// LastError survives a Clear; Parse empties it on its own.
void TXML::Clear()
{
    Tokens.clear();
    OpenElements.clear();
    Output.clear();
    Depth = 0;
    ParseState = 0;
    CurrentToken = -1;
}

bool TXML::Parse(const QString& Text)
{
    Clear();
    LastError.clear();
    // A refused parse leaves no partial tokens behind, only LastError, and ParseState stays 0.
    const auto Refuse = [this](const QString& Why) {
        Clear();
        LastError = Why;
        return false;
    };
    if (Text.size() > kMaxProfileTextChars)
        return Refuse(QStringLiteral("the profile text is longer than 1 MiB"));

    QXmlStreamReader Reader(Text);
    // Every attribute is a line, namespace declarations included.
    Reader.setNamespaceProcessing(false);
    while (!Reader.atEnd()) {
        switch (Reader.readNext()) {
        case QXmlStreamReader::DTD:
            return Refuse(QStringLiteral("a document type declaration is not allowed in a profile"));
        case QXmlStreamReader::EntityReference:
            return Refuse(QStringLiteral("an entity reference is not allowed in a profile: &") +
                          Reader.name().toString() + QLatin1Char(';'));
        case QXmlStreamReader::StartElement: {
            // The depth is checked before the increment, so at most kMaxProfileDepth elements are
            // ever open at once.
            if (Depth >= kMaxProfileDepth)
                return Refuse(
                    QStringLiteral("the profile nests elements deeper than %1").arg(kMaxProfileDepth));
            const QString Name = Reader.qualifiedName().toString();
            ++Depth;
            OpenElements.append(Name);
            Tokens.append(QLatin1Char('<') + Name);
            CurrentToken = static_cast<int>(Tokens.size()) - 1;
            // Attribute lines follow their start line directly; AttributeLine and KindOfStream
            // stop at the first line that is not an attribute.
            for (const QXmlStreamAttribute& Attribute : Reader.attributes())
                Tokens.append(Attribute.qualifiedName().toString() + QLatin1Char('=') +
                              Attribute.value().toString());
            break;
        }
        case QXmlStreamReader::EndElement:
            Tokens.append(QLatin1Char('>') + Reader.qualifiedName().toString());
            if (!OpenElements.isEmpty())
                OpenElements.removeLast();
            --Depth;
            break;
        // An error makes atEnd true, and it is reported after the loop through hasError.
        case QXmlStreamReader::Invalid:
            break;
        default:
            // The declaration, comments, processing instructions and text.
            break;
        }
    }
    if (Reader.hasError())
        return Refuse(QStringLiteral("line %1, column %2: %3")
                          .arg(Reader.lineNumber())
                          .arg(Reader.columnNumber())
                          .arg(Reader.errorString()));
    if (Tokens.isEmpty())
        return Refuse(QStringLiteral("the profile holds no element"));
    // ParseState 1 marks tokens that came from a complete, accepted parse.
    ParseState = 1;
    return true;
}

// Pending holds the last line written so far, so the '>' that ends a start tag goes on the start
// line when there are no attributes, or on the last attribute line otherwise. Tokens
// "<a","x=1","y=2",">a" give "<a ", "     x=\"1\"", "     y=\"2\">", "</a>". An empty element is
// written as a start and an end tag, never self-closed.
bool TXML::Generate()
{
    Output.clear();
    QString Pending;
    // Depth is reused as the indentation counter and overwrites the value Parse left.
    Depth = 0;
    for (const QString& Line : Tokens) {
        if (IsOpenToken(Line)) {
            if (!Pending.isEmpty())
                Output.append(std::exchange(Pending, {}) + QLatin1Char('>'));
            Pending = Indent(Depth) + Line + QLatin1Char(' ');
            ++Depth;
        } else if (IsCloseToken(Line)) {
            if (!Pending.isEmpty())
                Output.append(std::exchange(Pending, {}) + QLatin1Char('>'));
            --Depth;
            Output.append(Indent(Depth) + QStringLiteral("</") + Line.mid(1) + QLatin1Char('>'));
        } else if (IsAttributeToken(Line)) {
            if (!Pending.isEmpty())
                Output.append(std::exchange(Pending, {}));
            Pending = Indent(Depth) + TokenName(Line) + QStringLiteral("=\"") +
                      EscapeValue(TokenValue(Line)) + QLatin1Char('"');
        }
    }
    // This handles tokens that end without a closing line.
    if (!Pending.isEmpty())
        Output.append(Pending + QLatin1Char('>'));
    // The result is false only when Tokens is empty.
    return !Output.isEmpty();
}

QString TXML::GeneratedText() const
{
    return Output.join(QStringLiteral("\r\n"));
}

// ---------------------------------------------------------------------------
// TASFXML

void TASFXML::Clear()
{
    // The derived data is cleared first, then the base state.
    Data.clear();
    TXML::Clear();
}

namespace {

// Surrounding blanks are trimmed, so " 3 " gives 3 while "3a" fails; on failure Number keeps the
// caller's value.
bool ParseNumber(const QString& Text, std::int64_t& Number)
{
    bool Ok = false;
    const qlonglong Value = Text.trimmed().toLongLong(&Ok);
    if (Ok)
        Number = Value;
    return Ok;
}

// The first majortype attribute with a known value decides the kind. An unknown value falls
// through to the search for the first waveformatex or videoinfoheader start line, which can sit at
// any depth inside the span.
int KindOfStream(const QStringList& Tokens, int First, int Last)
{
    // The streamconfig's own major type first.
    for (int I = First + 1; I <= Last && IsAttributeToken(Tokens[I]); ++I) {
        if (!SameName(TokenName(Tokens[I]), QStringLiteral("majortype")))
            continue;
        const QString Major = TokenValue(Tokens[I]).trimmed();
        if (SameName(Major, kMajorTypeVideo))
            return sk_Video;
        if (SameName(Major, kMajorTypeAudio))
            return sk_Audio;
    }
    for (int I = First + 1; I <= Last; ++I) {
        if (!IsOpenToken(Tokens[I]))
            continue;
        const QString Name = TokenName(Tokens[I]);
        if (SameName(Name, QStringLiteral("waveformatex")))
            return sk_Audio;
        if (SameName(Name, QStringLiteral("videoinfoheader")))
            return sk_Video;
    }
    return sk_None;
}

} // namespace

// Counts start and end lines from Open onward; for "<a","<b",">b",">a" the level runs 1, 2, 1, 0
// and index 3 is returned. When the tokens are unbalanced, the last index is returned, so a span
// never runs past the end.
int ClosingLine(const QStringList& Tokens, int Open)
{
    int Level = 0;
    for (int I = Open; I < Tokens.size(); ++I) {
        if (IsOpenToken(Tokens[I]))
            ++Level;
        else if (IsCloseToken(Tokens[I]) && --Level == 0)
            return I;
    }
    return static_cast<int>(Tokens.size()) - 1;
}

// Only the attribute lines directly after Open are searched; the first match wins on duplicates,
// and -1 means the attribute is absent.
int AttributeLine(const QStringList& Tokens, int Open, const QString& Name)
{
    for (int I = Open + 1; I < Tokens.size() && IsAttributeToken(Tokens[I]); ++I)
        if (SameName(TokenName(Tokens[I]), Name))
            return I;
    return -1;
}

// Jumping to Span.Last skips any streamconfig nested inside one, so it is not reported as a
// separate span.
std::vector<TASFStreamSpan> FindStreamConfigs(const QStringList& Tokens)
{
    std::vector<TASFStreamSpan> Streams;
    for (int I = 0; I < Tokens.size(); ++I) {
        if (!IsOpenToken(Tokens[I]) || !SameName(TokenName(Tokens[I]), QStringLiteral("streamconfig")))
            continue;
        TASFStreamSpan Span;
        Span.First = I;
        Span.Last = ClosingLine(Tokens, I);
        Span.Kind = KindOfStream(Tokens, Span.First, Span.Last);
        const int NumberLine = AttributeLine(Tokens, I, QStringLiteral("streamnumber"));
        // When the attribute is missing or not a number, Number keeps the value TASFStreamSpan
        // starts with.
        if (NumberLine >= 0)
            ParseNumber(TokenValue(Tokens[NumberLine]), Span.Number);
        Streams.push_back(Span);
        I = Span.Last;
    }
    return Streams;
}

bool TASFXML::RemoveStream(bool KeepVideo, bool KeepAudio)
{
    const std::vector<TASFStreamSpan> Streams = FindStreamConfigs(Tokens);
    // Lines outside every span keep TASFXMLData's default kind.
    std::vector<TASFXMLData> Kinds(static_cast<size_t>(Tokens.size()));
    for (const TASFStreamSpan& Span : Streams)
        for (int J = Span.First; J <= Span.Last; ++J)
            Kinds[static_cast<size_t>(J)].Kind = Span.Kind;
    const bool Found = std::any_of(Streams.begin(), Streams.end(),
                                   [](const TASFStreamSpan& S) { return S.Kind != sk_None; });
    // Tokens and Data are left untouched when no span has a known kind.
    if (!Found)
        return false;

    // The streams that go, and the numbers they free.
    std::vector<bool> Drop(static_cast<size_t>(Tokens.size()), false);
    std::set<std::int64_t> RemovedNumbers;
    for (const TASFStreamSpan& Span : Streams) {
        // A span of kind sk_None is never dropped; calling with both flags true drops nothing but
        // still fills Data.
        const bool Goes = (Span.Kind == sk_Video && !KeepVideo) || (Span.Kind == sk_Audio && !KeepAudio);
        if (!Goes)
            continue;
        for (int J = Span.First; J <= Span.Last; ++J)
            Drop[static_cast<size_t>(J)] = true;
        if (Span.Number >= 0)
            RemovedNumbers.insert(Span.Number);
    }
    // A number keeps its place among the remaining ones: lowered by the
    // count of removed numbers below it.
    const auto NewNumber = [&](std::int64_t Old) {
        // With {1,3} removed, 2 becomes 1 and 4 becomes 2: each number is lowered by the count of
        // removed numbers below it.
        return Old - static_cast<std::int64_t>(
                         std::distance(RemovedNumbers.begin(), RemovedNumbers.lower_bound(Old)));
    };

    // References outside the streamconfig elements: "stream" elements that
    // name a stream by "number" or "streamnumber".
    for (int I = 0; I < Tokens.size(); ++I) {
        if (Drop[static_cast<size_t>(I)] || !IsOpenToken(Tokens[I]) ||
            !SameName(TokenName(Tokens[I]), QStringLiteral("stream")))
            continue;
        // "number" is tried before "streamnumber", and the first one that parses decides; a stream
        // naming a removed number is dropped whole.
        for (const QString& Name : {QStringLiteral("number"), QStringLiteral("streamnumber")}) {
            const int Line = AttributeLine(Tokens, I, Name);
            std::int64_t Number = -1;
            if (Line < 0 || !ParseNumber(TokenValue(Tokens[Line]), Number))
                continue;
            if (RemovedNumbers.count(Number)) {
                const int Last = ClosingLine(Tokens, I);
                for (int J = I; J <= Last; ++J)
                    Drop[static_cast<size_t>(J)] = true;
            }
            break;
        }
    }

    // Here a "streamnumber" attribute on any kept element is renumbered, but "number" only on
    // stream elements; the rewritten value loses the blanks ParseNumber trimmed.
    if (!RemovedNumbers.empty()) {
        for (int I = 0; I < Tokens.size(); ++I) {
            if (Drop[static_cast<size_t>(I)] || !IsOpenToken(Tokens[I]))
                continue;
            const bool IsStream = SameName(TokenName(Tokens[I]), QStringLiteral("stream"));
            for (int Line = I + 1; Line < Tokens.size() && IsAttributeToken(Tokens[Line]); ++Line) {
                const QString Name = TokenName(Tokens[Line]);
                if (!SameName(Name, QStringLiteral("streamnumber")) &&
                    !(IsStream && SameName(Name, QStringLiteral("number"))))
                    continue;
                std::int64_t Number = -1;
                if (ParseNumber(TokenValue(Tokens[Line]), Number))
                    Tokens[Line] = Name + QLatin1Char('=') + QString::number(NewNumber(Number));
            }
        }
    }

    // Kept and KeptKinds are filled in step, so Data stays one entry per line of Tokens.
    QStringList Kept;
    std::vector<TASFXMLData> KeptKinds;
    for (int I = 0; I < Tokens.size(); ++I) {
        if (Drop[static_cast<size_t>(I)])
            continue;
        Kept.append(Tokens[I]);
        KeptKinds.push_back(Kinds[static_cast<size_t>(I)]);
    }
    Tokens = std::move(Kept);
    Data = std::move(KeptKinds);
    return true;
}

// Each attribute line of that name whose line has this kind is set, including lines in elements
// nested inside the streamconfig, and each one counts. Two video streams with one bitrate line
// each give 2.
int TASFXML::SetStreamAttribute(const QString& Name, std::int64_t Value, int Kind)
{
    // Without one Data entry per line, the kinds cannot be matched to lines, so nothing is
    // changed.
    if (Data.size() != static_cast<size_t>(Tokens.size()) || Kind == sk_None)
        return 0;
    int Changed = 0;
    for (int I = 0; I < Tokens.size(); ++I) {
        if (Data[static_cast<size_t>(I)].Kind != Kind || !IsAttributeToken(Tokens[I]))
            continue;
        const QString Own = TokenName(Tokens[I]);
        if (!SameName(Own, Name))
            continue;
        Tokens[I] = Own + QLatin1Char('=') + QString::number(Value);
        ++Changed;
    }
    return Changed;
}

} // namespace quorvid::orvex
