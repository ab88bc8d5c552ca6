#pragma once
// TfrmHint: the hint window that shows what went wrong with an alarm action
// (no space left, mail or upload failures, a program that cannot be run).
// It appears without taking the focus from the window the user works in,
// and each new hint replaces the text of the last.

#include <QWidget>

class QPlainTextEdit;

namespace quorvid::alarms {

class TfrmHint : public QWidget {
    Q_OBJECT
public:
    explicit TfrmHint(QWidget* parent = nullptr);

    QPlainTextEdit* MemoErrorHint = nullptr;

    // Closes the window if it is shown, then shows it with text (line breaks
    // CR, CR LF or LF). Long lines wrap; the window grows taller for a text
    // of more lines than it holds (up to two thirds of the screen).
    void ShowHint(const QString& text);
    QString HintText() const;

private:
    void fitToText();
};

} // namespace quorvid::alarms
