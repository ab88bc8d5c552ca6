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
    std::string coveredBy; // a widget lying over the text that fits
};

// "where: "text" needs WxH, has WxH" or "where: "text" lies under other".
std::string describe(const CutText& cut);

// Every text of the visible labels, buttons (Qt's and the skinned ones),
// check boxes, radio buttons, group box titles, tabs, spin boxes (the value
// and the range's ends) and combo boxes (the current text and every item)
// under window that does not fit its widget or lies under another widget.
// Widgets hidden by their page (an inactive tab) are not visible and not
// measured.
std::vector<CutText> textsCutIn(const QWidget* window);

// The same over every page of every tab widget under window: each tab is
// put in view in turn (the current tab is restored afterwards). Repeated
// findings (a widget outside the tabs) are reported once.
std::vector<CutText> textsCutOnEveryTab(QWidget* window);

// The captions every visible widget under window shows, on every page of
// its tab widgets, with where they are: the window title, tool tips, the
// texts of labels, buttons (Qt's and the skinned ones), group boxes and
// tabs. (Not the entries of lists and combo boxes: mostly the devices' and
// files' own names.)
struct ShownText {
    std::string where;
    QString text;
};
std::vector<ShownText> captionsShownOnEveryTab(QWidget* window);

} // namespace quorvid::test
