#include "platform/x11/ScreenGrabber.h"
#include "platform/x11/XConnection.h"

#include "platform/log/Log.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvid::platform {

namespace {

// ---- process-wide X error handling -------------------------------------
//
// Xlib's default handlers end the process on any error. Our connections
// record errors instead: the call that caused one reports failure.

struct ConnectionRecord {
    int lastErrorCode = 0; // 0: none since the last reset
    bool ioBroken = false; // the connection is gone
};

const LogCategory kLog{"x11"};

std::mutex g_connectionsMutex;
std::unordered_map<Display*, ConnectionRecord> g_connections;
XIOErrorHandler g_previousIoHandler = nullptr;
// The handler installed before ours unless it was Xlib's default (which ends
// the process). The shared libraries that link this module (the screen
// recorder, the region selector) each hold their own copy of this state and
// install their own handler: a connection one copy does not know is passed
// on to the copy installed before it, so every copy sees its own errors.
XErrorHandler g_previousErrorHandler = nullptr;
std::once_flag g_handlersOnce;
// Held around opening + registering and closing + unregistering, so a new
// connection that gets the address of one just closed is never unregistered
// by the closer. The Xlib handlers never take it.
std::mutex g_openCloseMutex;

int recordXError(Display* display, XErrorEvent* event)
{
    {
        std::lock_guard lock(g_connectionsMutex);
        auto it = g_connections.find(display);
        if (it != g_connections.end()) {
            if (it->second.lastErrorCode == 0)
                it->second.lastErrorCode = event->error_code;
            return 0;
        }
    }
    if (g_previousErrorHandler)
        return g_previousErrorHandler(display, event);
    // Another connection of this process: the default handler would end the
    // process, which is never what a recorder wants, so the error is logged.
    char text[128] = {};
    XGetErrorText(display, event->error_code, text, sizeof text - 1);
    try {
        logWarning(kLog, std::string("X error on a connection of the process: ") + text + " (request " +
                             std::to_string(event->request_code) + "." + std::to_string(event->minor_code) +
                             ")");
    } catch (...) {
        // Xlib calls this from C: nothing may leave it.
    }
    return 0;
}

int recordIoError(Display* display)
{
    {
        std::lock_guard lock(g_connectionsMutex);
        auto it = g_connections.find(display);
        if (it != g_connections.end()) {
            it->second.ioBroken = true;
            return 0;
        }
    }
    if (g_previousIoHandler)
        return g_previousIoHandler(display);
    return 0;
}

// Called by Xlib instead of exit() once a connection of ours is lost.
void ioExitHandler(Display* display, void*)
{
    std::lock_guard lock(g_connectionsMutex);
    auto it = g_connections.find(display);
    if (it != g_connections.end())
        it->second.ioBroken = true;
}

void installHandlersOnce()
{
    std::call_once(g_handlersOnce, [] {
        // Connections are used from capture threads; libX11 must lock.
        XInitThreads();
        // Setting null installs the default and returns what was there; the
        // next call returns the default itself.
        const XErrorHandler current = XSetErrorHandler(nullptr);
        const XErrorHandler xlibDefault = XSetErrorHandler(recordXError);
        g_previousErrorHandler = current == xlibDefault ? nullptr : current;
        g_previousIoHandler = XSetIOErrorHandler(recordIoError);
    });
}

void registerConnection(Display* display)
{
    std::lock_guard lock(g_connectionsMutex);
    g_connections[display] = ConnectionRecord{};
}

void unregisterConnection(Display* display)
{
    std::lock_guard lock(g_connectionsMutex);
    g_connections.erase(display);
}

// Returns and resets the error recorded for display since the last call.
int takeXError(Display* display)
{
    std::lock_guard lock(g_connectionsMutex);
    auto it = g_connections.find(display);
    if (it == g_connections.end())
        return 0;
    const int code = it->second.lastErrorCode;
    it->second.lastErrorCode = 0;
    return code;
}

bool connectionBroken(Display* display)
{
    std::lock_guard lock(g_connectionsMutex);
    auto it = g_connections.find(display);
    return it != g_connections.end() && it->second.ioBroken;
}

// ---- the arrow -----------------------------------------------------------

// 'B' outline (black), 'W' body (white), '.' transparent; tip at (0, 0).
constexpr const char* kArrowShape[kArrowCursorHeight] = {
    "B...........", "BB..........", "BWB.........", "BWWB........", "BWWWB.......",
    "BWWWWB......", "BWWWWWB.....", "BWWWWWWB....", "BWWWWWWWB...", "BWWWWWWWWB..",
    "BWWWWWWWWWB.", "BWWWWWWBBBBB", "BWWWBWWB....", "BWWBBWWB....", "BWB..BWWB...",
    "BB...BWWB...", "B.....BWWB..", "......BWWB..", ".......BB...",
};

int maskShift(unsigned long mask)
{
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

int maskBits(unsigned long mask)
{
    int bits = 0;
    mask >>= maskShift(mask);
    while (mask & 1) {
        mask >>= 1;
        ++bits;
    }
    return bits;
}

// Scales a channel value of `bits` bits to 8 bits.
uint8_t widen(unsigned long value, int bits)
{
    if (bits <= 0)
        return 0;
    if (bits >= 8)
        return static_cast<uint8_t>(value >> (bits - 8));
    unsigned long out = value << (8 - bits);
    for (int filled = bits; filled < 8; filled += bits)
        out |= value << (8 - bits) >> filled;
    return static_cast<uint8_t>(out & 0xFF);
}

} // namespace

void drawArrowCursor(Frame& frame, int x, int y)
{
    if (frame.isNull())
        return;
    for (int row = 0; row < kArrowCursorHeight; ++row) {
        const int fy = y + row;
        if (fy < 0 || fy >= frame.height())
            continue;
        for (int col = 0; col < kArrowCursorWidth; ++col) {
            const int fx = x + col;
            if (fx < 0 || fx >= frame.width())
                continue;
            const char c = kArrowShape[row][col];
            if (c == 'B')
                frame.setPixelRgb(fx, fy, 0x000000);
            else if (c == 'W')
                frame.setPixelRgb(fx, fy, 0xFFFFFF);
        }
    }
}

// ---- the grabber ---------------------------------------------------------

struct ScreenGrabber::Impl {
    std::string displayName;
    bool hasDisplayName = false;
    Display* display = nullptr;
    Window root = 0;
    Visual* visual = nullptr;
    Colormap colormap = 0;
    ScreenInfo info;
    int serverBitsPerPixel = 0; // bits per pixel of the server's images
    std::string lastError;

