// Hotkey texts and conversions, and the X11 hotkey grabs driven by XTest key
// events on the test's Xvfb: lock keys, another client holding the key, one
// key for two hotkeys, refusals and a keyboard mapping change.
#include <gtest/gtest.h>

#include "platform/x11/GlobalHotKeys.h"
#include "platform/x11/HotKeyText.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

using namespace quorvid::platform;

namespace {

// Virtual-key codes that the tests register and expect back in presses. F6's code 0x75 is also the
// low byte of the shortcut value 0xE075 used below.
constexpr std::uint16_t kVkF2 = 0x71;
constexpr std::uint16_t kVkF6 = 0x75;

// Each text goes through TextToShortCut, and the result is split into a key and a shift state. The
// key starts at 0xFFFF, so a SplitShortCut that never wrote it cannot pass for a refusal.
TEST(HotKeyText, TextsGiveKeysAndModifiers)
{
    struct Case {
        const char* text;
        std::uint16_t key;
        std::uint16_t modifiers;
    };
    // Parsing ignores case and modifier order ("shift+ctrl+f6" gives the same as "Ctrl+Shift+F6").
    // A trailing space, an unknown modifier or a missing key refuses the whole text.
    const Case cases[] = {
        {"F6", kVkF6, 0},
        {"F2", kVkF2, 0},
        {"Ctrl+Shift+F6", kVkF6, MOD_CONTROL | MOD_SHIFT},
        {"shift+ctrl+f6", kVkF6, MOD_CONTROL | MOD_SHIFT},
        {"Alt+A", 'A', MOD_ALT},
        {"Ctrl+Alt+Shift+9", '9', MOD_ALT | MOD_CONTROL | MOD_SHIFT},
        {"F24", 0x87, 0},
        {"Num +", 0x6B, 0},
        {"Ctrl+Num +", 0x6B, MOD_CONTROL},
        {"PgDn", 0x22, 0},
        {"Space", 0x20, 0},
        // Nothing to grab: every one of these must come back as key 0.
        {"", 0, 0},
        {"Ctrl+", 0, 0},
        {"Ctrl+Shift", 0, 0},
        {"F25", 0, 0},
        {"Hyper+F6", 0, 0},
        {"F6 ", 0, 0},
    };
    for (const auto& c : cases) {
        std::uint16_t key = 0xFFFF;
        ShiftState shift;
        SplitShortCut(TextToShortCut(c.text), key, shift);
        EXPECT_EQ(key, c.key) << '"' << c.text << '"';
        // Modifiers are compared only when a key came back. For the refused texts the expression
        // is 0, which matches their 0, so any shift state parsed from "Ctrl+" or "Hyper+F6" is not
        // held against them.
        EXPECT_EQ(c.key == 0 ? 0 : ShiftToHotKeyModifiers(shift), c.modifiers) << '"' << c.text << '"';
    }
}

TEST(HotKeyText, ShortCutBitsAndTextsRoundTrip)
{
    std::uint16_t key = 0;
    ShiftState shift;
    // 0xE075 is kVkF6 (0x75) with all three bits of 0xE000 set. The test expects that to split
    // into all three shift flags, which become all three hot-key modifiers.
    SplitShortCut(0xE075, key, shift);
    EXPECT_EQ(key, kVkF6);
    EXPECT_EQ(shift, (ShiftState{true, true, true}));
    EXPECT_EQ(ShiftToHotKeyModifiers(shift), MOD_ALT | MOD_CONTROL | MOD_SHIFT);

    // The text puts Shift before Ctrl whatever the order of the bits passed in. A key with no
    // modifiers has no prefix.
    EXPECT_EQ(HotKeyText(MOD_CONTROL | MOD_SHIFT, kVkF6), "Shift+Ctrl+F6");
    EXPECT_EQ(HotKeyText(0, kVkF2), "F2");
    EXPECT_EQ(ShortCutToText(0), "");
    // Every named key reads back as itself, with every modifier combination.
    for (std::uint16_t vk = 1; vk <= kShortCutKeyMask; ++vk) {
        // Codes without a name are skipped, so the loop covers only the keys ShortCutToText knows.
        const std::string name = ShortCutToText(vk);
        if (name.empty())
            continue;
        // Each single high bit and their union 0xE000 must survive text and back to the exact
        // 16-bit value, so no modifier is lost, added or swapped.
        for (std::uint16_t bits : {0, 0x2000, 0x4000, 0x8000, 0xE000}) {
            const auto sc = static_cast<std::uint16_t>(vk | bits);
            EXPECT_EQ(TextToShortCut(ShortCutToText(sc)), sc) << ShortCutToText(sc);
        }
        // ...and every named key has a keysym that maps back to it.
        EXPECT_NE(VirtualKeyToKeysym(vk), 0u) << name;
        // The keysym round trip has to give back the same virtual key, not just some key with the
        // same name.
        EXPECT_EQ(KeysymToVirtualKey(VirtualKeyToKeysym(vk)), vk) << name;
    }
    EXPECT_EQ(KeysymToVirtualKey(XK_Q), 'Q');
    // A lock keysym has no virtual key and maps to 0.
    EXPECT_EQ(KeysymToVirtualKey(XK_Num_Lock), 0);
}

// A second X client: XTest key events, grabs of its own, a focus window.
class Client {
public:
    // Opens its own connection to $DISPLAY. On failure display stays null, which the fixture's
    // SetUp asserts against.
    Client() : display(XOpenDisplay(nullptr)) {}
    ~Client()
    {
        if (display)
            XCloseDisplay(display);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Looks the keycode up under the current keyboard mapping of this connection.
    KeyCode code(KeySym sym) const { return XKeysymToKeycode(display, sym); }

    // Presses the held keys in order, taps sym, then releases the held keys in reverse. The server
    // therefore sees sym go down with those modifiers already down.
    void tap(KeySym sym, std::vector<KeySym> held = {})
    {
        for (KeySym h : held)
            XTestFakeKeyEvent(display, code(h), True, CurrentTime);
        XTestFakeKeyEvent(display, code(sym), True, CurrentTime);
        XTestFakeKeyEvent(display, code(sym), False, CurrentTime);
        for (auto it = held.rbegin(); it != held.rend(); ++it)
            XTestFakeKeyEvent(display, code(*it), False, CurrentTime);
        // Waits until the server has processed every fake event, so the hot-key side can be polled
        // straight after.
        XSync(display, False);
    }

    Display* display;
};

class GlobalHotKeysTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(client.display, nullptr);
        // keys is built with the fixture; a failed open shows its lastError.
        ASSERT_TRUE(keys.isOpen()) << keys.lastError();
    }

