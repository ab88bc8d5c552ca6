// One event handler of the component: assigned on the GUI thread, read by
// whatever thread raises the event (streaming threads included).
//
// Assigning publishes a new immutable handler; a raiser takes its own
// reference first and calls that, so a handler cleared or replaced while it
// runs is neither torn nor freed under the call.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace quorvid::orvex {

template <class Signature> class TEventSlot;

template <class R, class... Args> class TEventSlot<R(Args...)> {
public:
    using THandler = std::function<R(Args...)>;

    TEventSlot() = default;
    TEventSlot(const TEventSlot&) = delete;
    TEventSlot& operator=(const TEventSlot&) = delete;

    TEventSlot& operator=(THandler Handler)
    {
        std::shared_ptr<const THandler> Next;
        if (Handler)
            Next = std::make_shared<const THandler>(std::move(Handler));
        std::lock_guard<std::mutex> Lock(Mutex);
        Current.swap(Next);
        return *this; // the old handler goes outside the lock
    }
    TEventSlot& operator=(std::nullptr_t) { return *this = THandler(); }

    // True when a handler is assigned.
    explicit operator bool() const { return Load() != nullptr; }

    // The handler in force, kept alive for as long as the caller holds it.
    std::shared_ptr<const THandler> Load() const
    {
        std::lock_guard<std::mutex> Lock(Mutex);
        return Current;
    }

private:
    mutable std::mutex Mutex;
    std::shared_ptr<const THandler> Current;
};

} // namespace quorvid::orvex