    // MIT-SHM: one segment, grown as needed; the XImage header is remade
    // whenever the grabbed size changes.
    bool shmAllowed = true;
    bool shmUsable = false; // the extension answered and an attach worked
    bool shmTried = false;
    XShmSegmentInfo shm{};
    size_t shmCapacity = 0;
    XImage* shmImage = nullptr;
    bool usedShm = false;

    ~Impl() { close(); }

    void releaseShm()
    {
        if (shmImage) {
            shmImage->data = nullptr; // the segment is not the image's to free
            XDestroyImage(shmImage);
            shmImage = nullptr;
        }
        if (shm.shmaddr) {
            if (display && !connectionBroken(display)) {
                XShmDetach(display, &shm);
                XSync(display, False);
                takeXError(display);
            }
            shmdt(shm.shmaddr);
        }
        shm = XShmSegmentInfo{};
        shmCapacity = 0;
    }

    void close()
    {
        releaseShm();
        shmTried = false;
        shmUsable = false;
        if (display) {
            std::lock_guard lock(g_openCloseMutex);
            // On a lost connection Xlib sends nothing more and only frees it.
            XCloseDisplay(display);
            unregisterConnection(display);
            display = nullptr;
        }
        info = ScreenInfo{};
    }

    bool open()
    {
        if (display && !connectionBroken(display))
            return true;
        if (display)
            close();
        installHandlersOnce();
        {
            std::lock_guard lock(g_openCloseMutex);
            display = XOpenDisplay(hasDisplayName ? displayName.c_str() : nullptr);
            if (display) {
                registerConnection(display);
                XSetIOErrorExitHandler(display, ioExitHandler, nullptr);
            }
        }
        if (!display) {
            const char* name = hasDisplayName ? displayName.c_str() : std::getenv("DISPLAY");
            lastError = std::string("cannot open X display ") + (name ? name : "(DISPLAY not set)");
            return false;
        }
        if (!readScreenFormat()) {
            close();
            return false;
        }
        return true;
    }

