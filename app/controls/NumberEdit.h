#pragma once
// The number edit of the settings dialogs: a line edit that only ever holds a
// number of its kind, or nothing.
//
// A keystroke or paste that would make the text invalid is refused and the
// previous text stays (so a long paste costs one check, and a half-typed
// negative number is never cut back to nothing). Programmatic texts (values
// read from settings) keep their longest valid beginning: "12a" shows "12",
// "a12" shows "". An empty edit stays empty; what an empty or out-of-range
// value means is the dialog's decision when it applies.

#include <QLineEdit>

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvid::app {

class TNumberEdit : public QLineEdit {
public:
    enum class Kind {
        Integer,       // 0..2147483647
        SignedInteger, // -2147483648..2147483647; a lone "-" may stand while typing
        FrameRate,     // a plain finite decimal, "29.97" or "29,97"
    };

    explicit TNumberEdit(Kind kind, QWidget* parent = nullptr);

    Kind kind() const { return kind_; }

    // Sets the longest valid beginning of text, caret at the end.
    void setNumberText(const QString& text);
    void setInt(std::int64_t value);

    // Nothing for "", a lone "-", or a value outside the kind's range;
    // each only for its own kinds.
    std::optional<std::int64_t> intValue() const;
    std::optional<double> frameRateValue() const;

    // Whether text is one the edit can hold (used by its validator; tests).
    static bool isValidText(Kind kind, std::u16string_view text);

private:
    Kind kind_;
};

} // namespace quorvid::app
