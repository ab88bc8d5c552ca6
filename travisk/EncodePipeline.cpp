/*
 * Runs frame compression and writing on worker threads beside the capture thread, over a fixed
 * pool of slots that each hold one frame, its packets and a state. The capture thread takes a free
 * slot with acquire() and fills it, then either submits it into the ring queue or releases it. A
 * worker takes the oldest queued slot, encodes it without the lock and then calls writeDue(). Only
 * one worker at a time writes, strictly by sequence number. start() must come first; finish()
 * waits until every submitted frame is written or dropped, then joins the workers.
 */
#include "travisk/EncodePipeline.h"

#include <algorithm>
#include <system_error>

#include <sched.h>

namespace quorvid::travisk {

EncodePipeline::~EncodePipeline()
{
    finish();
}

int EncodePipeline::workersFor(bool independentFrames, unsigned hardwareThreads)
{
    // Frames that depend on the previous one must all go through one encoder in order, so they get
    // one worker.
    if (!independentFrames)
        return 1;
    // Half the cores at most: the capture thread, the sound and the rest of
    // the desktop need theirs. One worker already keeps up at full HD; more
    // absorb the frames that take longer.
    return std::clamp(static_cast<int>(hardwareThreads / 2), 1, 3);
}

unsigned EncodePipeline::usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // A pid of 0 asks for the calling thread's affinity mask; the mask can hold fewer cores than
    // the machine has.
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
    // hardware_concurrency() may return 0 when unknown, so the result is held at 1 or more.
    return std::max(std::thread::hardware_concurrency(), 1u);
}

int EncodePipeline::poolSizeFor(int workers)
{
    return std::max(workers, 1) + 3;
}

bool EncodePipeline::start(std::vector<platform::Frame> pool, int workers, Encode encode, Write write,
                           std::string* error)
{
    // Without a slot or a worker, nothing could ever be acquired or encoded.
    if (pool.empty() || workers < 1) {
        if (error)
            *error = "the encoding pipeline needs a frame and a worker";
        return false;
    }
    encode_ = std::move(encode);
    write_ = std::move(write);
    slots_.clear();
    slots_.resize(pool.size());
    for (size_t i = 0; i < pool.size(); ++i)
        slots_[i].frame = std::move(pool[i]);
    // The ring has one entry per slot, so it can never overflow: a slot sits in the queue at most
    // once.
    queue_.assign(slots_.size(), 0);
    queueHead_ = queueCount_ = 0;
    nextSequence_ = nextWrite_ = written_ = 0;
    writing_ = stopping_ = failed_ = false;
    failure_.clear();
    try {
        for (int w = 0; w < workers; ++w)
            threads_.emplace_back([this, w] { workerMain(w); });
    } catch (const std::system_error& e) {
        if (error)
            *error = std::string("an encoding thread could not be started: ") + e.what();
        // finish() returns at once here, because no frame has been submitted yet; it joins
        // whichever threads did start.
        finish();
        return false;
    }
    return true;
}

EncodePipeline::Slot* EncodePipeline::slotOf(platform::Frame* frame)
{
    // A linear search by address, which is enough for a pool of a few frames; a pointer not from
    // this pool gives null.
    for (Slot& slot : slots_)
        if (&slot.frame == frame)
            return &slot;
    return nullptr;
}

platform::Frame* EncodePipeline::acquire()
{
    std::lock_guard lock(lock_);
    for (Slot& slot : slots_) {
        if (slot.state == SlotState::Free) {
            slot.state = SlotState::Grabbing;
            return &slot.frame;
        }
    }
    return nullptr;
}

void EncodePipeline::release(platform::Frame* frame)
{
    std::lock_guard lock(lock_);
    // Only a slot still being grabbed goes back, so a stray or repeated release changes nothing.
    if (Slot* slot = slotOf(frame); slot && slot->state == SlotState::Grabbing)
        slot->state = SlotState::Free;
}

