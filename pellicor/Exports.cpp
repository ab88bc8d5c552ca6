// The flat interface of libpellicor.so (Pellicor.h). No exception leaves it.
#include "pellicor/Pellicor.h"

#include "pellicor/SelectionOverlay.h"
#include "platform/frame/Frame.h"
#include "platform/log/Log.h"
#include "platform/x11/ScreenGrabber.h"

#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QThread>

#include <X11/Xlib.h>

#include <mutex>
#include <optional>

namespace quorvid::pellicor {
namespace {

// Log category for every warning and error this interface writes.
const platform::LogCategory kLog{"pellicor"};

// Process-wide state behind the flat interface. The mutex guards texts and last, which
// SetLanguage_n and GetSelectRect may touch from any thread; running is read and written only by
// CatchSubArea.
struct State {
    std::mutex mutex;
    // Default panel texts; entry n - 1 belongs to SetLanguage_n and to text(n) in the overlay.
    SelectionTexts texts{
        "Current Pixel:",
        "Drag and drop the left mouse button to select desired area.",
        "Press ESC on keyboard or right click to exit.",
        "Leave the left mouse button to confirm selected area.",
        "Press ESC on keyboard to exit.",
        "Adjust size and position of the area.",
        "Double click selected area to save.",
        "Right click to cance.",
        "Zezo Coordinate",
        "Rectangle Size ",
        "Cursor Position",
    };
    // Empty before the first selection and after any cancelled or failed one.
    std::optional<PixelRect> last;
    bool running = false; // GUI thread only
};

// A function-local static, so it is built on first use and its initialisation is thread-safe under
// C++11.
State& state()
{
    static State s;
    return s;
}

// The number is 1-based and only the SetLanguage_1 .. SetLanguage_11 wrappers call this, so the
// index stays within the 11 entries. Assigning to the std::string copies the caller's text.
void setText(int number, const char* text)
{
    if (!text)
        return;
    std::lock_guard lock(state().mutex);
    state().texts[static_cast<size_t>(number - 1)] = text;
}

void setLast(std::optional<PixelRect> result)
{
    std::lock_guard lock(state().mutex);
    state().last = result;
}

// The screen as a picture, top row first; null when it cannot be grabbed.
QImage grabScreen(const char* displayName)
{
    // The grabber is local, so its display connection lasts only for this one grab.
    platform::ScreenGrabber grabber(displayName);
    if (!grabber.open()) {
        logWarning(kLog, "cannot open the display: " + grabber.lastError());
        return {};
    }
    const platform::ScreenInfo info = grabber.screenInfo();
    platform::Frame frame;
    // The whole root window, from its origin to the size the grabber reports.
    if (!grabber.grab(platform::ScreenRect{0, 0, info.width, info.height}, false, frame, false)) {
        logWarning(kLog, "cannot grab the screen: " + grabber.lastError());
        return {};
    }
    // Each supported frame layout maps to a Qt format of the same pixel size; any other layout
    // gives a null picture, which the caller treats as cancelled.
    QImage::Format format = QImage::Format_Invalid;
    switch (frame.format()) {
    case platform::PixelFormat::BGRA32:
        format = QImage::Format_RGB32;
        break;
    case platform::PixelFormat::RGB565:
        format = QImage::Format_RGB16;
        break;
    case platform::PixelFormat::Indexed8:
        format = QImage::Format_Indexed8;
        break;
    default:
        logWarning(kLog, "the screen's pixel format is not supported");
        return {};
    }
    // This QImage only wraps the frame's buffer; the buffer is not copied.
    QImage wrapped(frame.data(), frame.width(), frame.height(), frame.stride(), format);
    if (format == QImage::Format_Indexed8) {
        // An indexed frame needs its palette; qRgb makes every entry opaque.
        QList<QRgb> table;
        for (const platform::ColorQuad& c : frame.colorTable())
            table.push_back(qRgb(c.red, c.green, c.blue));
        wrapped.setColorTable(table);
    }
    // The frame's pixels go with it: keep a deep copy (converting to the
    // format the wrapper already has would only share them).
    return wrapped.format() == QImage::Format_RGB32 ? wrapped.copy()
                                                    : wrapped.convertToFormat(QImage::Format_RGB32);
}

// Returns empty at the first check that fails: no QApplication, a call off its thread, a platform
// other than xcb, or a screen that cannot be grabbed.
std::optional<PixelRect> runSelection()
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) {
        logWarning(kLog, "region selection needs a QApplication; none runs");
        return std::nullopt;
    }
    if (QThread::currentThread() != app->thread()) {
        logWarning(kLog, "region selection must be called on the GUI thread");
        return std::nullopt;
    }
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        logWarning(kLog, "region selection needs an X11 display");
        return std::nullopt;
    }
    // The display name comes from Qt's own X connection, so the picture is taken from the display
    // the overlay will appear on.
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = x11 ? x11->display() : nullptr;
    const char* displayName = display ? DisplayString(display) : nullptr;
    const QImage screen = grabScreen(displayName);
    if (screen.isNull())
        return std::nullopt;

    // The texts are copied under the lock, so a SetLanguage_n call during the selection does not
    // change what this overlay shows.
    SelectionTexts texts;
    {
        std::lock_guard lock(state().mutex);
        texts = state().texts;
    }
    std::optional<PixelRect> result;
    QEventLoop loop;
    // QPointer turns null if the overlay is destroyed elsewhere, and deleting a null pointer does
    // nothing.
    QPointer<SelectionOverlay> overlay = new SelectionOverlay(screen, texts);
    // The loop is the context object, so the connection dies with the loop; result and loop are
    // captured by reference and stay alive until exec returns.
    QObject::connect(overlay, &SelectionOverlay::finished, &loop, [&](std::optional<PixelRect> selection) {
        result = selection;
        loop.quit();
    });
    // The application quitting ends the selection too.
    QObject::connect(app, &QCoreApplication::aboutToQuit, &loop, &QEventLoop::quit);
    overlay->start();
    // A nested loop with the dialog flag, so the call also works while a modal dialog runs its own
    // loop.
    loop.exec(QEventLoop::DialogExec);
    delete overlay.data();
    // If aboutToQuit ended the loop, finished was never emitted and result is still empty.
    return result;
}

} // namespace
} // namespace quorvid::pellicor