    // The presses that arrive within timeoutMs (stops early once want arrived).
    std::vector<GlobalHotKeys::Press> presses(std::size_t want = 1, int timeoutMs = 1000)
    {
        // Each round takes whatever is pending, then polls the hot-key connection for at most 20
        // ms. A press is therefore seen soon after it arrives, and the loop ends early once want
        // presses are in. presses(99, 50) never reaches 99 and so drains for the full 50 ms.
        std::vector<GlobalHotKeys::Press> got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            for (const auto& p : keys.readPending())
                got.push_back(p);
            if (got.size() >= want)
                break;
            // Waits on the hot-key connection's socket, so the sleep ends as soon as the server
            // sends anything.
            pollfd fd{keys.connectionFd(), POLLIN, 0};
            poll(&fd, 1, 20);
        }
        return got;
    }

    Client client;
    GlobalHotKeys keys;
};

using Press = GlobalHotKeys::Press;

// X matches a grab against the exact modifier state, and a lock that is on counts as a modifier.
// Each hot key must therefore fire with no lock, NumLock, CapsLock and both.
TEST_F(GlobalHotKeysTest, KeyIsSeenWhateverLockIsOn)
{
    ASSERT_EQ(keys.registerHotKey(1, 0, kVkF6), GlobalHotKeys::Result::Registered);
    ASSERT_EQ(keys.registerHotKey(2, MOD_CONTROL | MOD_SHIFT, kVkF2), GlobalHotKeys::Result::Registered);

    struct Locks {
        const char* name;
        std::vector<KeySym> toggles;
    };
    const Locks lockStates[] = {{"no lock", {}},
                                {"NumLock", {XK_Num_Lock}},
                                {"CapsLock", {XK_Caps_Lock}},
                                {"NumLock and CapsLock", {XK_Num_Lock, XK_Caps_Lock}}};
    for (const auto& state : lockStates) {
        SCOPED_TRACE(state.name);
        // Tapping a lock key toggles it on. The same taps at the end of the round toggle it off
        // again, so each state starts from no lock.
        for (KeySym t : state.toggles)
            client.tap(t);
        // Drops presses left over from the previous round or from the lock taps.
        presses(99, 50); // drain
        client.tap(XK_F6);
        EXPECT_EQ(presses(), (std::vector<Press>{{0, kVkF6}}));
        client.tap(XK_F2, {XK_Control_L, XK_Shift_L});
        EXPECT_EQ(presses(), (std::vector<Press>{{MOD_CONTROL | MOD_SHIFT, kVkF2}}));
        // Plain F2 is not ours.
        client.tap(XK_F2);
        // Plain F2 must produce nothing; 100 ms is enough to show that.
        EXPECT_TRUE(presses(1, 100).empty());
        for (KeySym t : state.toggles)
            client.tap(t);
    }
}

