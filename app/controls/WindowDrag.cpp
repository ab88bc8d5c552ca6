#include "app/controls/WindowDrag.h"

#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace quorvid::app {
namespace {
bool g_systemMoveAllowed = true;
}

void WindowDragger::setSystemMoveAllowed(bool allowed)
{
    g_systemMoveAllowed = allowed;
}

bool WindowDragger::press(const QMouseEvent* event)
{
    byHand_ = false;
    if (!handle_ || event->button() != Qt::LeftButton)
        return false;
    QWidget* window = handle_->window();
    QWindow* native = window->windowHandle();
    if (g_systemMoveAllowed && native && native->startSystemMove())
        return true;
    byHand_ = true;
    grabOffset_ = event->globalPosition().toPoint() - window->frameGeometry().topLeft();
    return true;
}

void WindowDragger::move(const QMouseEvent* event)
{
    if (!byHand_ || !(event->buttons() & Qt::LeftButton))
        return;
    handle_->window()->move(event->globalPosition().toPoint() - grabOffset_);
}

void WindowDragger::release()
{
    byHand_ = false;
}

} // namespace quorvid::app
