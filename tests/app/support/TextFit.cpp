/*
 * Finds captions that do not fit where they are drawn. Each shown widget of a window is measured
 * by its kind (label, button, group box, combo box, spin box, tab bar, or one of the app's skinned
 * controls); the room its style gives the text is clipped to what its ancestors leave visible, and
 * a CutText is recorded when the text is larger than that room or a later-stacked sibling lies
 * over the place its alignment puts it. textsCutIn checks the window as it stands; the OnEveryTab
 * variants turn through every visible tab page, collect results without repeats and put the
 * current pages back.
 */
#include "tests/app/support/TextFit.h"

#include "app/controls/ArButton.h"
#include "app/controls/LayeredControl.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTabWidget>
#include <QTextDocument>

#include <functional>
#include <set>
#include <utility>

namespace quorvid::test {

namespace {

// A rectangle big enough for any one-line text.
constexpr int kRoom = 100000;

// The widget's names from the window down ("grpAudio/cmbAudioInput"); the
// unnamed and Qt's own inner widgets are left out.
std::string pathOf(const QWidget* widget, const QWidget* window)
{
    QString path;
    // The walk includes the window's own name, then stops, so widgets above it never appear.
    // Example: window "frmMain" holding "grpAudio", an unnamed frame and "cmbAudioInput" gives
    // "frmMain/grpAudio/cmbAudioInput".
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QString name = w->objectName();
        if (!name.isEmpty() && !name.startsWith("qt_"))
            path = path.isEmpty() ? name : name + "/" + path;
        if (w == window)
            break;
    }
    // With no usable name anywhere on the way up, the widget's class name stands in.
    return path.isEmpty() ? std::string(widget->metaObject()->className()) : path.toStdString();
}

// The part of widget (in its own coordinates) that its ancestors up to the
// window do not clip away.
QRect visibleArea(const QWidget* widget, const QWidget* window)
{
    // The area is worked out in window coordinates, cut by each ancestor's rectangle, then moved
    // back. Example: a 40x20 widget at x 90 in a parent 100 wide keeps 10x20 at its own 0,0.
    QRect area(widget->mapTo(window, QPoint(0, 0)), widget->size());
    for (const QWidget* w = widget->parentWidget(); w; w = w->parentWidget()) {
        area &= QRect(w->mapTo(window, QPoint(0, 0)), w->size());
        if (w == window)
            break;
    }
    return area.translated(-widget->mapTo(window, QPoint(0, 0)));
}

bool shown(const QWidget* widget, const QWidget* window)
{
    // Widgets in another top-level window (a dialog or popup opened from this one) are excluded,
    // as are zero-sized ones.
    return widget->isVisible() && widget->window() == window && widget->width() > 0 && widget->height() > 0;
}

class Checker {
public:
    explicit Checker(const QWidget* window) : window_(window) {}

    std::vector<CutText> cuts;

    // text must fit into room (the widget's own coordinates), where align
    // places it, and no other widget may lie over it there.
    void fit(const QWidget* widget, const QString& text, const QSize& need, const QRect& room,
             Qt::Alignment align = Qt::AlignCenter)
    {
        // The have sizes start at zero and are filled in below before any record is kept.
        CutText cut{pathOf(widget, window_), text.toStdString(), need.width(), need.height(), 0, 0, {}};
        const QRect have = room & visibleArea(widget, window_);
        cut.haveWidth = have.width();
        cut.haveHeight = have.height();
        // Text that is too big is recorded at once; the covering check only runs for text that
        // fits.
        if (need.width() > have.width() || need.height() > have.height()) {
            cuts.push_back(std::move(cut));
            return;
        }
        // The text's rectangle is placed in the full room by the alignment, as the widget would
        // paint it.
        const QRect placed = QStyle::alignedRect(widget->layoutDirection(), align, need, room);
        if (const QWidget* over = coveredBy(widget, placed)) {
            cut.coveredBy = pathOf(over, window_);
            cuts.push_back(std::move(cut));
        }
    }

