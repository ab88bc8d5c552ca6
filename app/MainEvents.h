#pragma once
// Messages to the main window that carry their own data, with the numbers
// the windows know them by.

#include <QEvent>

#include <string>

namespace quorvid::app {

inline constexpr int WM_MAIL_STATUS = 1027;
inline constexpr int WM_FTP_STATUS = 1028;
inline constexpr int WM_ERROR_HINT = 1029;

// A text for the hint window (free space, mail and upload failures).
class ErrorHintEvent : public QEvent {
public:
    static constexpr QEvent::Type kType = static_cast<QEvent::Type>(WM_ERROR_HINT);
    explicit ErrorHintEvent(std::string text) : QEvent(kType), text_(std::move(text)) {}
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

} // namespace quorvid::app