    bool readScreenFormat()
    {
        const int screen = DefaultScreen(display);
        root = RootWindow(display, screen);
        visual = DefaultVisual(display, screen);
        colormap = DefaultColormap(display, screen);
        ScreenInfo s;
        s.width = DisplayWidth(display, screen);
        s.height = DisplayHeight(display, screen);
        s.depth = DefaultDepth(display, screen);
        serverBitsPerPixel = 0;
        int count = 0;
        if (XPixmapFormatValues* formats = XListPixmapFormats(display, &count)) {
            for (int i = 0; i < count; ++i)
                if (formats[i].depth == s.depth)
                    serverBitsPerPixel = formats[i].bits_per_pixel;
            XFree(formats);
        }
        const unsigned long r = visual->red_mask, g = visual->green_mask, b = visual->blue_mask;
        if ((s.depth == 24 || s.depth == 32) && maskBits(r) == 8 && maskBits(g) == 8 && maskBits(b) == 8) {
            s.format = PixelFormat::BGRA32;
        } else if (s.depth == 16 && r == 0xF800 && g == 0x07E0 && b == 0x001F) {
            s.format = PixelFormat::RGB565;
        } else if (s.depth == 8 && serverBitsPerPixel == 8) {
            s.format = PixelFormat::Indexed8;
        } else {
            lastError = "unsupported screen format: depth " + std::to_string(s.depth);
            return false;
        }
        s.bitsPerPixel = bitsPerPixel(s.format);
        info = s;
        return true;
    }

