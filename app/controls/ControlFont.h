#pragma once
// A caption font as the skinned controls keep it: the typeface together with
// the colour the text is drawn in (each state of a control has one).

#include <QColor>
#include <QFont>

namespace quorvid::app {

struct ControlFont {
    QFont font;
    QColor color{Qt::black};
    bool operator==(const ControlFont&) const = default;
};

} // namespace quorvid::app
