#pragma once
// The number edit of the settings dialogs: a line edit that refuses any
// change (keystroke or paste) that would make its text invalid and keeps the
// previous text. An empty text is allowed (it reads as "not a number"), and
// so is a lone leading "-" where negatives are allowed.

#include <QLineEdit>
#include <QValidator>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace quorvid::app {

class TNumberEdit : public QLineEdit {
public:
    enum class Kind { Integer, SignedInteger, FrameRate };

    TNumberEdit(Kind kind, QWidget* parent = nullptr) : QLineEdit(parent), kind_(kind)
    {
        setValidator(new Validator(kind, this));
    }

    Kind kind() const { return kind_; }

    std::optional<std::int64_t> intValue() const { return parseInt(text(), kind_); }
    std::optional<double> frameRateValue() const { return parseRate(text()); }

    static std::optional<std::int64_t> parseInt(const QString& text, Kind kind)
    {
        if (text.isEmpty() || text.size() > 12)
            return std::nullopt;
        int i = 0;
        bool negative = false;
        if (text[0] == u'-') {
            if (kind != Kind::SignedInteger)
                return std::nullopt;
            negative = true;
            i = 1;
        }
        if (i >= text.size())
            return std::nullopt;
        std::int64_t value = 0;
        for (; i < text.size(); ++i) {
            const QChar c = text[i];
            if (c < u'0' || c > u'9')
                return std::nullopt;
            value = value * 10 + (c.unicode() - u'0');
        }
        if (negative)
            value = -value;
        if (value < std::numeric_limits<std::int32_t>::min() ||
            value > std::numeric_limits<std::int32_t>::max())
            return std::nullopt;
        return value;
    }

    static std::optional<double> parseRate(const QString& text)
    {
        if (text.isEmpty() || text.size() > 32)
            return std::nullopt;
        int dots = 0;
        int digits = 0;
        std::string plain;
        for (const QChar c : text) {
            if (c == u'.' || c == u',') {
                ++dots;
                plain += '.';
            } else if (c >= u'0' && c <= u'9') {
                ++digits;
                plain += static_cast<char>(c.unicode());
            } else {
                return std::nullopt;
            }
        }
        if (dots > 1 || digits == 0)
            return std::nullopt;
        const double value = std::strtod(plain.c_str(), nullptr);
        if (!std::isfinite(value) || value > std::numeric_limits<std::int32_t>::max())
            return std::nullopt;
        return value;
    }

private:
    class Validator final : public QValidator {
    public:
        Validator(Kind kind, QObject* parent) : QValidator(parent), kind_(kind) {}
        State validate(QString& input, int&) const override
        {
            if (input.isEmpty())
                return Intermediate;
            if (kind_ == Kind::FrameRate) {
                if (input == u"." || input == u",")
                    return Intermediate;
                return parseRate(input) ? Acceptable : Invalid;
            }
            if (input == u"-")
                return kind_ == Kind::SignedInteger ? Intermediate : Invalid;
            return parseInt(input, kind_) ? Acceptable : Invalid;
        }

    private:
        Kind kind_;
    };

    Kind kind_;
};

} // namespace quorvid::app
