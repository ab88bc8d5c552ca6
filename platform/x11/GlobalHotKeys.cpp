/*
 * Holds system-wide hotkeys as passive key grabs on the root window of its own recorded X
 * connection. Each registration id maps to a (keycode, X modifiers) grab that is
 * reference-counted, so ids sharing a key share one grab, and every grab is made once per
 * lock-modifier combination. Grab errors are read synchronously through the connection's recorded
 * error, and readPending() both turns KeyPress events into presses and rebuilds all grabs when the
 * keyboard or modifier mapping changes.
 */
#include "platform/x11/GlobalHotKeys.h"

#include "platform/log/Log.h"
#include "platform/x11/HotKeyText.h"
#include "platform/x11/XConnection.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/keysym.h>

#include <map>
#include <set>
#include <utility>

namespace quorvid::platform {

namespace {

const LogCategory kLog{"x11.hotkeys"};

unsigned toXModifiers(std::uint16_t modifiers)
{
    unsigned mask = 0;
    if (modifiers & MOD_SHIFT)
        mask |= ShiftMask;
    if (modifiers & MOD_CONTROL)
        mask |= ControlMask;
    if (modifiers & MOD_ALT)
        mask |= Mod1Mask;
    return mask;
}

// Only Shift, Control and Mod1 are kept, so a press with CapsLock or NumLock on still compares
// equal to the registered modifiers.
std::uint16_t fromXModifiers(unsigned state)
{
    std::uint16_t modifiers = 0;
    if (state & ShiftMask)
        modifiers |= MOD_SHIFT;
    if (state & ControlMask)
        modifiers |= MOD_CONTROL;
    if (state & Mod1Mask)
        modifiers |= MOD_ALT;
    return modifiers;
}

} // namespace

struct GlobalHotKeys::Impl {
    struct Registration {
        std::uint16_t modifiers = 0;
        std::uint16_t key = 0;
    };
    using Grab = std::pair<unsigned, unsigned>; // keycode, X modifiers

    Display* display = nullptr;
    Window root = 0;
    std::string lastError;
    std::map<int, Registration> registrations;
    // Counts the ids using each grab; a grab is held at the server only while its count is above
    // zero.
    std::map<Grab, int> grabs; // grab -> number of ids on it
    // Starts as just the empty mask, the one combination used before readLockModifiers() has run.
    std::vector<unsigned> lockCombinations{0};

    // Every combination of the lock modifiers present on this keyboard.
    void readLockModifiers()
    {
        unsigned numLock = 0, scrollLock = 0;
        if (XModifierKeymap* map = XGetModifierMapping(display)) {
            for (int mod = 0; mod < 8; ++mod)
                for (int i = 0; i < map->max_keypermod; ++i) {
                    const KeyCode code = map->modifiermap[mod * map->max_keypermod + i];
                    if (code == 0)
                        continue;
                    const KeySym sym = XkbKeycodeToKeysym(display, code, 0, 0);
                    if (sym == XK_Num_Lock)
                        numLock = 1u << mod;
                    else if (sym == XK_Scroll_Lock)
                        scrollLock = 1u << mod;
                }
            XFreeModifiermap(map);
        }
        std::set<unsigned> masks;
        // Example: NumLock on Mod2 and no ScrollLock key give numLock 0x10 and scrollLock 0, and
        // the set collapses the eight products to 0, LockMask, Mod2Mask and LockMask|Mod2Mask.
        for (unsigned lock : {0u, static_cast<unsigned>(LockMask)})
            for (unsigned num : {0u, numLock})
                for (unsigned scroll : {0u, scrollLock})
                    masks.insert(lock | num | scroll);
        lockCombinations.assign(masks.begin(), masks.end());
    }

    unsigned keycodeOf(std::uint16_t key) const
    {
        const unsigned long sym = VirtualKeyToKeysym(key);
        return sym == 0 ? 0u : XKeysymToKeycode(display, sym);
    }

    void ungrab(const Grab& grab)
    {
        for (unsigned lock : lockCombinations)
            XUngrabKey(display, static_cast<int>(grab.first), grab.second | lock, root);
    }

    Result grab(const Grab& g)
    {
        // Clears any stale error first; XSync then makes the server answer every grab before the
        // recorded error is read.
        takeRecordedXError(display);
        for (unsigned lock : lockCombinations)
            XGrabKey(display, static_cast<int>(g.first), g.second | lock, root, False, GrabModeAsync,
                     GrabModeAsync);
        XSync(display, False);
        const int error = takeRecordedXError(display);
        if (error == 0)
            return Result::Registered;
        // Combinations that did go through are ours: release them all.
        ungrab(g);
        XSync(display, False);
        takeRecordedXError(display);
        // BadAccess is what the server reports when another client already grabs that key with
        // those modifiers.
        if (error == BadAccess)
            return Result::Conflict;
        lastError = "X error " + std::to_string(error) + " grabbing a key";
        return Result::Failed;
    }