    bool ensureShm(int width, int height)
    {
        if (!shmAllowed)
            return false;
        if (!shmTried) {
            shmTried = true;
            shmUsable = XShmQueryExtension(display) == True;
        }
        if (!shmUsable)
            return false;
        if (shmImage && shmImage->width == width && shmImage->height == height)
            return true;
        if (shmImage) {
            shmImage->data = nullptr;
            XDestroyImage(shmImage);
            shmImage = nullptr;
        }
        const int depth = info.depth;
        XImage* image = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &shm,
                                        static_cast<unsigned>(width), static_cast<unsigned>(height));
        if (!image) {
            shmUsable = false;
            return false;
        }
        const size_t needed = static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(height);
        if (needed > shmCapacity) {
            // Grow: a new segment, attached before the old one goes.
            image->data = nullptr;
            XDestroyImage(image);
            releaseShm();
            XShmSegmentInfo segment{};
            segment.shmid = shmget(IPC_PRIVATE, needed, IPC_CREAT | 0600);
            if (segment.shmid < 0) {
                shmUsable = false;
                return false;
            }
            void* address = shmat(segment.shmid, nullptr, 0);
            if (address == reinterpret_cast<void*>(-1)) {
                shmctl(segment.shmid, IPC_RMID, nullptr);
                shmUsable = false;
                return false;
            }
            segment.shmaddr = static_cast<char*>(address);
            segment.readOnly = False;
            takeXError(display);
            const bool attached = XShmAttach(display, &segment) == True;
            XSync(display, False);
            // Marked for removal now: it disappears once both sides detach,
            // even if the process dies.
            shmctl(segment.shmid, IPC_RMID, nullptr);
            if (!attached || takeXError(display) != 0 || connectionBroken(display)) {
                // A remote server, or one that refuses the segment.
                shmdt(segment.shmaddr);
                shmUsable = false;
                return false;
            }
            shm = segment;
            shmCapacity = needed;
            image = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &shm,
                                    static_cast<unsigned>(width), static_cast<unsigned>(height));
            if (!image) {
                shmUsable = false;
                return false;
            }
        }
        image->data = shm.shmaddr;
        shmImage = image;
        return true;
    }

    // Copies an X image of the visible part into frame at (dx, dy).
    void copyImage(const XImage* image, int width, int height, Frame& frame, int dx, int dy)
    {
        const bool lsb = image->byte_order == LSBFirst;
        for (int y = 0; y < height; ++y) {
            const auto* src = reinterpret_cast<const uint8_t*>(image->data) +
                              static_cast<ptrdiff_t>(y) * image->bytes_per_line;
            uint8_t* dst = frame.scanLine(dy + y);
            switch (info.format) {
            case PixelFormat::BGRA32:
                if (lsb && image->bits_per_pixel == 32 && visual->red_mask == 0xFF0000 &&
                    visual->green_mask == 0xFF00 && visual->blue_mask == 0xFF) {
                    copyRowClearingReserved(src, dst + static_cast<ptrdiff_t>(dx) * 4, width);
                    continue;
                }
                break;
            case PixelFormat::RGB565:
                if (lsb && image->bits_per_pixel == 16) {
                    std::memcpy(dst + static_cast<ptrdiff_t>(dx) * 2, src, static_cast<size_t>(width) * 2);
                    continue;
                }
                break;
            case PixelFormat::Indexed8:
                if (image->bits_per_pixel == 8) {
                    std::memcpy(dst + dx, src, static_cast<size_t>(width));
                    continue;
                }
                break;
            default:
                break;
            }
            copyRowSlow(image, y, width, frame, dx, dy);
        }
    }

    // Same layout on both sides, but the fourth byte is the reserved byte of a
    // DIB and must be zero: raw AVI streams, packed bitmaps and ZMBV store it
    // as it stands, and the server may leave padding or alpha there. Blocks of
    // a fixed size let the compiler turn the masking into vector code at -O2;
    // this row runs for every pixel of every frame.
    static void copyRowClearingReserved(const uint8_t* src, uint8_t* out, int width)
    {
        constexpr int kBlock = 8;
        // Keeps bytes 0-2 of each pixel in memory, whatever the host's byte order.
        constexpr uint32_t kColourBits =
            std::endian::native == std::endian::little ? 0x00FFFFFFu : 0xFFFFFF00u;
        int x = 0;
        for (; x + kBlock <= width; x += kBlock) {
            uint32_t block[kBlock];
            std::memcpy(block, src + static_cast<ptrdiff_t>(x) * 4, sizeof block);
            for (uint32_t& pixel : block)
                pixel &= kColourBits;
            std::memcpy(out + static_cast<ptrdiff_t>(x) * 4, block, sizeof block);
        }
        for (; x < width; ++x) {
            uint32_t pixel = 0;
            std::memcpy(&pixel, src + static_cast<ptrdiff_t>(x) * 4, 4);
            pixel &= kColourBits;
            std::memcpy(out + static_cast<ptrdiff_t>(x) * 4, &pixel, 4);
        }
    }

    // Any other layout of the server's images, pixel by pixel.
    void copyRowSlow(const XImage* image, int y, int width, Frame& frame, int dx, int dy)
    {
        auto* img = const_cast<XImage*>(image);
        const unsigned long rm = visual->red_mask, gm = visual->green_mask, bm = visual->blue_mask;
        for (int x = 0; x < width; ++x) {
            const unsigned long v = XGetPixel(img, x, y);
            if (info.format == PixelFormat::Indexed8) {
                frame.scanLine(dy + y)[dx + x] = static_cast<uint8_t>(v);
                continue;
            }
            const uint8_t r = widen((v & rm) >> maskShift(rm), maskBits(rm));
            const uint8_t g = widen((v & gm) >> maskShift(gm), maskBits(gm));
            const uint8_t b = widen((v & bm) >> maskShift(bm), maskBits(bm));
            if (info.format == PixelFormat::RGB565) {
                // Keep the server's exact value; widening and narrowing back is lossless here.
                const uint16_t word =
                    static_cast<uint16_t>(((v & rm) >> maskShift(rm) << 11) |
                                          ((v & gm) >> maskShift(gm) << 5) | ((v & bm) >> maskShift(bm)));
                uint8_t* p = frame.scanLine(dy + y) + static_cast<ptrdiff_t>(dx + x) * 2;
                p[0] = static_cast<uint8_t>(word & 0xFF);
                p[1] = static_cast<uint8_t>(word >> 8);
            } else {
                frame.setPixelRgb(dx + x, dy + y, (uint32_t{r} << 16) | (uint32_t{g} << 8) | b);
            }
        }
    }

    void fillColorTable(Frame& frame)
    {
        const int entries = std::min(visual->map_entries, 256);
        std::vector<XColor> colors(static_cast<size_t>(std::max(entries, 0)));
        for (int i = 0; i < entries; ++i) {
            colors[static_cast<size_t>(i)].pixel = static_cast<unsigned long>(i);
            colors[static_cast<size_t>(i)].flags = DoRed | DoGreen | DoBlue;
        }
        if (entries > 0)
            XQueryColors(display, colormap, colors.data(), entries);
        takeXError(display);
        std::vector<ColorQuad> table(256);
        for (int i = 0; i < entries; ++i) {
            const XColor& c = colors[static_cast<size_t>(i)];
            table[static_cast<size_t>(i)] =
                ColorQuad{static_cast<uint8_t>(c.blue >> 8), static_cast<uint8_t>(c.green >> 8),
                          static_cast<uint8_t>(c.red >> 8), 0};
        }
        frame.colorTable() = std::move(table);
    }

    bool grabVisible(int x, int y, int width, int height, Frame& frame, int dx, int dy)
    {
        usedShm = false;
        if (ensureShm(width, height)) {
            takeXError(display);
            const Bool ok = XShmGetImage(display, root, shmImage, x, y, AllPlanes);
            if (ok && takeXError(display) == 0 && !connectionBroken(display)) {
                copyImage(shmImage, width, height, frame, dx, dy);
                usedShm = true;
                return true;
            }
            if (connectionBroken(display)) {
                lastError = "the connection to the X server was lost";
                return false;
            }
            // The server turned the shared segment down: plain requests from now on.
            releaseShm();
            shmUsable = false;
        }
        takeXError(display);
        XImage* image = XGetImage(display, root, x, y, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
        const int error = takeXError(display);
        if (!image || error != 0) {
            if (image)
                XDestroyImage(image);
            lastError = connectionBroken(display)
                            ? "the connection to the X server was lost"
                            : "XGetImage failed (X error " + std::to_string(error) + ")";
            return false;
        }
        copyImage(image, width, height, frame, dx, dy);
        XDestroyImage(image);
        return true;
    }

    bool pointer(int& x, int& y)
    {
        Window rootReturn = 0, child = 0;
        int rootX = 0, rootY = 0, winX = 0, winY = 0;
        unsigned int mask = 0;
        if (!XQueryPointer(display, root, &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask))
            return false; // the pointer is on another screen
        if (takeXError(display) != 0 || connectionBroken(display))
            return false;
        x = rootX;
        y = rootY;
        return true;
    }
};

