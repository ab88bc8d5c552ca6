/*
 * Holds the helpers behind layered controls: conversions between QColor, TColor (red in the low
 * byte) and ARGB, mappings from TAlignment to an origin point or Qt alignment flags, text-quality
 * hints turned into font and painter settings, caption layout with word wrapping and ellipsis, and
 * picture loading from Qt resources. DrawCaption calls LayoutCaption, which splits the text into
 * paragraphs and wraps or elides each one, then places the resulting lines by the alignment flags.
 * LoadImageFromResource first takes an image from the store that PrefetchResourceImages filled and
 * decodes from the resource only when none is there.
 */
#include "app/controls/LayeredUtils.h"

#include "platform/base/Text.h"

#include <QDirIterator>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QImageReader>
#include <QPainter>
#include <QRectF>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace quorvid::app {

TColor toTColor(const QColor& color)
{
    const QRgb rgb = color.rgb();
    // TColor keeps red in bits 0-7, green in 8-15 and blue in 16-23, and the alpha is dropped.
    // Example: QColor(0x12,0x34,0x56) gives 0x563412.
    return static_cast<TColor>(qRed(rgb)) | static_cast<TColor>(qGreen(rgb)) << 8 |
           static_cast<TColor>(qBlue(rgb)) << 16;
}

QColor fromTColor(TColor color)
{
    return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                  static_cast<int>((color >> 16) & 0xFF));
}

std::uint32_t ColorAlphaToARGB(TColor color, std::uint8_t alpha)
{
    const std::uint32_t red = color & 0xFF;
    const std::uint32_t green = (color >> 8) & 0xFF;
    const std::uint32_t blue = (color >> 16) & 0xFF;
    // Red and blue trade places on the way to ARGB. Example: TColor 0x563412 with alpha 255 gives
    // 0xFF123456.
    return static_cast<std::uint32_t>(alpha) << 24 | red << 16 | green << 8 | blue;
}

QPoint AlignmentOrigin(int alignment, QSize box, QSize item, QPoint custom)
{
    // Integer division in C++ truncates toward zero, as the tables ask.
    const int centreX = (box.width() - item.width()) / 2;
    // Results can be negative when the item is larger than the box. Example: box 100x21 with item
    // 30x20 gives centre (35,0); box height 10 with item 15 gives -5/2 = -2.
    const int centreY = (box.height() - item.height()) / 2;
    const int right = box.width() - item.width();
    const int bottom = box.height() - item.height();
    switch (alignment) {
    case Alignment_TopLeft:
        return {0, 0};
    case Alignment_TopCenter:
        return {centreX, 0};
    case Alignment_TopRight:
        return {right, 0};
    case Alignment_MiddleLeft:
    case Alignment_Left:
        return {0, centreY};
    case Alignment_MiddleCenter:
    case Alignment_Center:
        return {centreX, centreY};
    case Alignment_MiddleRight:
    case Alignment_Right:
        return {right, centreY};
    case Alignment_BottomLeft:
        return {0, bottom};
    case Alignment_BottomCenter:
        return {centreX, bottom};
    case Alignment_BottomRight:
        return {right, bottom};
    case Alignment_Custom:
        // The custom point is used only here and is returned unchanged.
        return custom;
    default:
        return {0, 0};
    }
}

Qt::Alignment AlignmentFlags(int alignment)
{
    switch (alignment) {
    case Alignment_TopLeft:
        return Qt::AlignLeft | Qt::AlignTop;
    case Alignment_TopCenter:
        return Qt::AlignHCenter | Qt::AlignTop;
    case Alignment_TopRight:
        return Qt::AlignRight | Qt::AlignTop;
    case Alignment_MiddleLeft:
    case Alignment_Left:
        return Qt::AlignLeft | Qt::AlignVCenter;
    case Alignment_MiddleCenter:
    case Alignment_Center:
        return Qt::AlignHCenter | Qt::AlignVCenter;
    case Alignment_MiddleRight:
    case Alignment_Right:
        return Qt::AlignRight | Qt::AlignVCenter;
    case Alignment_BottomLeft:
        return Qt::AlignLeft | Qt::AlignBottom;
    case Alignment_BottomCenter:
        return Qt::AlignHCenter | Qt::AlignBottom;
    case Alignment_BottomRight:
        return Qt::AlignRight | Qt::AlignBottom;
    // Custom and unknown values both land here and give top-left.
    default:
        return Qt::AlignLeft | Qt::AlignTop;
    }
}

int NormalizedTextHint(int hint)
{
    // Hints outside 0..5 fold to 0, so FontWithTextHint and ApplyTextHint treat them like hint 0.
    return hint >= 0 && hint <= 5 ? hint : 0;
}