    // A visible widget stacked above widget (a later sibling of it or of one
    // of its ancestors) that lies over area (in widget's coordinates).
    const QWidget* coveredBy(const QWidget* widget, const QRect& area) const
    {
        // Only siblings after w in its parent's child list are checked, since Qt paints later
        // children on top; climbing to the window also catches siblings of each ancestor.
        for (const QWidget* w = widget; w != window_ && w->parentWidget(); w = w->parentWidget()) {
            const QWidget* parent = w->parentWidget();
            const QObjectList& siblings = parent->children();
            for (qsizetype i = siblings.indexOf(const_cast<QWidget*>(w)) + 1; i < siblings.size(); ++i) {
                const auto* sibling = qobject_cast<const QWidget*>(siblings[i]);
                if (!sibling || sibling->isWindow() || !sibling->isVisible())
                    continue;
                // The sibling's position is in parent coordinates and is mapped into widget's,
                // where area lies.
                if (QRect(widget->mapFrom(parent, sibling->pos()), sibling->size()).intersects(area))
                    return sibling;
            }
        }
        return nullptr;
    }

    static QSize lineSize(const QFontMetrics& fm, const QString& text, int flags)
    {
        // The huge rectangle keeps boundingRect from clipping or wrapping a one-line text.
        return fm.boundingRect(QRect(0, 0, kRoom, kRoom), flags, text).size();
    }
    static QSize wrappedSize(const QFontMetrics& fm, const QString& text, int width, int flags)
    {
        // A width of at least 1 keeps a zero-width room from giving an empty result; word wrap
        // then breaks at every word.
        return fm.boundingRect(QRect(0, 0, qMax(width, 1), kRoom), flags | Qt::TextWordWrap, text).size();
    }

