// A read-only reference to the bytes of a media buffer that a pipeline
// passed on, for a reader on another thread that would otherwise need a copy.
// While any reference is held the buffer cannot be written (GStreamer copies
// a shared buffer before anyone writes it) nor recycled, so its bytes stay
// exactly as they were when it was shared. Media types stay inside the
// source; callers see an opaque handle.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvid::platform::media {

class SharedFrameBuffer {
public:
    SharedFrameBuffer() = default;
    SharedFrameBuffer(const SharedFrameBuffer& Other) noexcept;
    SharedFrameBuffer(SharedFrameBuffer&& Other) noexcept;
    SharedFrameBuffer& operator=(SharedFrameBuffer Other) noexcept;
    ~SharedFrameBuffer();

    // A reference to NativeBuffer (a GstBuffer) when holding it can neither
    // stall nor change the pipeline it came from: its bytes are one block of
    // system memory (which stays in place while it lives), and it comes from
    // no pool or from a pool that makes more buffers when all are out. A
    // buffer of a bounded pool (a capture device's, say) is not shared: a
    // reader keeping it would take a buffer the device needs. Empty
    // otherwise, and for a null buffer.
    static SharedFrameBuffer share(void* NativeBuffer) noexcept;
    // Whether keeping NativeBuffer (a GstBuffer) can never hold up the
    // pipeline it came from: it comes from no pool, or from one that makes
    // more buffers when all are out. The pool's verdict is kept on the buffer.
    static bool keepingCannotStall(void* NativeBuffer) noexcept;

    bool empty() const { return Buffer_ == nullptr; }
    const std::uint8_t* data() const { return Data_; }
    std::size_t size() const { return Size_; }
    // Drops the reference (the pipeline may then reuse the buffer).
    void reset() noexcept;

private:
    void* Buffer_ = nullptr;
    const std::uint8_t* Data_ = nullptr;
    std::size_t Size_ = 0;
};

} // namespace quorvid::platform::media
