/*
 * A line edit that holds integer, signed-integer or frame-rate text. The validator built on
 * isValidText refuses any edit that would leave invalid text, setNumberText trims text it is given
 * until it is valid, and intValue and frameRateValue parse the text. Empty text is always valid
 * but parses to nothing.
 */
#include "app/controls/NumberEdit.h"

#include <QValidator>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace quorvid::app {

namespace {

// Longer than any number the settings hold; beyond it a paste is refused
// before any parsing.
constexpr std::size_t kMaxNumberLength = 32;

bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// A 32-bit value of the text's digits, or nothing when it overflows.
std::optional<std::int64_t> parseInteger(std::u16string_view text)
{
    bool negative = false;
    if (!text.empty() && text.front() == u'-') {
        negative = true;
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    std::int64_t value = 0;
    for (char16_t c : text) {
        if (!isDigit(c))
            return std::nullopt;
        value = value * 10 + (c - u'0');
        // Stops once past 2147483648, the size of the lowest 32-bit value, so the 64-bit sum
        // cannot overflow on a long run of digits; the sign is applied after.
        if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1)
            return std::nullopt;
    }
    value = negative ? -value : value;
    // Example: "-2147483648" passes, while "2147483648" does not.
    if (value > std::numeric_limits<std::int32_t>::max() || value < std::numeric_limits<std::int32_t>::min())
        return std::nullopt;
    return value;
}

class NumberValidator : public QValidator {
public:
    NumberValidator(TNumberEdit::Kind kind, QObject* parent) : QValidator(parent), kind_(kind) {}

    // Only Acceptable or Invalid, never Intermediate: an edit that would make the text invalid is
    // refused outright, so the field holds only text isValidText allows.
    State validate(QString& input, int&) const override
    {
        return TNumberEdit::isValidText(kind_,
                                        std::u16string_view(reinterpret_cast<const char16_t*>(input.utf16()),
                                                            static_cast<std::size_t>(input.size())))
                   ? Acceptable
                   : Invalid;
    }

private:
    TNumberEdit::Kind kind_;
};

std::u16string_view view(const QString& s)
{
    return {reinterpret_cast<const char16_t*>(s.utf16()), static_cast<std::size_t>(s.size())};
}

} // namespace

TNumberEdit::TNumberEdit(Kind kind, QWidget* parent) : QLineEdit(parent), kind_(kind)
{
    setValidator(new NumberValidator(kind, this));
}

bool TNumberEdit::isValidText(Kind kind, std::u16string_view text)
{
    if (text.empty())
        return true;
    if (text.size() > kMaxNumberLength)
        return false;
    switch (kind) {
    case Kind::Integer:
        return text.front() != u'-' && parseInteger(text).has_value();
    case Kind::SignedInteger:
        // A lone minus is allowed so that a negative number can be typed; intValue still reads it
        // as nothing.
        return text == u"-" || parseInteger(text).has_value();
    // Digits with at most one separator, dot or comma, and no sign: "12,5" passes, "1.2.3" fails.
    case Kind::FrameRate: {
        int separators = 0;
        for (char16_t c : text) {
            if (c == u'.' || c == u',')
                ++separators;
            else if (!isDigit(c))
                return false;
        }
        return separators <= 1;
    }
    }
    return false;
}

void TNumberEdit::setNumberText(const QString& text)
{
    QString kept = text.left(static_cast<qsizetype>(kMaxNumberLength));
    // Chops from the end until the text is valid: "12a" becomes "12"; text with no valid start
    // ends empty, which is valid.
    while (!kept.isEmpty() && !isValidText(kind_, view(kept)))
        kept.chop(1);
    setText(kept);
    setCursorPosition(static_cast<int>(kept.size()));
}

void TNumberEdit::setInt(std::int64_t value)
{
    setNumberText(QString::number(value));
}

std::optional<std::int64_t> TNumberEdit::intValue() const
{
    if (kind_ == Kind::FrameRate)
        return std::nullopt;
    return parseInteger(view(text()));
}

std::optional<double> TNumberEdit::frameRateValue() const
{
    std::string ascii = text().toStdString();
    // Valid frame-rate text is ASCII only, so the UTF-8 copy has one byte per character.
    if (kind_ != Kind::FrameRate || ascii.empty() || !isValidText(Kind::FrameRate, view(text())))
        return std::nullopt;
    for (char& c : ascii)
        if (c == ',')
            c = '.';
    // A lone separator passes isValidText but is no number.
    if (ascii == ".")
        return std::nullopt;
    double value = 0;
    // The whole text must be read and the value must be finite.
    auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    if (ec != std::errc() || end != ascii.data() + ascii.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace quorvid::app