    void label(const QLabel* label)
    {
        // A label showing a picture has no caption to fit.
        if (label->text().isEmpty() || !label->pixmap().isNull())
            return;
        QString text = label->text();
        // AutoText is treated as rich only when Qt would guess so, matching how the label renders
        // it.
        const bool rich = label->textFormat() == Qt::RichText ||
                          (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
        const QFontMetrics fm(label->font());
        QRect room = label->contentsRect();
        const int m = label->margin();
        room.adjust(m, m, -m, -m);
        int indent = label->indent();
        // A negative indent on a framed label stands for half an 'x' minus the margin, as QLabel
        // works it out.
        if (indent < 0 && label->frameWidth() > 0)
            indent = fm.horizontalAdvance(QLatin1Char('x')) / 2 - m;
        if (indent > 0) {
            const Qt::Alignment align = QStyle::visualAlignment(label->layoutDirection(), label->alignment());
            if (align & Qt::AlignLeft)
                room.setLeft(room.left() + indent);
            else if (align & Qt::AlignRight)
                room.setRight(room.right() - indent);
        }
        QSize need;
        if (rich) {
            // Rich text is measured by a document with no margin; its plain text then stands in
            // for the markup in the report.
            QTextDocument document;
            document.setDefaultFont(label->font());
            document.setDocumentMargin(0);
            document.setHtml(text);
            if (label->wordWrap())
                document.setTextWidth(room.width());
            need = QSize(qCeil(document.idealWidth()), qCeil(document.size().height()));
            text = document.toPlainText();
        } else {
            int flags = Qt::TextExpandTabs;
            // Without a buddy the label shows '&' literally, so mnemonics are measured only when
            // there is one.
            if (label->buddy())
                flags |= Qt::TextShowMnemonic;
            need = label->wordWrap() ? wrappedSize(fm, text, room.width(), flags) : lineSize(fm, text, flags);
        }
        fit(label, text, need, room, label->alignment());
    }

    void button(const QAbstractButton* button)
    {
        if (button->text().isEmpty())
            return;
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        option.icon = button->icon();
        option.iconSize = button->iconSize();
        QStyle::SubElement element;
        Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter;
        if (qobject_cast<const QCheckBox*>(button)) {
            element = QStyle::SE_CheckBoxContents;
        } else if (qobject_cast<const QRadioButton*>(button)) {
            element = QStyle::SE_RadioButtonContents;
        } else if (auto* push = qobject_cast<const QPushButton*>(button)) {
            element = QStyle::SE_PushButtonContents;
            align = Qt::AlignCenter;
            // Default-button features change the contents rectangle the style returns, so they are
            // set as the button would paint.
            if (push->autoDefault() || push->isDefault())
                option.features |= QStyleOptionButton::AutoDefaultButton;
            if (push->isFlat())
                option.features |= QStyleOptionButton::Flat;
        } else {
            // Any other button kind is not measured.
            return; // tool buttons show pictures
        }
        const QRect room = button->style()->subElementRect(element, &option, button);
        const QFontMetrics fm(button->font());
        QSize need = lineSize(fm, button->text(), Qt::TextShowMnemonic);
        // An icon adds its width plus a 4-pixel gap before the text.
        if (!button->icon().isNull())
            need.rwidth() += button->iconSize().width() + 4;
        fit(button, button->text(), need, room, align);
    }

    void groupBox(const QGroupBox* box)
    {
        if (box->title().isEmpty())
            return;
        QStyleOptionGroupBox option;
        option.initFrom(box);
        option.text = box->title();
        option.lineWidth = 1;
        option.midLineWidth = 0;
        option.textAlignment = box->alignment();
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        if (box->isCheckable())
            option.subControls |= QStyle::SC_GroupBoxCheckBox;
        if (box->isFlat())
            option.features |= QStyleOptionFrame::Flat;
        const QRect label =
            box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
        // The style places the title at its own size: what counts is whether
        // that place lies within the box.
        const QSize need = lineSize(QFontMetrics(box->font()), box->title(), Qt::TextShowMnemonic);
        const QRect room = label.intersected(box->rect());
        // The need is at least the label rectangle's width, so a title the style places partly
        // outside the box is reported.
        fit(box, box->title(), QSize(qMax(need.width(), label.width()), need.height()), room,
            Qt::AlignLeft | Qt::AlignVCenter);
    }

    void comboBox(const QComboBox* combo)
    {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        option.frame = combo->hasFrame();
        option.subControls = QStyle::SC_All;
        option.currentText = combo->currentText();
        // The label is drawn one pixel in from each side of the edit field.
        const QRect room =
            combo->style()
                ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo)
                .adjusted(1, 0, -1, 0);
        const QFontMetrics fm(combo->font());
        std::set<QString> seen;
        // seen keeps a text that is both current and in the list from being reported twice; every
        // item is checked because any may become current.
        auto one = [&](const QString& text, bool hasIcon) {
            if (text.isEmpty() || !seen.insert(text).second)
                return;
            QSize need = lineSize(fm, text, 0);
            if (hasIcon)
                need.rwidth() += combo->iconSize().width() + 4;
            fit(combo, text, need, room, Qt::AlignLeft | Qt::AlignVCenter);
        };
        // An editable combo's current text is typed by the user, so only its items are checked.
        if (!combo->isEditable())
            one(combo->currentText(), !combo->itemIcon(combo->currentIndex()).isNull());
        for (int i = 0; i < combo->count(); ++i)
            one(combo->itemText(i), !combo->itemIcon(i).isNull());
    }

    // The value shown, and the widest the range allows (a value typed or
    // stepped to), within the spin box's own edit field.
    void spinBox(const QAbstractSpinBox* spin)
    {
        const QLineEdit* edit = spin->findChild<const QLineEdit*>();
        if (!edit)
            return;
        // The bounds are formatted as the box would show them. Example: a QSpinBox over 0..10000
        // with suffix " ms" adds "0 ms" and "10000 ms", with no group separator when the box hides
        // it.
        QStringList texts{spin->text()};
        QLocale locale = spin->locale();
        if (!spin->isGroupSeparatorShown())
            locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
        if (auto* whole = qobject_cast<const QSpinBox*>(spin)) {
            for (int bound : {whole->minimum(), whole->maximum()})
                texts << whole->prefix() + locale.toString(bound) + whole->suffix();
        } else if (auto* real = qobject_cast<const QDoubleSpinBox*>(spin)) {
            for (double bound : {real->minimum(), real->maximum()})
                texts << real->prefix() + locale.toString(bound, 'f', real->decimals()) + real->suffix();
        }
        // QLineEdit keeps two pixels on either side of its text.
        constexpr int kLineEditMargin = 2;
        const QRect inner = edit->contentsRect().marginsRemoved(edit->textMargins());
        // The room is the edit's text area, mapped into spin box coordinates so fit and coveredBy
        // work in the spin box's own frame.
        const QRect room(edit->mapTo(spin, inner.topLeft() + QPoint(kLineEditMargin, 0)),
                         QSize(inner.width() - 2 * kLineEditMargin, inner.height()));
        const QFontMetrics fm(edit->font());
        std::set<QString> seen;
        for (const QString& text : texts)
            if (!text.isEmpty() && seen.insert(text).second)
                fit(spin, text, lineSize(fm, text, 0), room, edit->alignment());
    }

