#pragma once
// The exact root positions of the pointer's X events. Under Qt's scaling a
// mouse event carries its position rounded to a logical pixel, so at scale 2
// a press on an odd root pixel cannot be told from its neighbour. The X event
// behind it has the exact position: this filter notes every button and motion
// event as Qt's X connection reads it, and the handler of a mouse event takes
// the position of the X event it came from, matched by kind, server time and
// the rounded position. Asking the server where the pointer is now would be
// wrong whenever the events are handled late (a busy machine): the pointer
// has moved on by then.

#include <QAbstractNativeEventFilter>
#include <QPoint>

#include <cstdint>
#include <deque>
#include <optional>

namespace quorvid::pellicor {

class ExactPointer : public QAbstractNativeEventFilter {
public:
    enum class Kind { Press, Release, Motion };

    // inputOpcode: the XInput extension's major opcode on Qt's connection
    // (Qt takes the pointer's events from it when the server has it); -1
    // when there is none, so only core events are read.
    explicit ExactPointer(int inputOpcode) : inputOpcode_(inputOpcode) {}

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // The root position of the X event of this kind and server time that
    // lies within slack of the approximate root position; the events noted
    // before it are dropped. None when no such event was seen (an event Qt
    // made up, or an X connection without the events).
    std::optional<QPoint> take(Kind kind, std::uint32_t time, QPoint approximate, int slack);

    // The XInput opcode of Qt's X connection, or -1.
    static int qtInputOpcode();

private:
    struct Seen {
        Kind kind;
        std::uint32_t time;
        QPoint root;
    };
    void note(Kind kind, std::uint32_t time, QPoint root);

    int inputOpcode_;
    std::deque<Seen> seen_;
};

} // namespace quorvid::pellicor
