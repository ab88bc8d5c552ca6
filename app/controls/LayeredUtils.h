#pragma once
// Shared pieces of the skinned controls: placement of pictures and captions,
// colours as 32-bit ARGB values, text quality, pictures kept as program
// resources, and captions trimmed with an ellipsis at a word boundary.

#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>

class QFont;
class QFontMetricsF;
class QPainter;
class QRectF;

namespace quorvid::app {

// Placement of a caption or picture inside a layered control.
enum TAlignment : std::uint8_t {
    Alignment_TopLeft = 0,
    Alignment_TopCenter = 1,
    Alignment_TopRight = 2,
    Alignment_MiddleLeft = 3,
    Alignment_MiddleCenter = 4,
    Alignment_MiddleRight = 5,
    Alignment_BottomLeft = 6,
    Alignment_BottomCenter = 7,
    Alignment_BottomRight = 8,
    Alignment_Center = 9,
    Alignment_Left = 10,
    Alignment_Right = 11,
    Alignment_Custom = 12,
};

// How text is rasterised; each value keeps the number of the text rendering
// hint it stands for.
enum TTextQuality : std::uint8_t {
    TextQuality_SystemDefault = 0,
    TextQuality_SingleBitPerPixelGridFit = 1,
    TextQuality_SingleBitPerPixel = 2,
    TextQuality_AntiAliasGridFit = 3,
    TextQuality_AntiAlias = 4,
    TextQuality_ClearTypeGridFit = 5,
};

// A colour value as forms store it: red in the lowest byte, then green, then
// blue; the top byte is not a colour.
using TColor = std::uint32_t;
TColor toTColor(const QColor& color);
QColor fromTColor(TColor color);

// alpha << 24 | red << 16 | green << 8 | blue, with red, green and blue the
// lowest, second and third byte of color. Only the three low bytes count.
std::uint32_t ColorAlphaToARGB(TColor color, std::uint8_t alpha);

// Origin of an item of size item placed in a box of size box by one of the
// thirteen alignments (the picture and caption tables share the numbers):
// centred halves truncate toward zero, so an oversized item gets a negative
// origin; 12 (custom) gives custom; any value above 12 gives (0, 0).
QPoint AlignmentOrigin(int alignment, QSize box, QSize item, QPoint custom);

// Horizontal and vertical placement of an alignment value as Qt flags
// (custom, and values above 12: left and top).
Qt::Alignment AlignmentFlags(int alignment);

// Fonts and painter hints for a text rendering hint 0..5 (out of range: 0).
// Hints 1 and 2 draw without antialiasing, 3 to 5 with it; grid-fitted hints
// hint fully, the others not at all; 0 leaves the system's choice.
int NormalizedTextHint(int hint);
QFont FontWithTextHint(QFont font, int hint);
void ApplyTextHint(QPainter& painter, int hint);

// The ellipsis the captions end with when they are trimmed.
QString CaptionEllipsis();

// line trimmed to width: the whole line when it fits, otherwise the longest
// run of whole words followed by the ellipsis; a first word that does not fit
// alone is cut between characters instead, so something always shows.
QString ElideAtWordBoundary(const QString& line, const QFontMetricsF& metrics, qreal width);

// The lines a caption is drawn as inside a box of width x height. Line breaks
// in the text always start a new line. With wrap, lines also break between
// words (a word wider than the box between characters); lines that do not fit
// the height are dropped and the last kept line ends with an ellipsis at a
// word boundary. Without wrap, every line that is too wide is trimmed. At
// least one line is kept.
QStringList LayoutCaption(const QString& text, const QFontMetricsF& metrics, qreal width, qreal height,
                          bool wrap);

// Draws text laid out by LayoutCaption into rect with the given placement
// (Qt alignment flags), clipped to rect.
void DrawCaption(QPainter& painter, const QRectF& rect, const QString& text, Qt::Alignment alignment,
                 bool wrap);

// A picture kept as a program resource (the Qt resource ":/<type>/<name>").
// A null image when the name or type is empty, the resource is missing or
// empty, or it does not decode as a picture. The image owns its pixels.
QImage LoadImageFromResource(const QString& name, const QString& type);

// Decodes every picture of the resource folder ":/<type>/" ahead of its
// first load, on whatever thread calls it (the start-up does it beside the
// splash). LoadImageFromResource hands each decoded picture out once, then
// decodes as before; a load that comes before the decoding does not wait.
void PrefetchResourceImages(const QString& type);

// True for a caption that is empty or made of blanks (bytes 0..32) only.
bool IsBlankCaption(const QString& caption);

} // namespace quorvid::app