QFont FontWithTextHint(QFont font, int hint)
{
    switch (NormalizedTextHint(hint)) {
    case TextQuality_SingleBitPerPixelGridFit:
        font.setStyleStrategy(QFont::NoAntialias);
        font.setHintingPreference(QFont::PreferFullHinting);
        break;
    case TextQuality_SingleBitPerPixel:
        font.setStyleStrategy(QFont::NoAntialias);
        font.setHintingPreference(QFont::PreferNoHinting);
        break;
    case TextQuality_AntiAliasGridFit:
    case TextQuality_ClearTypeGridFit:
        // Sub-pixel text needs an opaque background; on a surface with its
        // own alpha it is drawn as grey-scale antialiased text.
        font.setStyleStrategy(QFont::PreferAntialias);
        font.setHintingPreference(QFont::PreferFullHinting);
        break;
    case TextQuality_AntiAlias:
        font.setStyleStrategy(QFont::PreferAntialias);
        font.setHintingPreference(QFont::PreferNoHinting);
        break;
    // Any normalized hint without its own case above gets the platform defaults.
    default:
        font.setStyleStrategy(QFont::PreferDefault);
        font.setHintingPreference(QFont::PreferDefaultHinting);
        break;
    }
    return font;
}

void ApplyTextHint(QPainter& painter, int hint)
{
    const int normalized = NormalizedTextHint(hint);
    // Antialiasing is turned off only for the two single-bit modes, matching the NoAntialias
    // strategy FontWithTextHint sets for them.
    const bool antialias =
        normalized != TextQuality_SingleBitPerPixelGridFit && normalized != TextQuality_SingleBitPerPixel;
    painter.setRenderHint(QPainter::TextAntialiasing, antialias);
}

QString CaptionEllipsis()
{
    return QString(QChar(0x2026));
}

namespace {

// Ends of the whole-word runs of line: every index where a blank follows a
// non-blank, and the end of the line. Blanks here are spaces and tabs.
bool isWordBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

QString elideByCharacters(const QString& line, const QFontMetricsF& metrics, qreal width)
{
    const QString ellipsis = CaptionEllipsis();
    // Prefixes are tried from the longest down to one character. Example: "abcd" tries "abc…",
    // then "ab…", then "a…"; if none fits, the ellipsis alone is returned.
    for (qsizetype n = line.size() - 1; n > 0; --n) {
        const QString candidate = line.left(n) + ellipsis;
        if (metrics.horizontalAdvance(candidate) <= width)
            return candidate;
    }
    return ellipsis;
}

// Splits a paragraph into lines no wider than width, breaking between words;
// a word wider than the box is broken between characters.
QStringList wrapParagraph(const QString& paragraph, const QFontMetricsF& metrics, qreal width)
{
    QStringList lines;
    QString current;
    qsizetype i = 0;
    const qsizetype n = paragraph.size();
    // A token keeps its leading blanks, so joining tokens preserves the original spacing inside a
    // line.
    while (i < n) {
        // The next token: a run of blanks followed by a word.
        qsizetype start = i;
        while (i < n && isWordBlank(paragraph[i]))
            ++i;
        while (i < n && !isWordBlank(paragraph[i]))
            ++i;
        const QString token = paragraph.mid(start, i - start);
        const QString joined = current + token;
        // The first token of a line is always taken, even when too wide; the cutting loop below
        // then splits it.
        if (current.isEmpty() || metrics.horizontalAdvance(joined) <= width) {
            current = joined;
        } else {
            lines.push_back(current);
            QString word = token;
            // Blanks that would start a new line are dropped.
            while (!word.isEmpty() && isWordBlank(word.front()))
                word.remove(0, 1);
            current = word;
        }
        // A single word that alone is too wide: cut it between characters.
        while (metrics.horizontalAdvance(current) > width && current.size() > 1) {
            qsizetype fit = 1;
            while (fit < current.size() && metrics.horizontalAdvance(current.left(fit + 1)) <= width)
                ++fit;
            lines.push_back(current.left(fit));
            current = current.mid(fit);
        }
    }
    // The last line is pushed even when empty, so an empty paragraph still takes one line.
    lines.push_back(current);
    return lines;
}

} // namespace

QString ElideAtWordBoundary(const QString& line, const QFontMetricsF& metrics, qreal width)
{
    if (metrics.horizontalAdvance(line) <= width)
        return line;
    const QString ellipsis = CaptionEllipsis();
    // Longest run of whole words that fits with the ellipsis after it.
    for (qsizetype end = line.size() - 1; end > 0; --end) {
        // A cut is tried only where a blank follows a non-blank. Example: "one two three" gives
        // cuts at 7 and 3, trying "one two…" and then "one…".
        if (!isWordBlank(line[end]) || isWordBlank(line[end - 1]))
            continue;
        const QString candidate = line.left(end) + ellipsis;
        if (metrics.horizontalAdvance(candidate) <= width)
            return candidate;
    }
    // When no word cut fits, the line is cut between characters instead.
    return elideByCharacters(line, metrics, width);
}

