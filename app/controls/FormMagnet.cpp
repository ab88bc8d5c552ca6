/*
 * Computes where a dragged window comes to rest and moves glued windows along with it. DragStarted
 * records the form's start position and, with Glue, the visible partners whose edges exactly touch
 * the form. DraggedTo shifts those carried windows by the form's offset from its start.
 * DragFinished, when Active, snaps the form against the work area of the screen under its centre
 * and against the partners not carried, moves it and its carried windows there, and then forgets
 * the carried list. Snapped is a pure function: each axis independently takes the smallest pull
 * within reach.
 */
#include "app/controls/FormMagnet.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <cstdlib>
#include <optional>

namespace quorvid::app {

namespace {

// Edges with the right and bottom ones exclusive, so that two windows side
// by side share the value of their common edge.
struct Edges {
    int left, top, right, bottom;
    // Example: QRect(0, 0, 100, 50) gives right 100 and bottom 50, and a window whose x is 100 has
    // left 100.
    explicit Edges(const QRect& r)
        : left(r.x()), top(r.y()), right(r.x() + r.width()), bottom(r.y() + r.height())
    {
    }
};

// The nearest of the offered pulls within reach.
class Pull {
public:
    // Keeps the delta with the smallest absolute value within reach; on a tie the first offer
    // stays. A reach of 0 or less offers nothing. Example: offers -7 and then 5 with reach 10
    // leave 5.
    void offer(int delta, int reach)
    {
        if (reach > 0 && std::abs(delta) <= reach && (!best_ || std::abs(delta) < std::abs(*best_)))
            best_ = delta;
    }
    // No pull within reach leaves that axis where it is.
    int delta() const { return best_.value_or(0); }

private:
    std::optional<int> best_;
};

bool overlap(int aLow, int aHigh, int bLow, int bHigh)
{
    // Strict comparisons: ranges that only touch, such as [0,100) and [100,200), do not overlap.
    return aLow < bHigh && bLow < aHigh;
}

} // namespace

// As a child of form the magnet is destroyed with it and Of finds it as a direct child.
TFormMagnet::TFormMagnet(QWidget* form) : QObject(form), form_(form) {}

void TFormMagnet::AddPartner(QWidget* window)
{
    // Duplicates are not filtered; a partner added twice is simply checked twice.
    if (window && window != form_)
        partners_.emplace_back(window);
}

TFormMagnet* TFormMagnet::Of(const QWidget* window)
{
    return window ? window->findChild<TFormMagnet*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

QPoint TFormMagnet::Snapped(const QRect& frame, const QRect& workArea, const std::vector<QRect>& others,
                            int desktopPower, int power)
{
    const Edges me(frame);
    const Edges area(workArea);
    Pull x, y;
    // An invalid work area (no screen was found) skips every desktop pull.
    if (workArea.isValid()) {
        x.offer(area.left - me.left, desktopPower);
        x.offer(area.right - me.right, desktopPower);
        y.offer(area.top - me.top, desktopPower);
        y.offer(area.bottom - me.bottom, desktopPower);
    }
    for (const QRect& rect : others) {
        const Edges other(rect);
        const bool besideAcross = overlap(me.top, me.bottom, other.top, other.bottom);
        const bool besideAlong = overlap(me.left, me.right, other.left, other.right);
        // One window lies over the other with horizontal overlap and their facing top and bottom
        // edges are already within power; only then are left and right edges pulled flush.
        // Example: top 205 against bottom 200 with power 20 docks, and lefts 13 and 10 offer x a
        // pull of -3.
        const bool dockedAcross = besideAlong && (std::abs(me.top - other.bottom) <= power ||
                                                  std::abs(me.bottom - other.top) <= power);
        const bool dockedAlong = besideAcross && (std::abs(me.left - other.right) <= power ||
                                                  std::abs(me.right - other.left) <= power);
        // Side by side: the facing edges meet; one above the other: flush.
        if (besideAcross) {
            x.offer(other.right - me.left, power);
            x.offer(other.left - me.right, power);
        }
        if (dockedAcross) {
            x.offer(other.left - me.left, power);
            x.offer(other.right - me.right, power);
        }
        if (besideAlong) {
            y.offer(other.bottom - me.top, power);
            y.offer(other.top - me.bottom, power);
        }
        if (dockedAlong) {
            y.offer(other.top - me.top, power);
            y.offer(other.bottom - me.bottom, power);
        }
    }
    // Example: a left edge at 112 beside another window's right edge at 100 with power 20 offers
    // -12; the work area's left at 0 offers -112, which is out of reach for 15, so x moves to 100.
    return frame.topLeft() + QPoint(x.delta(), y.delta());
}

void TFormMagnet::DragStarted()
{
    dragStart_ = form_->pos();
    carried_.clear();
    // Without Glue nothing is carried, but dragStart_ is still recorded for DraggedTo.
    if (!Glue)
        return;
    const Edges me(form_->frameGeometry());
    for (const QPointer<QWidget>& partner : partners_) {
        if (!partner || !partner->isVisible() || partner->isMinimized())
            continue;
        const Edges other(partner->frameGeometry());
        // Exact equality rather than within power, so only windows already docked, for example by
        // an earlier snap, are carried.
        const bool sideBySide = (other.left == me.right || other.right == me.left) &&
                                overlap(me.top, me.bottom, other.top, other.bottom);
        const bool stacked = (other.top == me.bottom || other.bottom == me.top) &&
                             overlap(me.left, me.right, other.left, other.right);
        if (sideBySide || stacked)
            carried_.push_back({partner, partner->pos()});
    }
}

void TFormMagnet::DraggedTo(QPoint framePos)
{
    // The form's offset from its start is added to each carried window's own start, so all of them
    // keep their places relative to the form.
    const QPoint way = framePos - dragStart_;
    for (const Carried& carried : carried_)
        if (carried.window)
            carried.window->move(carried.start + way);
}

void TFormMagnet::DragFinished(QPoint framePos)
{
    if (Active) {
        const QRect frame(framePos, form_->frameGeometry().size());
        // The screen under the dropped frame's centre; a centre off every screen falls back to the
        // form's current screen.
        const QScreen* screen = QGuiApplication::screenAt(frame.center());
        if (!screen)
            screen = form_->screen();
        std::vector<QRect> others;
        for (const QPointer<QWidget>& partner : partners_) {
            if (!partner || !partner->isVisible() || partner->isMinimized())
                continue;
            bool isCarried = false;
            for (const Carried& carried : carried_)
                isCarried = isCarried || carried.window == partner;
            // Carried windows keep their place relative to the form, so they are no snap target.
            if (!isCarried)
                others.push_back(partner->frameGeometry());
        }
        const QPoint snapped =
            Snapped(frame, screen ? screen->availableGeometry() : QRect(), others, DesktopPower, Power);
        if (snapped != framePos) {
            form_->move(snapped);
            // Moves the carried windows by the same snap, so they stay docked.
            DraggedTo(snapped);
        }
    }
    // Cleared even when inactive, so DraggedTo moves nothing until the next DragStarted.
    carried_.clear();
}

} // namespace quorvid::app
