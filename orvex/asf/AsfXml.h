#pragma once
// The profile editor: the ASF profile XML as a flat list of lines that the
// component edits before handing the profile to the writer.
//
// Token lines:
//   "<" + name        an element opens
//   name + "=" + value an attribute of the element opened last (value as read,
//                      entities and character references resolved)
//   ">" + name        an element closes (also for an empty-element tag)
// Text between tags, comments, processing instructions and the XML
// declaration produce no lines.
//
// Parse reads with QXmlStreamReader and refuses what a profile never holds
// and what could make reading costly or surprising: a document type
// declaration, any entity reference other than the five predefined ones,
// nesting deeper than kMaxProfileDepth, and a text longer than
// kMaxProfileTextChars. Malformed XML is refused too. A refused text leaves
// the token list empty and LastError saying why.
//
// Generate writes one attribute per line, five blanks of indent per level and
// an explicit closing tag for every element; values are escaped so that the
// output parses again to the same lines.
//
// TASFXML knows the streams: each "streamconfig" element gets one kind, taken
// from its major type or, failing that, from its "waveformatex" (audio) or
// "videoinfoheader" (video) child. Element and attribute names compare
// case-insensitively and whole.
//
// Calling order: Parse, RemoveStream (always, also when both streams stay: it
// attaches the kinds SetStreamAttribute needs), any number of
// SetStreamAttribute, Generate, GeneratedText.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace quorvid::orvex {

inline constexpr int kMaxProfileDepth = 32;
// Characters of profile text Parse reads at most (1 MiB).
inline constexpr qsizetype kMaxProfileTextChars = 1024 * 1024;

class TXML {
public:
    TXML();
    virtual ~TXML();
    TXML(const TXML&) = delete;
    TXML& operator=(const TXML&) = delete;

    // Empties Tokens, OpenElements and Output; Depth and ParseState to 0.
    virtual void Clear();

    // Fills Tokens from XML text (after Clear). False, with LastError, when
    // the text is refused (see above); Tokens is then empty.
    bool Parse(const QString& Text);
    // Rebuilds Output from Tokens; true when it holds at least one line.
    bool Generate();
    // Output as text, lines separated by CR LF.
    QString GeneratedText() const;

    int Depth = 0;
    QStringList OpenElements;
    QStringList Tokens;
    int CurrentToken = -1;
    // 0 before Parse and after a refused text, 1 after a text parsed whole.
    int ParseState = 0;
    QStringList Output;
    QString LastError;
};

// Stream kinds of the token lines.
enum TASFStreamKind : int { sk_None = 0, sk_Video = 1, sk_Audio = 2 };

struct TASFXMLData {
    int Kind = sk_None;
};

class TASFXML : public TXML {
public:
    void Clear() override;

    // Gives every line the kind of the stream it belongs to, then removes
    // every stream of a kind that is not kept, with the references to it
    // outside its streamconfig ("stream" elements naming its number); the
    // stream numbers above a removed one are lowered to close the gap
    // ("streamnumber" attributes, and the "number" of "stream" elements).
    // True when a video or an audio stream was found; false leaves Tokens
    // as they were.
    bool RemoveStream(bool KeepVideo, bool KeepAudio);

    // Sets the attribute Name (whole name, any case) of every element of a
    // stream of the given kind to Value. Values are numbers only; the
    // attribute keeps its own spelling. Returns the number of lines changed.
    int SetStreamAttribute(const QString& Name, std::int64_t Value, int Kind);

    // The kind of each line of Tokens, filled by RemoveStream.
    std::vector<TASFXMLData> Data;
};

// One "streamconfig" element of a token list: its opening and closing
// lines, its kind and its "streamnumber" (-1 when it has none).
struct TASFStreamSpan {
    int First = 0;
    int Last = 0;
    int Kind = sk_None;
    std::int64_t Number = -1;
};
std::vector<TASFStreamSpan> FindStreamConfigs(const QStringList& Tokens);
// The closing line of the element opened at line Open (the last line when it
// never closes).
int ClosingLine(const QStringList& Tokens, int Open);
// The line of the attribute Name (any case) of the element opened at Open;
// -1 when it has none.
int AttributeLine(const QStringList& Tokens, int Open, const QString& Name);
bool SameName(const QString& A, const QString& B);

// The name of a token line ("<name", ">name", "name=value") and the value of
// an attribute line.
QString TokenName(const QString& Line);
QString TokenValue(const QString& Line);
bool IsOpenToken(const QString& Line);
bool IsCloseToken(const QString& Line);
bool IsAttributeToken(const QString& Line);

} // namespace quorvid::orvex
