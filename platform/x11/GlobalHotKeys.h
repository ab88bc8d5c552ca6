#pragma once
// System-wide hotkeys on X11: key grabs on the root window of a connection of
// our own. Only keys of X clients are seen (a pure Wayland desktop does not
// pass them on).
//
// Each distinct (key, modifiers) is grabbed once, in every combination of
// CapsLock, NumLock and ScrollLock, so a hotkey works whatever lock is on.
// The caller watches connectionFd() (e.g. with a QSocketNotifier) and calls
// readPending(); since Xlib may already have queued events during a register
// call, readPending() is also worth calling after registering.
// One thread only: the one that made the object.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvid::platform {

class GlobalHotKeys {
public:
    enum class Result {
        Registered,
        Conflict, // another client holds the key with these modifiers
        Refused,  // no key, or a key this keyboard cannot type
        Failed,   // no display, or another X error
    };
    struct Press {
        std::uint16_t modifiers = 0; // MOD_ALT | MOD_CONTROL | MOD_SHIFT
        std::uint16_t key = 0;       // virtual key
        bool operator==(const Press&) const = default;
    };

    // displayName null: $DISPLAY.
    explicit GlobalHotKeys(const char* displayName = nullptr);
    ~GlobalHotKeys();
    GlobalHotKeys(const GlobalHotKeys&) = delete;
    GlobalHotKeys& operator=(const GlobalHotKeys&) = delete;

    bool isOpen() const;
    const std::string& lastError() const;
    // The connection's file descriptor; -1 when not open.
    int connectionFd() const;

    // Registers id for (modifiers, virtual key), replacing what id had. Two
    // ids may share one key: it is grabbed once and released with the last.
    Result registerHotKey(int id, std::uint16_t modifiers, std::uint16_t key);
    void unregisterHotKey(int id);
    void unregisterAll();

    // Reads every event that has arrived and returns the hotkey presses in
    // order. Grabs are renewed after a keyboard mapping change.
    std::vector<Press> readPending();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace quorvid::platform