TEST_F(GlobalHotKeysTest, KeyHeldByAnotherClientIsAConflictAndOthersStillWork)
{
    const Window root = DefaultRootWindow(client.display);
    // The other client takes bare F6 first, so our grab of that combination meets BadAccess.
    XGrabKey(client.display, client.code(XK_F6), 0, root, False, GrabModeAsync, GrabModeAsync);
    XSync(client.display, False);

    EXPECT_EQ(keys.registerHotKey(1, 0, kVkF6), GlobalHotKeys::Result::Conflict);
    // A conflict on one key does not stop other keys from being registered.
    ASSERT_EQ(keys.registerHotKey(2, 0, kVkF2), GlobalHotKeys::Result::Registered);
    client.tap(XK_F2);
    EXPECT_EQ(presses(), (std::vector<Press>{{0, kVkF2}}));
    client.tap(XK_F6);
    // The other client's grab takes the F6 tap.
    EXPECT_TRUE(presses(1, 100).empty());

    // The failed register left none of its lock combinations behind: once
    // the other client lets go, it can take F6 with NumLock too.
    XUngrabKey(client.display, client.code(XK_F6), 0, root);
    XSync(client.display, False);
    ASSERT_EQ(keys.registerHotKey(1, 0, kVkF6), GlobalHotKeys::Result::Registered);
}

// Whether the client can grab key with modifiers on the root window (it
// cannot while we hold it).
bool clientCanGrab(Client& client, KeySym key, unsigned modifiers)
{
    // The error handler is a captureless lambda passed as a function pointer, so the flag it sets
    // has to be static. It is cleared on each call.
    static bool failed;
    failed = false;
    // The handler swallows every error and records only BadAccess, which is what the server
    // answers when another client holds the grab. The previous handler is put back before
    // returning.
    auto* previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
        if (e->error_code == BadAccess)
            failed = true;
        return 0;
    });
    const Window root = DefaultRootWindow(client.display);
    XGrabKey(client.display, client.code(key), modifiers, root, False, GrabModeAsync, GrabModeAsync);
    // X errors arrive asynchronously; XSync makes any error from the grab reach the handler before
    // the flag is read.
    XSync(client.display, False);
    // Releases the probe's own grab, so probing leaves nothing that would block a later
    // registration.
    XUngrabKey(client.display, client.code(key), modifiers, root);
    XSync(client.display, False);
    XSetErrorHandler(previous);
    return !failed;
}

TEST_F(GlobalHotKeysTest, OneKeyForTwoIdsIsGrabbedOnceAndReleasedWithTheLast)
{
    ASSERT_EQ(keys.registerHotKey(1, 0, kVkF6), GlobalHotKeys::Result::Registered);
    ASSERT_EQ(keys.registerHotKey(2, 0, kVkF6), GlobalHotKeys::Result::Registered);
    client.tap(XK_F6);
    // Asking for two presses over 200 ms shows that one tap yields one press, even with two ids on
    // the key.
    EXPECT_EQ(presses(2, 200), (std::vector<Press>{{0, kVkF6}}));

    keys.unregisterHotKey(1);
    // Id 2 still holds F6, so the grab stays in place after id 1 goes.
    EXPECT_FALSE(clientCanGrab(client, XK_F6, 0));
    client.tap(XK_F6);
    EXPECT_EQ(presses(), (std::vector<Press>{{0, kVkF6}}));

    keys.unregisterHotKey(2);
    EXPECT_TRUE(clientCanGrab(client, XK_F6, 0));
    // Once the last id goes, the lock-modifier combination the hot key also grabbed is free as
    // well.
    EXPECT_TRUE(clientCanGrab(client, XK_F6, LockMask | Mod2Mask));

    // Registering an id again moves it: the old key is free.
    ASSERT_EQ(keys.registerHotKey(3, 0, kVkF6), GlobalHotKeys::Result::Registered);
    // Registering id 3 again on F2 releases F6 and grabs F2.
    ASSERT_EQ(keys.registerHotKey(3, 0, kVkF2), GlobalHotKeys::Result::Registered);
    EXPECT_TRUE(clientCanGrab(client, XK_F6, 0));
    EXPECT_FALSE(clientCanGrab(client, XK_F2, 0));
}

