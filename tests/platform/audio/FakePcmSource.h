#pragma once
// A sound device stand-in: a producer thread "records" 16-bit mono samples
// whose values count up (frame n holds n & 0xFFFF) into a device buffer of
// fixed capacity, like a sound card's ring. When the reader falls behind and
// the buffer is full, the device overruns: the next read reports it and the
// sound in between is lost, as with ALSA.

#include "platform/audio/WaveIn.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace quorvid::test {

class FakePcmSource final : public platform::PcmSource {
public:
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<uint16_t> buffer;
        uint64_t nextValue = 0; // next frame number to produce
        uint64_t produced = 0;
        bool overrun = false;
        bool finished = false; // the producer has produced all it will
        bool closed = false;
        int recoveries = 0;
    };

    // Produces `total` frames in steps of `step` frames every `stepMs`
    // milliseconds, into a buffer of `capacity` frames. Each frame is
    // `frameBytes` bytes: the counter's low 16 bits repeated (1 byte: its
    // low byte).
    FakePcmSource(uint64_t total, size_t step, int stepMs, size_t capacity, size_t frameBytes = 2)
        : shared_(std::make_shared<Shared>()), capacity_(capacity), frameBytes_(frameBytes)
    {
        auto shared = shared_;
        producer_ = std::thread([shared, total, step, stepMs, capacity] {
            for (;;) {
                {
                    std::lock_guard lock(shared->mutex);
                    if (shared->closed || shared->produced >= total) {
                        shared->finished = true;
                        shared->changed.notify_all();
                        return;
                    }
                    const uint64_t n = std::min<uint64_t>(step, total - shared->produced);
                    for (uint64_t i = 0; i < n; ++i) {
                        if (shared->buffer.size() >= capacity) {
                            shared->overrun = true; // this sample is lost
                        } else {
                            shared->buffer.push_back(static_cast<uint16_t>(shared->nextValue & 0xFFFF));
                        }
                        ++shared->nextValue;
                    }
                    shared->produced += n;
                    shared->changed.notify_all();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
            }
        });
    }
    ~FakePcmSource() override
    {
        close();
        if (producer_.joinable())
            producer_.join();
    }

    std::shared_ptr<Shared> shared() const { return shared_; }

    ReadResult read(uint8_t* dest, size_t maxFrames, int timeoutMs, size_t& frames) override
    {
        std::unique_lock lock(shared_->mutex);
        shared_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            return !shared_->buffer.empty() || shared_->overrun || shared_->closed;
        });
        return take(dest, maxFrames, frames);
    }
    ReadResult readAvailable(uint8_t* dest, size_t maxFrames, size_t& frames) override
    {
        std::lock_guard lock(shared_->mutex);
        return take(dest, maxFrames, frames);
    }
    bool recover() override
    {
        std::lock_guard lock(shared_->mutex);
        shared_->overrun = false;
        ++shared_->recoveries;
        return true;
    }
    void close() override
    {
        std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
        shared_->changed.notify_all();
    }
    std::string describe() const override { return "fake device"; }

private:
    ReadResult take(uint8_t* dest, size_t maxFrames, size_t& frames)
    {
        frames = 0;
        if (shared_->overrun) {
            // Like ALSA: after an overrun the ring's contents are dropped.
            shared_->buffer.clear();
            return ReadResult::Overrun;
        }
        while (frames < maxFrames && !shared_->buffer.empty()) {
            const uint16_t v = shared_->buffer.front();
            shared_->buffer.pop_front();
            for (size_t b = 0; b < frameBytes_; ++b)
                dest[frames * frameBytes_ + b] = static_cast<uint8_t>(b % 2 == 0 ? v & 0xFF : v >> 8);
            ++frames;
        }
        return ReadResult::Ok;
    }

    std::shared_ptr<Shared> shared_;
    size_t capacity_;
    size_t frameBytes_;
    std::thread producer_;
};

} // namespace quorvid::test
