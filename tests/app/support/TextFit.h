#pragma once
// Whether the texts a window shows fit the widgets that show them, measured
// as the widgets paint them: the widget's own font, the content rectangle
// its style gives the text (a check box's text beside its indicator, a
// combo box's edit field, a push button inside its bevel), and for
// word-wrapped texts the height the wrapped lines need.

#include <QString>

#include <string>
#include <vector>

class QWidget;

namespace quorvid::test {

struct CutText {
    std::string where; // the widget's object names from the window down
    std::string text;  // the text that does not fit (a combo box: the item)
    int needWidth = 0, needHeight = 0;
    int haveWidth = 0, haveHeight = 0;
};

// "where: "text" needs WxH, has WxH".
std::string describe(const CutText& cut);

// Every text of the visible labels, buttons (Qt's and the skinned ones),
// check boxes, radio buttons, group box titles and combo boxes (the current
// text and every item) under window that does not fit its widget. Widgets
// hidden by their page (an inactive tab) are not visible and not measured.
std::vector<CutText> textsCutIn(const QWidget* window);

// The same over every page of every tab widget under window: each tab is
// put in view in turn (the current tab is restored afterwards). Repeated
// findings (a widget outside the tabs) are reported once.
std::vector<CutText> textsCutOnEveryTab(QWidget* window);

// The texts (as above: captions, items, titles) every visible widget under
// window shows, with where they are, for checks of what they say.
struct ShownText {
    std::string where;
    QString text;
};
std::vector<ShownText> textsShownIn(const QWidget* window);

} // namespace quorvid::test
