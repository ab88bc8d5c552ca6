#pragma once
// Compression and writing beside the capture thread.
//
// The capture thread keeps the pace and grabs into the frames of a fixed pool;
// worker threads compress them and the results are written strictly in frame
// order, one write at a time, by whichever worker finds the next frame due.
// With one worker (codecs whose frames depend on the one before) frames are
// compressed in order too; codecs whose frames are independent may take
// several workers, each with its own encoder. A grab that finds no free frame
// in the pool is the capture thread's to count as late and drop: nothing is
// queued without bound, and nothing is allocated per frame once running.
//
// A failed compression or write stops the pipeline: frames before the failed
// one are still written, later ones are dropped, and failed() tells the
// capture loop to end the recording with the reason.

#include "platform/codecs/Codecs.h"
#include "platform/frame/Frame.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvid::travisk {

class EncodePipeline {
public:
    // Compresses one frame on worker `worker` (0 .. workers - 1, each with its
    // own encoder) into packets (cleared before the call). False with *error.
    using Encode = std::function<bool(int worker, const platform::Frame& frame, platform::PacketList& packets,
                                      std::string* error)>;
    // Writes what one frame came to; called in frame order, one call at a time.
    using Write = std::function<bool(const platform::Frame& frame, const platform::PacketList& packets,
                                     std::string* error)>;

    EncodePipeline() = default;
    // Finishes (see finish()) if the caller did not.
    ~EncodePipeline();
    EncodePipeline(const EncodePipeline&) = delete;
    EncodePipeline& operator=(const EncodePipeline&) = delete;

    // Takes the pool's frames (at least one, all of the grab's size and
    // format) and starts the workers. False with *error when a thread cannot
    // be started (nothing runs then).
    bool start(std::vector<platform::Frame> pool, int workers, Encode encode, Write write,
               std::string* error);

    // Capture thread: a free frame of the pool to grab into, or null when every
    // frame is still in flight (the cycle is late and its frame dropped).
    platform::Frame* acquire();
    // Hands an acquired frame, grabbed, to the workers.
    void submit(platform::Frame* frame);
    // Gives an acquired frame back unused (the grab failed).
    void release(platform::Frame* frame);

    // Whether a compression or write failed; the first reason.
    bool failed() const;
    std::string failure() const;

    // Waits until every submitted frame is written (or dropped after a
    // failure), then ends the workers. Safe to call twice.
    void finish();

    // Submitted frames that were written; for the summary line.
    uint64_t framesWritten() const;

    // The number of workers for a codec: several when its frames do not
    // depend on each other and the machine has the cores, else one.
    static int workersFor(bool independentFrames, unsigned hardwareThreads);
    // The cores this process may run on (its affinity, so a recorder pinned
    // to two cores counts two), at least 1.
    static unsigned usableCores();
    // The pool size for that many workers: one frame being grabbed, one per
    // worker, and two waiting, so a compression or write that takes two
    // intervals now and then (a key frame, the disk) drops nothing.
    static int poolSizeFor(int workers);

private:
    enum class SlotState { Free, Grabbing, Queued, Encoding, Done, Failed };
    struct Slot {
        platform::Frame frame;
        platform::PacketList packets;
        SlotState state = SlotState::Free;
        uint64_t sequence = 0;
        std::string error;
    };

    void workerMain(int worker);
    // Under lock_: writes every finished frame that is due, in order.
    void writeDue(std::unique_lock<std::mutex>& lock);
    Slot* slotOf(platform::Frame* frame);

    Encode encode_;
    Write write_;
    std::vector<Slot> slots_;
    std::vector<std::thread> threads_;

    mutable std::mutex lock_;
    std::condition_variable work_;     // a frame was queued, or the workers must end
    std::condition_variable progress_; // a frame was written or dropped
    std::vector<size_t> queue_;        // queued slots in frame order (a ring of slots_.size())
    size_t queueHead_ = 0;
    size_t queueCount_ = 0;
    uint64_t nextSequence_ = 0; // given to the next submitted frame
    uint64_t nextWrite_ = 0;    // the frame due for writing
    uint64_t written_ = 0;
    bool writing_ = false;
    bool stopping_ = false;
    bool failed_ = false;
    std::string failure_;
};

} // namespace quorvid::travisk