ScreenGrabber::ScreenGrabber(const char* displayName) : impl_(std::make_unique<Impl>())
{
    if (displayName) {
        impl_->displayName = displayName;
        impl_->hasDisplayName = true;
    }
}

ScreenGrabber::~ScreenGrabber() = default;

bool ScreenGrabber::open()
{
    return impl_->open();
}

bool ScreenGrabber::isOpen() const
{
    return impl_->display != nullptr && !connectionBroken(impl_->display);
}

ScreenInfo ScreenGrabber::screenInfo()
{
    if (!impl_->open())
        return {};
    return impl_->info;
}

bool ScreenGrabber::grab(const ScreenRect& rect, bool drawCursor, Frame& frame, bool bottomUp)
{
    Impl& d = *impl_;
    if (rect.width <= 0 || rect.height <= 0) {
        d.lastError = "the grab rectangle is empty (" + std::to_string(rect.width) + " x " +
                      std::to_string(rect.height) + ")";
        return false;
    }
    if (!d.open())
        return false;
    const ScreenInfo& s = d.info;
    if (frame.isNull()) {
        frame = Frame::allocate(rect.width, rect.height, s.format, bottomUp);
        if (frame.isNull()) {
            d.lastError = "cannot allocate a frame of " + std::to_string(rect.width) + " x " +
                          std::to_string(rect.height);
            return false;
        }
    } else if (frame.width() != rect.width || frame.height() != rect.height || frame.format() != s.format) {
        d.lastError = "the frame does not match the rectangle and the screen format";
        return false;
    }

    // The part of the rectangle that lies on the screen, in 64 bits so that
    // far-away coordinates cannot overflow.
    const int64_t x0 = std::max<int64_t>(rect.left, 0);
    const int64_t y0 = std::max<int64_t>(rect.top, 0);
    const int64_t x1 = std::min<int64_t>(int64_t{rect.left} + rect.width, s.width);
    const int64_t y1 = std::min<int64_t>(int64_t{rect.top} + rect.height, s.height);
    const bool whole = x0 == rect.left && y0 == rect.top && x1 == int64_t{rect.left} + rect.width &&
                       y1 == int64_t{rect.top} + rect.height;
    if (!whole)
        frame.clear(); // what lies off the screen is black
    if (s.format == PixelFormat::Indexed8)
        d.fillColorTable(frame);
    d.usedShm = false;
    if (x1 > x0 && y1 > y0) {
        if (!d.grabVisible(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                           static_cast<int>(y1 - y0), frame, static_cast<int>(x0 - rect.left),
                           static_cast<int>(y0 - rect.top)))
            return false;
    }
    if (drawCursor) {
        int px = 0, py = 0;
        if (d.pointer(px, py))
            drawArrowCursor(frame, static_cast<int>(int64_t{px} - rect.left),
                            static_cast<int>(int64_t{py} - rect.top));
    }
    if (connectionBroken(d.display)) {
        d.lastError = "the connection to the X server was lost";
        return false;
    }
    return true;
}