using namespace quorvid::pellicor;

extern "C" {

// A call made while a selection is already running returns at once and leaves last untouched.
// Every exception is caught here, so none crosses the C boundary.
__attribute__((visibility("default"))) void CatchSubArea(void)
{
    State& s = state();
    if (s.running) // a call from inside a running selection changes nothing
        return;
    s.running = true;
    std::optional<PixelRect> result;
    try {
        result = runSelection();
    } catch (const std::exception& e) {
        logError(kLog, std::string("region selection failed: ") + e.what());
    } catch (...) {
        logError(kLog, "region selection failed");
    }
    // The result is stored even when it is empty, so a cancelled or failed selection clears the
    // previous one and GetSelectRect then returns 0.
    setLast(result);
    s.running = false;
}

// Either all four outputs are written and 1 is returned, or none is written and 0 is returned.
__attribute__((visibility("default"))) uint8_t GetSelectRect(int32_t* left, int32_t* top, int32_t* right,
                                                             int32_t* bottom)
{
    if (!left || !top || !right || !bottom)
        return 0;
    std::optional<PixelRect> last;
    {
        std::lock_guard lock(state().mutex);
        last = state().last;
    }
    // The same minimum as the model's: a 1 x 5 result, for example, is treated as no selection.
    if (!last || last->width() < SelectionModel::kMinimumSize ||
        last->height() < SelectionModel::kMinimumSize)
        return 0;
    *left = last->left;
    *top = last->top;
    *right = last->right;
    *bottom = last->bottom;
    return 1;
}

// Each generated SetLanguage_n forwards to setText with its own number and swallows any exception,
// such as a failed allocation while copying the text.
#define QV_PELLICOR_TEXT(n)                                                                                  \
    __attribute__((visibility("default"))) void SetLanguage_##n(const char* text)                            \
    {                                                                                                        \
        try {                                                                                                \
            setText(n, text);                                                                                \
        } catch (...) {                                                                                      \
        }                                                                                                    \
    }
QV_PELLICOR_TEXT(1)
QV_PELLICOR_TEXT(2)
QV_PELLICOR_TEXT(3)
QV_PELLICOR_TEXT(4)
QV_PELLICOR_TEXT(5)
QV_PELLICOR_TEXT(6)
QV_PELLICOR_TEXT(7)
QV_PELLICOR_TEXT(8)
QV_PELLICOR_TEXT(9)
QV_PELLICOR_TEXT(10)
QV_PELLICOR_TEXT(11)
#undef QV_PELLICOR_TEXT

} // extern "C"