void EncodePipeline::submit(platform::Frame* frame)
{
    {
        std::lock_guard lock(lock_);
        Slot* slot = slotOf(frame);
        if (!slot || slot->state != SlotState::Grabbing)
            return;
        if (failed_ || stopping_) {
            // Nothing after a failure reaches the file.
            slot->state = SlotState::Free;
            return;
        }
        slot->state = SlotState::Queued;
        slot->sequence = nextSequence_++;
        // The slot's index goes into the first empty ring entry; for example head 4, count 3 and
        // size 6 give entry 1.
        queue_[(queueHead_ + queueCount_) % queue_.size()] = static_cast<size_t>(slot - slots_.data());
        ++queueCount_;
    }
    // Notifying after the lock is released lets the woken worker take the lock at once.
    work_.notify_one();
}

void EncodePipeline::workerMain(int worker)
{
    std::unique_lock lock(lock_);
    for (;;) {
        work_.wait(lock, [this] { return queueCount_ > 0 || stopping_; });
        // Stopping alone does not end a worker while frames are still queued; it keeps draining
        // the queue first.
        if (queueCount_ == 0)
            return; // stopping, and every queued frame is taken
        Slot& slot = slots_[queue_[queueHead_]];
        queueHead_ = (queueHead_ + 1) % queue_.size();
        --queueCount_;
        slot.state = SlotState::Encoding;
        bool ok = true;
        // After a failure, queued frames skip the encoder and are marked Done with empty work, so
        // writeDue() still advances past them in order.
        if (!failed_) {
            lock.unlock();
            slot.packets.clear();
            std::string error;
            ok = encode_(worker, slot.frame, slot.packets, &error);
            lock.lock();
            if (!ok)
                slot.error = std::move(error);
        }
        slot.state = ok ? SlotState::Done : SlotState::Failed;
        writeDue(lock);
    }
}

void EncodePipeline::writeDue(std::unique_lock<std::mutex>& lock)
{
    // writing_ keeps writes to one thread and in order. This worker goes back to waiting, and the
    // writer's loop writes this frame when its sequence comes due.
    if (writing_)
        return; // the worker that is writing picks this frame up when it is due
    writing_ = true;
    for (;;) {
        Slot* due = nullptr;
        // The slot that is due may not be finished yet; then the loop stops, and the worker that
        // finishes it writes it.
        for (Slot& slot : slots_) {
            if ((slot.state == SlotState::Done || slot.state == SlotState::Failed) &&
                slot.sequence == nextWrite_) {
                due = &slot;
                break;
            }
        }
        if (!due)
            break;
        // The first failure in frame order decides the reason. Frames before it have already been
        // written.
        if (due->state == SlotState::Failed && !failed_) {
            failed_ = true;
            failure_ = due->error;
        }
        if (!failed_) {
            // The lock is released during the write so that encoding and capture go on meanwhile.
            // writing_ keeps any other writer out.
            lock.unlock();
            std::string error;
            const bool ok = write_(due->frame, due->packets, &error);
            lock.lock();
            if (ok) {
                ++written_;
            } else if (!failed_) {
                failed_ = true;
                failure_ = error;
            }
        }
        due->state = SlotState::Free;
        due->error.clear();
        ++nextWrite_;
        // This wakes finish(), which waits for nextWrite_ to reach nextSequence_.
        progress_.notify_all();
    }
    writing_ = false;
}

bool EncodePipeline::failed() const
{
    std::lock_guard lock(lock_);
    return failed_;
}

std::string EncodePipeline::failure() const
{
    std::lock_guard lock(lock_);
    return failure_;
}

uint64_t EncodePipeline::framesWritten() const
{
    std::lock_guard lock(lock_);
    return written_;
}

void EncodePipeline::finish()
{
    {
        std::unique_lock lock(lock_);
        // If no threads are running, nothing could write, so the wait is skipped. The check also
        // makes a second call return at once.
        progress_.wait(lock, [this] { return nextWrite_ == nextSequence_ || threads_.empty(); });
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
    threads_.clear();
}

} // namespace quorvid::travisk