bool ScreenGrabber::pointerPosition(int& x, int& y)
{
    if (!impl_->open())
        return false;
    return impl_->pointer(x, y);
}

bool ScreenGrabber::usedSharedMemory() const
{
    return impl_->usedShm;
}

void ScreenGrabber::setSharedMemoryAllowed(bool allowed)
{
    impl_->shmAllowed = allowed;
    if (!allowed)
        impl_->releaseShm();
}

const std::string& ScreenGrabber::lastError() const
{
    return impl_->lastError;
}

// ---- connections of other parts of platform/x11 ---------------------------

_XDisplay* openRecordedDisplay(const char* displayName, std::string* error)
{
    installHandlersOnce();
    Display* display = nullptr;
    {
        std::lock_guard lock(g_openCloseMutex);
        display = XOpenDisplay(displayName);
        if (display) {
            registerConnection(display);
            XSetIOErrorExitHandler(display, ioExitHandler, nullptr);
        }
    }
    if (!display && error) {
        const char* name = displayName ? displayName : std::getenv("DISPLAY");
        *error = std::string("cannot open X display ") + (name ? name : "(DISPLAY not set)");
    }
    return display;
}

void closeRecordedDisplay(_XDisplay* display)
{
    if (!display)
        return;
    std::lock_guard lock(g_openCloseMutex);
    XCloseDisplay(display);
    unregisterConnection(display);
}

int takeRecordedXError(_XDisplay* display)
{
    return takeXError(display);
}

bool recordedDisplayBroken(_XDisplay* display)
{
    return connectionBroken(display);
}

} // namespace quorvid::platform