    void tabBar(const QTabBar* bar)
    {
        const QFontMetrics fm(bar->font());
        for (int i = 0; i < bar->count(); ++i) {
            // Hidden or empty tabs are skipped.
            if (!bar->isTabVisible(i) || bar->tabText(i).isEmpty())
                continue;
            QStyleOptionTab option;
            option.initFrom(bar);
            option.rect = bar->tabRect(i);
            option.text = bar->tabText(i);
            option.shape = bar->shape();
            option.documentMode = bar->documentMode();
            // The style gives each tab's text rectangle from an option filled the way the bar
            // paints that tab.
            const QRect room = bar->style()->subElementRect(QStyle::SE_TabBarTabText, &option, bar);
            fit(bar, bar->tabText(i), lineSize(fm, bar->tabText(i), Qt::TextShowMnemonic), room);
        }
    }

    // Whether the button paints its caption at all: a picture button may
    // carry a caption it shows nowhere but in its accessible name.
    static bool paintsCaption(const app::TArCustomButton* shown)
    {
        auto* button = const_cast<app::TArCustomButton*>(shown);
        const QString caption = button->Caption();
        const QString name = button->accessibleName();
        // The button is painted with and without its caption; an identical picture means the
        // caption is not drawn.
        const QImage with = button->grab().toImage();
        button->SetCaption(QString());
        const QImage without = button->grab().toImage();
        button->SetCaption(caption);
        // The accessible name is set back as well as the caption, so the probe leaves the button
        // as it found it.
        button->setAccessibleName(name);
        return with != without;
    }

    void skinnedButton(const app::TArCustomButton* button)
    {
        const QString caption = button->Caption().trimmed();
        if (caption.isEmpty() || !paintsCaption(button))
            return;
        QRect room = button->rect();
        // A custom text position makes the room run from TextX, TextY to the bottom-right corner.
        if (button->TextAlign() == app::taCustom)
            room = QRect(button->TextX(), button->TextY(), button->width() - button->TextX(),
                         button->height() - button->TextY());
        const QFontMetrics fm(button->Font().font);
        const int flags = Qt::TextExpandTabs | Qt::TextShowMnemonic;
        const QSize need = button->MultiLines() ? wrappedSize(fm, caption, room.width(), flags)
                                                : lineSize(fm, caption, flags);
        fit(button, caption, need, room);
    }

    void layeredControl(const app::TLayeredControl* control)
    {
        const QString caption = control->Caption();
        if (caption.trimmed().isEmpty())
            return;
        QRect room = control->rect();
        if (control->TextAlign() == app::Alignment_Custom)
            room = QRect(control->TextX(), control->TextY(), control->width() - control->TextX(),
                         control->height() - control->TextY());
        const QFontMetrics fm(control->Font().font);
        const QSize need = control->MultiLines() ? wrappedSize(fm, caption, room.width(), Qt::TextExpandTabs)
                                                 : lineSize(fm, caption, Qt::TextExpandTabs);
        fit(control, caption, need, room);
    }

    void check(const QWidget* w)
    {
        // Standard Qt classes are tried first with qobject_cast; the app's controls are matched
        // with dynamic_cast after them.
        if (auto* l = qobject_cast<const QLabel*>(w))
            label(l);
        else if (auto* b = qobject_cast<const QAbstractButton*>(w))
            button(b);
        else if (auto* g = qobject_cast<const QGroupBox*>(w))
            groupBox(g);
        else if (auto* c = qobject_cast<const QComboBox*>(w))
            comboBox(c);
        else if (auto* spin = qobject_cast<const QAbstractSpinBox*>(w))
            spinBox(spin);
        else if (auto* bar = qobject_cast<const QTabBar*>(w))
            tabBar(bar);
        else if (auto* s = dynamic_cast<const app::TArCustomButton*>(w))
            skinnedButton(s);
        else if (auto* lc = dynamic_cast<const app::TLayeredControl*>(w))
            layeredControl(lc);
    }

private:
    const QWidget* window_;
};

std::vector<const QWidget*> shownWidgets(const QWidget* window)
{
    std::vector<const QWidget*> widgets;
    // The window itself is checked only when it is shown.
    if (shown(window, window))
        widgets.push_back(window);
    for (const QWidget* w : window->findChildren<QWidget*>())
        if (shown(w, window))
            widgets.push_back(w);
    return widgets;
}

} // namespace

