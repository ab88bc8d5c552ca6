// Multiplexed inputs: one capture device carries the pictures of up to four
// cameras in turn, with a blank marker frame between them. The master
// component reads the camera index each frame carries and hands the frame to
// the slave component of that camera; each slave runs a graph of its own
// whose push source delivers those frames at the slave's rate.
//
// The hand-over between the master's streaming thread and a slave's push
// source thread is a mailbox of one slot: the master hands a frame over only
// while the slot is free (frames for a busy slave are dropped, so a slow
// slave never holds up the master), the slave takes the newest frame when its
// next frame is due and repeats it until another comes. A frame whose rows
// already lie as the slave's do is not copied: the slot holds a reference to
// the master's own media buffer, which nobody may write while it is shared,
// and the slave copies it straight into its own stream. Other frames are
// copied into a small pool made when the slave's graph is built, so no frame
// costs an allocation.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>

#include "platform/media/MediaType.h"
#include "platform/media/SharedFrameBuffer.h"

namespace quorvid::orvex {

// One frame as the master's grabber sees it.
struct TMuxFrameView {
    const std::uint8_t* Data = nullptr; // first byte of the first row in memory
    std::size_t Size = 0;               // bytes reachable from Data
    int Width = 0;
    int Height = 0; // rows, positive
    int Stride = 0; // bytes from one row in memory to the next
    int BitsPerPixel = 0;
    bool BottomUp = false; // the first row in memory is the picture's bottom row
    // The media buffer Data lies in, which the slave may share instead of a
    // copy; null when the bytes belong to nobody else.
    void* Native = nullptr;
};

// Picture row Row (0 = top) of the frame, or null when it lies outside the
// frame's bytes.
const std::uint8_t* MuxPictureRow(const TMuxFrameView& Frame, int Row);

// The camera index the frame carries: the blue byte of its bottom-left
// pixel (a bottom-up bitmap's first byte). An index above 3 counts as 0;
// -1 when the frame has no such byte.
int MultiplexedCameraIndex(const TMuxFrameView& Frame);

// The blank frame between two cameras' pictures: a 24- or 32-bit frame of at
// least 20 x 20 pixels whose nine probe pixels (picture rows 9, h/2 - 1 and
// h - 11 from the top, columns 10, w/2 and w - 10) are all blue 0xC0 with no
// green or red. Frames of other depths, smaller frames and frames whose
// bytes do not reach every probe are never markers.
bool IsMultiplexedMarker(const TMuxFrameView& Frame);

// The frames of one camera on their way to its slave.
class TSlaveInbox {
public:
    // What became of a frame the master offered.
    enum class TOffer { Delivered, Busy, Closed, WrongSize };

    // Opens the inbox for frames of this geometry (rows top-down, each
    // Stride bytes), with the pool they are copied into; a frame kept from
    // before is dropped. False when the geometry is not usable.
    bool Open(int Width, int Height, int BitsPerPixel, int Stride);
    // No more frames are taken (the slave's graph went).
    void Close();
    bool IsOpen() const;
    int FrameBytes() const;

    // Master's streaming thread: hands the frame over when the inbox is open
    // and its slot free, shared when its media buffer may be kept and its
    // rows lie as the slave's do, else copied. A frame of another size than
    // the inbox was opened for is refused (the first refusal of an opening
    // says so through FirstWrongSize, so the caller reports it once).
    TOffer Offer(const TMuxFrameView& Frame, bool* FirstWrongSize = nullptr);

    // Slave's push source thread: writes the newest frame (or, when none
    // came since, the last one again) into Out. False, Out untouched, before
    // the first frame or when Length is not the inbox's frame size.
    bool Take(std::uint8_t* Out, std::size_t Length);

    // Counters for tests and the log.
    std::int64_t Delivered() const { return Delivered_.load(); }
    std::int64_t DroppedBusy() const { return DroppedBusy_.load(); }
    std::int64_t Taken() const { return Taken_.load(); }
    // Frames delivered as a shared media buffer rather than a copy.
    std::int64_t Shared() const { return Shared_.load(); }
    // The pool's buffers (the pool never grows after Open).
    std::size_t PoolSize() const;

private:
    using TBuffer = std::shared_ptr<std::vector<std::uint8_t>>;
    // A frame in the slot: a pool buffer the master copied into, or the
    // master's media buffer itself.
    struct TFrame {
        TBuffer Copy;
        platform::media::SharedFrameBuffer Shared;
        const std::uint8_t* Bytes = nullptr; // the top row
        explicit operator bool() const { return Bytes != nullptr; }
    };

    mutable std::mutex Mutex_;
    bool Open_ = false;
    bool Filling_ = false;
    bool WrongSizeReported_ = false;
    std::uint64_t Generation_ = 0;
    int Width_ = 0;
    int Height_ = 0;
    int BitsPerPixel_ = 0;
    int Stride_ = 0;
    std::vector<TBuffer> Free_;
    std::size_t PoolSize_ = 0;
    TFrame Pending_; // offered, not yet taken
    TFrame Last_;    // the slave's current frame; only its reader touches the bytes
    std::atomic<std::int64_t> Delivered_{0};
    std::atomic<std::int64_t> DroppedBusy_{0};
    std::atomic<std::int64_t> Taken_{0};
    std::atomic<std::int64_t> Shared_{0};
};

class TOrvex;
struct TEngineLife;

// What the engine keeps of multiplexing (TOrvexEngine::Multiplex, made with
// the engine).
struct TMultiplexState {
    // The links (GUI thread); a component that goes away leaves a null link.
    QPointer<TOrvex> Master;
    std::array<QPointer<TOrvex>, 4> Slaves;
    // Master: the media type the frame grabber's input settled on (read
    // after the build; unset in every other graph).
    std::optional<platform::media::MediaType> GrabberMediaType;
    // Master: per camera index, the linked slave, held weakly (read by the
    // streaming thread, replaced by LinkSlaves).
    struct TSlot {
        int Id = -1;
        std::weak_ptr<TEngineLife> Life;
        std::weak_ptr<TSlaveInbox> Inbox;
    };
    std::mutex SlotsMutex;
    std::array<TSlot, 4> Slots;
    // Slave: where the master puts this component's frames. It lives as
    // long as the engine; masters hold it weakly, so a slave going away
    // while the master streams leaves nothing dangling.
    const std::shared_ptr<TSlaveInbox> Inbox = std::make_shared<TSlaveInbox>();
    // Slave: its own copy of the master's grabber type (given at linking),
    // and the caps its push source offers (read by its streaming thread).
    std::optional<platform::media::MediaType> MasterMediaType;
    std::string SlaveCaps;
};

} // namespace quorvid::orvex