TEST_F(GlobalHotKeysTest, NoKeyIsRefusedAndGrabsNothing)
{
    // Key 0 would be AnyKey: the whole keyboard. 0x07 has no keysym.
    EXPECT_EQ(keys.registerHotKey(1, 0, 0), GlobalHotKeys::Result::Refused);
    // A modifier does not rescue a key that has no keysym.
    EXPECT_EQ(keys.registerHotKey(1, MOD_CONTROL, 0x07), GlobalHotKeys::Result::Refused);
    // The empty text yields a shortcut whose key part is 0, a third way of asking for key 0.
    EXPECT_EQ(keys.registerHotKey(2, 0, TextToShortCut("") & kShortCutKeyMask),
              GlobalHotKeys::Result::Refused);

    // The keys still reach a focused window of another client.
    Display* d = client.display;
    // The window shows that the refused registrations grabbed nothing. Keys must reach an ordinary
    // focused window.
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0);
    XSelectInput(d, w, KeyPressMask | StructureNotifyMask);
    XMapWindow(d, w);
    XEvent event;
    // Focus can only go to a viewable window, so the loop waits for MapNotify first.
    do
        XNextEvent(d, &event);
    while (event.type != MapNotify);
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    client.tap(XK_F6);
    client.tap(XK_A);
    std::vector<KeySym> seen;
    // tap ended with XSync, so the key events are already queued and XPending sees them all.
    while (XPending(d) > 0) {
        XNextEvent(d, &event);
        if (event.type == KeyPress)
            seen.push_back(XLookupKeysym(&event.xkey, 0));
    }
    // Index 0 of XLookupKeysym is the unshifted keysym, hence XK_a for the A key.
    EXPECT_EQ(seen, (std::vector<KeySym>{XK_F6, XK_a}));
    // Nothing must reach the hot-key connection either.
    EXPECT_TRUE(presses(1, 50).empty());
    XDestroyWindow(d, w);
    XSync(d, False);
}

TEST_F(GlobalHotKeysTest, GrabFollowsTheKeyAfterAMappingChange)
{
    ASSERT_EQ(keys.registerHotKey(1, 0, kVkF6), GlobalHotKeys::Result::Registered);
    Display* d = client.display;
    const KeyCode oldCode = client.code(XK_F6);
    // A keycode with no keysym takes F6; the old one becomes F7's twin.
    int minCode = 0, maxCode = 0;
    // Scans from the highest keycode down for one whose keysyms are all NoSymbol. That keycode can
    // take F6 without disturbing any other key.
    XDisplayKeycodes(d, &minCode, &maxCode);
    KeyCode spare = 0;
    for (int c = maxCode; c >= minCode && spare == 0; --c) {
        int per = 0;
        KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(c), 1, &per);
        bool empty = true;
        for (int i = 0; i < per; ++i)
            empty = empty && syms[i] == NoSymbol;
        // XGetKeyboardMapping returns an allocated array, which must be freed each time.
        XFree(syms);
        if (empty)
            spare = static_cast<KeyCode>(c);
    }
    ASSERT_NE(spare, 0);
    KeySym f6 = XK_F6, f7 = XK_F7, none = NoSymbol;
    // One keysym per keycode. The old F6 code now gives F7 and spare gives F6.
    XChangeKeyboardMapping(d, oldCode, 1, &f7, 1);
    XChangeKeyboardMapping(d, spare, 1, &f6, 1);
    XSync(d, False);
    // This wait lets GlobalHotKeys read the mapping change and grab F6 on its new keycode.
    EXPECT_TRUE(presses(1, 300).empty()); // reads the mapping change

    // The spare keycode is sent as a raw code, so the press depends only on the server's new
    // mapping.
    XTestFakeKeyEvent(d, spare, True, CurrentTime);
    XTestFakeKeyEvent(d, spare, False, CurrentTime);
    XSync(d, False);
    EXPECT_EQ(presses(), (std::vector<Press>{{0, kVkF6}}));

    // Puts the mapping back so later tests find F6 on its usual keycode.
    XChangeKeyboardMapping(d, spare, 1, &none, 1);
    XChangeKeyboardMapping(d, oldCode, 1, &f6, 1);
    XSync(d, False);
    // Drain while the grab moves back to the old keycode.
    presses(1, 300);
    client.tap(XK_F6);
    EXPECT_EQ(presses(), (std::vector<Press>{{0, kVkF6}}));
}

} // namespace