std::string describe(const CutText& cut)
{
    // Example: "grpAudio/lblInput: "Input" needs 80x16, has 60x16", or "... lies under X" when
    // covered; this string is also the key that removes repeats across tabs.
    const std::string text = cut.where + ": \"" + cut.text + "\" ";
    if (!cut.coveredBy.empty())
        return text + "lies under " + cut.coveredBy;
    return text + "needs " + std::to_string(cut.needWidth) + "x" + std::to_string(cut.needHeight) + ", has " +
           std::to_string(cut.haveWidth) + "x" + std::to_string(cut.haveHeight);
}

std::vector<CutText> textsCutIn(const QWidget* window)
{
    // Layouts settle on the next turn of the event loop.
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    Checker checker(window);
    for (const QWidget* w : shownWidgets(window))
        checker.check(w);
    return checker.cuts;
}

namespace {

// Runs look with each page of every tab widget under window in view in
// turn, then puts the pages that were current back.
void onEveryTab(QWidget* window, const std::function<void()>& look)
{
    // The first look is at the pages as they stand; then each visible page of each shown tab
    // widget gets its own look.
    look();
    for (QTabWidget* tabs : window->findChildren<QTabWidget*>()) {
        // Whether a tab widget is shown is judged when its turn comes, so one on a page not
        // current at that moment is skipped.
        if (!shown(tabs, window))
            continue;
        const int current = tabs->currentIndex();
        for (int i = 0; i < tabs->count(); ++i) {
            if (!tabs->isTabVisible(i))
                continue;
            tabs->setCurrentIndex(i);
            look();
        }
        // The page that was current is put back before the next tab widget is visited.
        tabs->setCurrentIndex(current);
    }
}

std::vector<ShownText> captionsShownIn(const QWidget* window)
{
    std::vector<ShownText> texts;
    for (const QWidget* w : shownWidgets(window)) {
        const std::string where = pathOf(w, window);
        auto add = [&](const QString& text) {
            if (!text.trimmed().isEmpty())
                texts.push_back({where, text});
        };
        // Only the window itself contributes a title.
        if (w == window)
            add(w->windowTitle());
        add(w->toolTip());
        // Besides title and tool tip, each widget gives at most one kind of caption.
        if (auto* l = qobject_cast<const QLabel*>(w))
            add(l->text());
        else if (auto* b = qobject_cast<const QAbstractButton*>(w))
            add(b->text());
        else if (auto* g = qobject_cast<const QGroupBox*>(w))
            add(g->title());
        else if (auto* bar = qobject_cast<const QTabBar*>(w)) {
            for (int i = 0; i < bar->count(); ++i)
                if (bar->isTabVisible(i))
                    add(bar->tabText(i));
        } else if (auto* s = dynamic_cast<const app::TArCustomButton*>(w))
            add(s->Caption());
        else if (auto* lc = dynamic_cast<const app::TLayeredControl*>(w))
            add(lc->Caption());
    }
    return texts;
}

} // namespace

std::vector<CutText> textsCutOnEveryTab(QWidget* window)
{
    std::vector<CutText> all;
    std::set<std::string> seen;
    onEveryTab(window, [&] {
        for (CutText& cut : textsCutIn(window))
            if (seen.insert(describe(cut)).second)
                all.push_back(std::move(cut));
    });
    return all;
}

std::vector<ShownText> captionsShownOnEveryTab(QWidget* window)
{
    std::vector<ShownText> all;
    std::set<std::pair<std::string, QString>> seen;
    onEveryTab(window, [&] {
        for (ShownText& shown : captionsShownIn(window))
            if (seen.insert({shown.where, shown.text}).second)
                all.push_back(std::move(shown));
    });
    return all;
}

} // namespace quorvid::test