QStringList LayoutCaption(const QString& text, const QFontMetricsF& metrics, qreal width, qreal height,
                          bool wrap)
{
    QString normalized = text;
    // CRLF is replaced first so that it becomes a single break rather than two.
    normalized.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    normalized.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QStringList paragraphs = normalized.split(QLatin1Char('\n'));
    // Without wrapping each paragraph is exactly one line and the height is not checked.
    if (!wrap) {
        QStringList lines;
        for (const QString& paragraph : paragraphs)
            lines.push_back(ElideAtWordBoundary(paragraph, metrics, width));
        return lines;
    }

    QStringList all;
    for (const QString& paragraph : paragraphs)
        all += wrapParagraph(paragraph, metrics, width);
    // At least one line always fits; the small epsilon lets a height that is an exact multiple
    // count despite rounding. Example: height 45 with spacing 15 gives 3 lines.
    const qreal lineHeight = std::max<qreal>(metrics.lineSpacing(), 1.0);
    const qsizetype fit =
        std::max<qsizetype>(1, static_cast<qsizetype>(std::floor(height / lineHeight + 1e-6)));
    if (all.size() <= fit)
        return all;
    // The last line that shows carries the rest of the text, trimmed.
    QStringList kept = all.mid(0, fit - 1);
    QString rest = all[fit - 1];
    for (qsizetype k = fit; k < all.size(); ++k)
        rest += QLatin1Char(' ') + all[k];
    QString last = ElideAtWordBoundary(rest, metrics, width);
    // When the joined rest fits as it is, an ellipsis is appended and elided again, so the reader
    // still sees that text was cut.
    if (last == rest)
        last = ElideAtWordBoundary(rest + QLatin1Char(' ') + CaptionEllipsis(), metrics, width);
    kept.push_back(last);
    return kept;
}

void DrawCaption(QPainter& painter, const QRectF& rect, const QString& text, Qt::Alignment alignment,
                 bool wrap)
{
    const QFontMetricsF metrics(painter.font());
    const QStringList lines = LayoutCaption(text, metrics, rect.width(), rect.height(), wrap);
    const qreal lineHeight = metrics.lineSpacing();
    const qreal blockHeight = lineHeight * static_cast<qreal>(lines.size());
    qreal y = rect.top();
    // The block is centred as a whole; when it is taller than the rect it starts above the top,
    // and the clip trims it.
    if (alignment & Qt::AlignVCenter)
        y = rect.top() + (rect.height() - blockHeight) / 2.0;
    else if (alignment & Qt::AlignBottom)
        y = rect.bottom() - blockHeight;

    painter.save();
    // IntersectClip keeps the control's own clip from RepaintInto in force.
    painter.setClipRect(rect, Qt::IntersectClip);
    for (const QString& line : lines) {
        const qreal lineWidth = metrics.horizontalAdvance(line);
        qreal x = rect.left();
        if (alignment & Qt::AlignHCenter)
            x = rect.left() + (rect.width() - lineWidth) / 2.0;
        else if (alignment & Qt::AlignRight)
            x = rect.right() - lineWidth;
        // y is the top of the line, so the baseline sits one ascent below it.
        painter.drawText(QPointF(x, y + metrics.ascent()), line);
        y += lineHeight;
    }
    painter.restore();
}

namespace {

QImage decodeResource(const QString& path)
{
    QFile file(path);
    // An empty resource is treated like a missing one and gives a null image.
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0)
        return {};
    QImageReader reader(&file);
    return reader.read();
}

// Pictures decoded ahead of use, by resource path.
struct Prefetched {
    std::mutex lock;
    QHash<QString, QImage> images;
};

Prefetched& prefetched()
{
    // A function-local static is created on first use, and its initialization is thread-safe in
    // C++.
    static Prefetched store;
    return store;
}

} // namespace

QImage LoadImageFromResource(const QString& name, const QString& type)
{
    if (name.isEmpty() || type.isEmpty())
        return {};
    // The path uses Qt's resource syntax, ":/type/name".
    const QString path = QStringLiteral(":/") + type + QLatin1Char('/') + name;
    {
        Prefetched& store = prefetched();
        std::lock_guard guard(store.lock);
        if (!store.images.isEmpty()) {
            // take removes the entry, so a prefetched image is handed out once and later requests
            // decode from the resource again.
            const QImage image = store.images.take(path);
            if (!image.isNull())
                return image;
        }
    }
    return decodeResource(path);
}

void PrefetchResourceImages(const QString& type)
{
    if (type.isEmpty())
        return;
    // Without the Subdirectories flag only files directly under ":/type" are prefetched.
    QDirIterator files(QStringLiteral(":/") + type, QDir::Files);
    while (files.hasNext()) {
        const QString path = files.next();
        QImage image = decodeResource(path);
        if (image.isNull())
            continue; // loaded (and found wanting) when it is asked for
        Prefetched& store = prefetched();
        // Decoding happens outside the lock, which is held only for the insert; a second image
        // with the same path replaces the first.
        std::lock_guard guard(store.lock);
        store.images.insert(path, std::move(image));
    }
}

bool IsBlankCaption(const QString& caption)
{
    // The caption is converted to UTF-8 for platform::isBlank, which decides what counts as blank.
    const QByteArray utf8 = caption.toUtf8();
    return platform::isBlank(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

} // namespace quorvid::app
