/*
 * Removes a pad's link only where no buffer is passing through it. In a stopped graph it unlinks
 * at once. In a running graph it adds an idle probe whose callback unlinks on the streaming
 * thread, sets a flag and wakes the waiting caller. The caller waits with a timeout and removes
 * the probe if no gap came. The probe callback and the caller share the flag through a heap-held
 * shared_ptr, which the probe's destroy notify deletes.
 */
#include "platform/media/PipelineInternal.h"

namespace quorvid::platform::media {

namespace {

struct IdleUnlink {
    std::mutex mutex;
    std::condition_variable done;
    bool unlinked = false;
};

GstPadProbeReturn OnIdle(GstPad* Pad, GstPadProbeInfo*, gpointer Data) noexcept
{
    TakeOver(Data);
    // The probe data is a pointer to a shared_ptr, so the state lives as long as either the
    // waiting caller or the probe still needs it.
    auto& state = **static_cast<std::shared_ptr<IdleUnlink>*>(Data);
    if (GstPad* peer = gst_pad_get_peer(Pad)) {
        // gst_pad_unlink takes the source pad first, so the argument order depends on which side
        // Pad is.
        if (GST_PAD_IS_SRC(Pad))
            gst_pad_unlink(Pad, peer);
        else
            gst_pad_unlink(peer, Pad);
        gst_object_unref(peer);
    }
    {
        // The flag is set under the mutex so the waiter cannot check it and then sleep past the
        // notification.
        std::lock_guard<std::mutex> lock(state.mutex);
        state.unlinked = true;
    }
    state.done.notify_all();
    return GST_PAD_PROBE_REMOVE;
}

void DeleteIdleUnlink(gpointer Data)
{
    auto* holder = static_cast<std::shared_ptr<IdleUnlink>*>(Data);
    {
        std::lock_guard<std::mutex> lock((*holder)->mutex); // after the probe ran
    }
    delete holder;
}

} // namespace

// Unlinks Source from its peer between two buffers. In a stopped graph the
// link goes at once; a running one waits at most TimeoutMs for a gap.
bool UnlinkBetweenBuffers(GstPad* Source, bool Running, int TimeoutMs)
{
    if (!Running) {
        if (GstPad* peer = gst_pad_get_peer(Source)) {
            gst_pad_unlink(Source, peer);
            gst_object_unref(peer);
        }
        return true;
    }
    auto state = std::make_shared<IdleUnlink>();
    auto* holder = new std::shared_ptr<IdleUnlink>(state);
    HandOver(holder);
    const gulong id = gst_pad_add_probe(Source, GST_PAD_PROBE_TYPE_IDLE, OnIdle, holder, DeleteIdleUnlink);
    std::unique_lock<std::mutex> lock(state->mutex);
    // Negative timeouts clamp to zero: a TimeoutMs of -5 checks the flag once without sleeping.
    if (state->done.wait_for(lock, std::chrono::milliseconds(std::max(0, TimeoutMs)),
                             [&] { return state->unlinked; }))
        return true;
    // The probe callback locks this mutex, so it is released while the probe is removed.
    lock.unlock();
    // An idle probe that ran at once and removed itself leaves an id of 0, so there is nothing to
    // remove.
    if (id)
        gst_pad_remove_probe(Source, id);
    lock.lock();
    // The callback may have run between the timeout and the removal, so the flag is read again.
    return state->unlinked;
}

} // namespace quorvid::platform::media