    void release(const Grab& g)
    {
        auto it = grabs.find(g);
        if (it == grabs.end())
            return;
        // Other ids still use this grab: only the count drops.
        if (--it->second > 0)
            return;
        grabs.erase(it);
        ungrab(g);
        XSync(display, False);
        takeRecordedXError(display);
    }

    Grab grabOf(const Registration& r) const { return {keycodeOf(r.key), toXModifiers(r.modifiers)}; }

    // After a mapping change keycodes and lock modifiers may differ: every
    // grab is dropped and made again from the registrations.
    void regrabAll()
    {
        // Ungrabbed with the old lock combinations, before readLockModifiers() replaces them.
        for (const auto& [g, count] : grabs)
            ungrab(g);
        XSync(display, False);
        takeRecordedXError(display);
        grabs.clear();
        readLockModifiers();
        for (auto it = registrations.begin(); it != registrations.end();) {
            const Grab g = grabOf(it->second);
            Result result = Result::Refused;
            if (g.first != 0)
                result = grabs.count(g) ? Result::Registered : grab(g);
            if (result != Result::Registered) {
                logWarning(kLog, "the hotkey " + HotKeyText(it->second.modifiers, it->second.key) +
                                     " is lost after a keyboard mapping change");
                // A registration whose key no longer maps or cannot be grabbed is dropped, so
                // registrations and grabs stay in step.
                it = registrations.erase(it);
                continue;
            }
            ++grabs[g];
            ++it;
        }
    }
};

GlobalHotKeys::GlobalHotKeys(const char* displayName) : impl_(std::make_unique<Impl>())
{
    impl_->display = openRecordedDisplay(displayName, &impl_->lastError);
    if (!impl_->display)
        return;
    impl_->root = DefaultRootWindow(impl_->display);
    impl_->readLockModifiers();
}

GlobalHotKeys::~GlobalHotKeys()
{
    if (!impl_->display)
        return;
    // Ungrab requests are skipped on a lost connection.
    if (!recordedDisplayBroken(impl_->display))
        unregisterAll();
    closeRecordedDisplay(impl_->display);
}

bool GlobalHotKeys::isOpen() const
{
    return impl_->display && !recordedDisplayBroken(impl_->display);
}

const std::string& GlobalHotKeys::lastError() const
{
    return impl_->lastError;
}

int GlobalHotKeys::connectionFd() const
{
    return impl_->display ? ConnectionNumber(impl_->display) : -1;
}

GlobalHotKeys::Result GlobalHotKeys::registerHotKey(int id, std::uint16_t modifiers, std::uint16_t key)
{
    if (!isOpen()) {
        if (impl_->lastError.empty())
            impl_->lastError = "the X connection is lost";
        return Result::Failed;
    }
    // The id's old hotkey is dropped first, even when the new one is then refused or fails.
    unregisterHotKey(id);
    const Impl::Registration registration{modifiers, key};
    const Impl::Grab g = impl_->grabOf(registration);
    // Keycode 0 is AnyKey to the server: a grab of it would take the whole
    // keyboard.
    if (key == 0 || g.first == 0)
        return Result::Refused;
    if (!impl_->grabs.count(g)) {
        const Result result = impl_->grab(g);
        if (result != Result::Registered)
            return result;
    }
    // Counted only after a successful grab, so a failed one leaves no count behind.
    ++impl_->grabs[g];
    impl_->registrations[id] = registration;
    return Result::Registered;
}

void GlobalHotKeys::unregisterHotKey(int id)
{
    auto it = impl_->registrations.find(id);
    if (it == impl_->registrations.end())
        return;
    const Impl::Grab g = impl_->grabOf(it->second);
    impl_->registrations.erase(it);
    // On a lost connection the registration is forgotten but the grab count is left as it is.
    if (isOpen())
        impl_->release(g);
}

void GlobalHotKeys::unregisterAll()
{
    while (!impl_->registrations.empty())
        unregisterHotKey(impl_->registrations.begin()->first);
}

std::vector<GlobalHotKeys::Press> GlobalHotKeys::readPending()
{
    std::vector<Press> presses;
    if (!isOpen())
        return presses;
    while (!recordedDisplayBroken(impl_->display) && XPending(impl_->display) > 0) {
        XEvent event;
        XNextEvent(impl_->display, &event);
        if (event.type == KeyPress) {
            // Level 0 of group 0 is the unshifted keysym, so Shift+A arrives as the lower-case
            // keysym, which KeysymToVirtualKey still maps to 'A'.
            const KeySym sym =
                XkbKeycodeToKeysym(impl_->display, static_cast<KeyCode>(event.xkey.keycode), 0, 0);
            const std::uint16_t key = KeysymToVirtualKey(sym);
            if (key != 0)
                presses.push_back(Press{fromXModifiers(event.xkey.state), key});
        } else if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            // Pointer mapping changes need no regrab.
            if (event.xmapping.request == MappingKeyboard || event.xmapping.request == MappingModifier)
                impl_->regrabAll();
        }
    }
    return presses;
}

} // namespace quorvid::platform
