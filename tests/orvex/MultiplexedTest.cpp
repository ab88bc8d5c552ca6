// Multiplexed inputs: the marker test and camera index on crafted frames,
// the slave's inbox between two threads, and masters and slaves on the
// simulated multiplexed card (cameras in turn, a marker frame between them,
// the first camera carrying index 7).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <gst/gst.h>

#include "orvex/Multiplexed.h"
#include "platform/base/Text.h"
#include "platform/format/Dib.h"
#include "platform/media/HandOver.h"
#include "platform/media/simulated/SimulatedSources.h"
#include "tests/orvex/EngineTestSupport.h"
#include "tests/platform/avi/AviTestSupport.h"
#include "tests/support/TempDir.h"

namespace quorvid::test {
namespace {

using orvex::IsMultiplexedMarker;
using orvex::MultiplexedCameraIndex;
using orvex::TMuxFrameView;
using orvex::TOrvex;
using orvex::TSlaveInbox;

// --- crafted frames ---------------------------------------------------------------------

// A frame with rows padded beyond the bitmap stride, in the given row order.
struct TCraftedFrame {
    int Width;
    int Height;
    int Bits;
    bool BottomUp;
    int Stride;
    std::vector<std::uint8_t> Bytes;

    TCraftedFrame(int W, int H, int B, bool Up)
        : Width(W), Height(H), Bits(B), BottomUp(Up), Stride(int(platform::dibStride(W, B)) + 8),
          Bytes(std::size_t(Stride) * std::size_t(H), 0x11)
    {
    }
    std::uint8_t* Pixel(int PictureRow, int Column)
    {
        const int MemoryRow = BottomUp ? Height - 1 - PictureRow : PictureRow;
        return Bytes.data() + std::size_t(MemoryRow) * std::size_t(Stride) + std::size_t(Column) * (Bits / 8);
    }
    void PaintMarker()
    {
        for (int Y = 0; Y < Height; ++Y)
            for (int X = 0; X < Width; ++X)
                Paint(Y, X, 0xC0, 0, 0);
    }
    // Only the nine probes, at their picture positions.
    void PaintProbes()
    {
        for (int Y : {9, Height / 2 - 1, Height - 11})
            for (int X : {10, Width / 2, Width - 10})
                Paint(Y, X, 0xC0, 0, 0);
    }
    void Paint(int Y, int X, std::uint8_t B, std::uint8_t G, std::uint8_t R)
    {
        std::uint8_t* P = Pixel(Y, X);
        P[0] = B;
        if (Bits >= 24) {
            P[1] = G;
            P[2] = R;
        } else {
            P[1] = 0;
        }
    }
    TMuxFrameView View(std::size_t Size = SIZE_MAX) const
    {
        TMuxFrameView V;
        V.Data = Bytes.data();
        V.Size = std::min(Size, Bytes.size());
        V.Width = Width;
        V.Height = Height;
        V.Stride = Stride;
        V.BitsPerPixel = Bits;
        V.BottomUp = BottomUp;
        return V;
    }
};

TEST(MultiplexedFrameTest, MarkersAreFoundOnlyWhereAllNineProbesSayBlueInBothRowOrders)
{
    struct TRow {
        const char* Name;
        int Width, Height, Bits;
        bool BottomUp;
        enum { Whole, Probes, ProbesFlipped, OneProbeOff } Paint;
        bool Marker;
    };
    const TRow Rows[] = {
        {"32-bit marker", 40, 40, 32, false, TRow::Whole, true},
        {"the same frame at 16 bits", 40, 40, 16, false, TRow::Whole, false},
        {"24-bit marker, bottom-up", 40, 40, 24, true, TRow::Whole, true},
        {"19 pixels wide", 19, 100, 24, false, TRow::Whole, false},
        {"19 rows high", 100, 19, 24, false, TRow::Whole, false},
        {"20 x 20 is large enough", 20, 20, 24, false, TRow::Whole, true},
        {"321 wide, padded rows, top-down", 321, 41, 24, false, TRow::Probes, true},
        {"321 wide, padded rows, bottom-up", 321, 41, 24, true, TRow::Probes, true},
        {"probes painted for the other row order", 321, 41, 24, false, TRow::ProbesFlipped, false},
        {"one probe with green", 64, 48, 32, false, TRow::OneProbeOff, false},
    };
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        TCraftedFrame F(R.Width, R.Height, R.Bits, R.BottomUp);
        switch (R.Paint) {
        case TRow::Whole:
            F.PaintMarker();
            break;
        case TRow::Probes:
            F.PaintProbes();
            break;
        case TRow::ProbesFlipped: {
            // Painted where a frame of the other row order has its probes.
            TCraftedFrame Other(R.Width, R.Height, R.Bits, !R.BottomUp);
            Other.PaintProbes();
            F.Bytes = Other.Bytes;
            break;
        }
        case TRow::OneProbeOff:
            F.PaintMarker();
            F.Paint(R.Height - 11, R.Width - 10, 0xC0, 1, 0);
            break;
        }
        EXPECT_EQ(IsMultiplexedMarker(F.View()), R.Marker);
    }
}

TEST(MultiplexedFrameTest, AFrameShorterThanItsProbesIsNoMarkerAndIsNotReadPastItsEnd)
{
    for (const bool BottomUp : {false, true}) {
        SCOPED_TRACE(BottomUp);
        TCraftedFrame F(64, 48, 24, BottomUp);
        F.PaintMarker();
        // The bytes end in the middle of the last probe row in memory; a
        // copy of exactly that length lets the sanitizer see any over-read.
        const int LastProbeMemoryRow = BottomUp ? 48 - 1 - 9 : 48 - 11;
        const std::size_t Size = std::size_t(LastProbeMemoryRow) * std::size_t(F.Stride) + 20;
        std::vector<std::uint8_t> Short(F.Bytes.begin(), F.Bytes.begin() + std::ptrdiff_t(Size));
        TMuxFrameView V = F.View();
        V.Data = Short.data();
        V.Size = Short.size();
        EXPECT_FALSE(IsMultiplexedMarker(V));
        EXPECT_TRUE(IsMultiplexedMarker(F.View()));
    }
}

TEST(MultiplexedFrameTest, TheIndexIsTheBottomLeftBlueByteAndAnIndexAbove3CountsAs0)
{
    struct TRow {
        std::uint8_t Byte;
        bool BottomUp;
        int Index;
    };
    for (const TRow& R :
         {TRow{2, false, 2}, TRow{3, true, 3}, TRow{7, false, 0}, TRow{0xC0, true, 0}, TRow{1, true, 1}}) {
        SCOPED_TRACE(int(R.Byte));
        TCraftedFrame F(321, 30, 24, R.BottomUp);
        F.Paint(29, 0, R.Byte, 9, 9);
        F.Paint(0, 0, 3, 9, 9); // the top row's byte is not the index
        EXPECT_EQ(MultiplexedCameraIndex(F.View()), R.Index);
        if (R.BottomUp) {
            EXPECT_EQ(F.Bytes[0], R.Byte) << "a bottom-up frame's first byte";
        }
    }
    TCraftedFrame F(40, 30, 24, false);
    EXPECT_EQ(MultiplexedCameraIndex(F.View(F.Bytes.size() - std::size_t(F.Stride))), -1)
        << "bytes that end before the bottom row";
}

// --- the inbox --------------------------------------------------------------------------

TMuxFrameView FlatFrame(std::vector<std::uint8_t>& Bytes, int Width, int Height, int Bits, std::uint8_t Value)
{
    const int Stride = int(platform::dibStride(Width, Bits));
    Bytes.assign(std::size_t(Stride) * std::size_t(Height), Value);
    TMuxFrameView V;
    V.Data = Bytes.data();
    V.Size = Bytes.size();
    V.Width = Width;
    V.Height = Height;
    V.Stride = Stride;
    V.BitsPerPixel = Bits;
    return V;
}

TEST(SlaveInboxTest, NothingBeforeTheFirstFrameThenTheNewestOrTheLastAgainAndBusyFramesDropped)
{
    TSlaveInbox Inbox;
    std::vector<std::uint8_t> A, B, C;
    EXPECT_EQ(Inbox.Offer(FlatFrame(A, 20, 5, 24, 1)), TSlaveInbox::TOffer::Closed);
    ASSERT_TRUE(Inbox.Open(20, 5, 24, int(platform::dibStride(20, 24))));
    const std::size_t Length = std::size_t(Inbox.FrameBytes());
    ASSERT_EQ(Length, 60u * 5u);
    std::vector<std::uint8_t> Out(Length, 0xEE);

    EXPECT_FALSE(Inbox.Take(Out.data(), Length));
    EXPECT_EQ(Out, std::vector<std::uint8_t>(Length, 0xEE)) << "nothing written before the first frame";

    EXPECT_EQ(Inbox.Offer(FlatFrame(A, 20, 5, 24, 1)), TSlaveInbox::TOffer::Delivered);
    EXPECT_EQ(Inbox.Offer(FlatFrame(B, 20, 5, 24, 2)), TSlaveInbox::TOffer::Busy) << "the slot is taken";
    ASSERT_TRUE(Inbox.Take(Out.data(), Length));
    EXPECT_EQ(Out, A);
    Out.assign(Length, 0xEE);
    ASSERT_TRUE(Inbox.Take(Out.data(), Length)) << "the last frame again";
    EXPECT_EQ(Out, A);
    EXPECT_EQ(Inbox.Offer(FlatFrame(C, 20, 5, 24, 3)), TSlaveInbox::TOffer::Delivered);
    ASSERT_TRUE(Inbox.Take(Out.data(), Length));
    EXPECT_EQ(Out, C);
    EXPECT_FALSE(Inbox.Take(Out.data(), Length - 1)) << "a sample of another size";
    EXPECT_EQ(Inbox.Delivered(), 2);
    EXPECT_EQ(Inbox.DroppedBusy(), 1);
    EXPECT_EQ(Inbox.PoolSize(), 3u);

    // Frames of another geometry never reach the slave; the first says so.
    bool First = false;
    EXPECT_EQ(Inbox.Offer(FlatFrame(B, 24, 5, 24, 4), &First), TSlaveInbox::TOffer::WrongSize);
    EXPECT_TRUE(First);
    EXPECT_EQ(Inbox.Offer(FlatFrame(B, 20, 5, 32, 4), &First), TSlaveInbox::TOffer::WrongSize);
    EXPECT_FALSE(First) << "reported once";
    ASSERT_TRUE(Inbox.Take(Out.data(), Length));
    EXPECT_EQ(Out, C);

    // A new opening starts empty.
    ASSERT_TRUE(Inbox.Open(20, 5, 24, int(platform::dibStride(20, 24))));
    EXPECT_FALSE(Inbox.Take(Out.data(), Length));
    Inbox.Close();
    EXPECT_EQ(Inbox.Offer(FlatFrame(A, 20, 5, 24, 1)), TSlaveInbox::TOffer::Closed);
    EXPECT_FALSE(Inbox.Open(0, 5, 24, 64));
    EXPECT_FALSE(Inbox.Open(21, 5, 8, 64));
    EXPECT_FALSE(Inbox.Open(21, 5, 24, 62)) << "a stride shorter than a row";
}

// Frames of a megabyte and more go into the pool around the cache; every
// row order, source stride and source alignment still arrives byte for byte
// in the slave's top-down rows, frame after frame through the pool.
TEST(SlaveInboxTest, LargeFramesArriveWholeInEveryLayout)
{
    struct TCase {
        const char* Name;
        int Width, Height, Bits;
        bool BottomUp;
        int ExtraStride;   // source row padding beyond the bitmap stride
        std::size_t Shift; // source bytes start this far past an aligned address
    };
    const TCase Cases[] = {
        {"odd width, same rows, unaligned source", 1021, 343, 24, false, 0, 1},
        {"odd width, bottom-up", 1021, 343, 24, true, 0, 3},
        {"odd width, wider source rows", 1021, 343, 24, false, 8, 0},
        {"32 bits, exactly a megabyte", 512, 512, 32, false, 0, 0},
        {"32 bits, bottom-up, wider source rows", 512, 520, 32, true, 4, 2},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        const int SlaveStride = int(platform::dibStride(C.Width, C.Bits));
        const int SourceStride = SlaveStride + C.ExtraStride;
        const std::size_t RowBytes = std::size_t(C.Width) * std::size_t(C.Bits / 8);
        TSlaveInbox Inbox;
        ASSERT_TRUE(Inbox.Open(C.Width, C.Height, C.Bits, SlaveStride));
        ASSERT_GE(Inbox.FrameBytes(), 1 << 20);
        std::vector<std::uint8_t> Out(std::size_t(Inbox.FrameBytes()));
        std::vector<std::uint8_t> Storage(std::size_t(SourceStride) * std::size_t(C.Height) + 16);
        for (std::uint32_t Round = 1; Round <= 3; ++Round) {
            std::uint8_t* Source = Storage.data() + C.Shift;
            for (std::size_t I = 0; I < Storage.size() - C.Shift; ++I)
                Source[I] = std::uint8_t((I * 2654435761u) >> 13 ^ Round);
            TMuxFrameView V;
            V.Data = Source;
            V.Size = std::size_t(SourceStride) * std::size_t(C.Height);
            V.Width = C.Width;
            V.Height = C.Height;
            V.Stride = SourceStride;
            V.BitsPerPixel = C.Bits;
            V.BottomUp = C.BottomUp;
            ASSERT_EQ(Inbox.Offer(V), TSlaveInbox::TOffer::Delivered);
            ASSERT_TRUE(Inbox.Take(Out.data(), Out.size()));
            int BadRows = 0;
            for (int Row = 0; Row < C.Height; ++Row)
                BadRows += std::memcmp(Out.data() + std::size_t(Row) * std::size_t(SlaveStride),
                                       orvex::MuxPictureRow(V, Row), RowBytes) != 0;
            EXPECT_EQ(BadRows, 0) << "round " << Round;
        }
    }
}

// The master's thread offers numbered frames while the slave's takes them
// and the slave goes away in the middle: every frame taken is whole, the
// numbers never go back, and the master carries on alone. Frames come as
// plain bytes (copied) and in buffers of a pool that the master's side
// refills as soon as they come back (shared): a buffer the slave still
// holds must never come back for refilling.
TEST(SlaveInboxTest, TwoThreadsHandOverWholeFramesAndTheSlaveMayGoAtAnyTime)
{
    gst_init(nullptr, nullptr);
    constexpr int W = 64, H = 48;
    for (const bool InPoolBuffers : {false, true}) {
        SCOPED_TRACE(InPoolBuffers ? "shared pool buffers" : "copied bytes");
        GstBufferPool* Pool = nullptr;
        if (InPoolBuffers) {
            Pool = gst_buffer_pool_new();
            GstStructure* Config = gst_buffer_pool_get_config(Pool);
            gst_buffer_pool_config_set_params(Config, nullptr, W * H * 4, 0, 0);
            ASSERT_TRUE(gst_buffer_pool_set_config(Pool, Config));
            ASSERT_TRUE(gst_buffer_pool_set_active(Pool, TRUE));
        }
        auto Inbox = std::make_shared<TSlaveInbox>();
        ASSERT_TRUE(Inbox->Open(W, H, 32, W * 4));
        std::weak_ptr<TSlaveInbox> Held = Inbox;
        std::atomic<bool> Stop{false};
        std::atomic<int> Offered{0};
        std::thread Master([&] {
            std::vector<std::uint8_t> Bytes;
            for (int N = 1; !Stop.load(); ++N) {
                TMuxFrameView V = FlatFrame(Bytes, W, H, 32, std::uint8_t(N));
                std::memcpy(Bytes.data(), &N, sizeof N);
                GstBuffer* Buffer = nullptr;
                GstMapInfo Map;
                if (Pool) {
                    if (gst_buffer_pool_acquire_buffer(Pool, &Buffer, nullptr) != GST_FLOW_OK) {
                        ++Offered;
                        continue;
                    }
                    // As a source does with a buffer back from a slave.
                    media::TakeOver(Buffer);
                    // Mapped as the master's grabber maps a frame it may change.
                    gst_buffer_map(Buffer, &Map, GST_MAP_READWRITE);
                    std::memcpy(Map.data, Bytes.data(), Bytes.size());
                    V.Data = Map.data;
                    V.Native = Buffer;
                }
                if (auto Slave = Held.lock())
                    Slave->Offer(V);
                if (Buffer) {
                    gst_buffer_unmap(Buffer, &Map);
                    gst_buffer_unref(Buffer);
                }
                ++Offered;
            }
        });
        std::vector<std::uint8_t> Out(std::size_t(W) * H * 4);
        int Last = 0;
        int Distinct = 0;
        bool Torn = false;
        bool Backwards = false;
        while (Distinct < 50) {
            if (!Inbox->Take(Out.data(), Out.size()))
                continue;
            int N = 0;
            std::memcpy(&N, Out.data(), sizeof N);
            Backwards |= N < Last;
            Distinct += N != Last;
            Last = N;
            for (std::size_t I = sizeof N; I < Out.size(); ++I)
                Torn |= Out[I] != std::uint8_t(N);
        }
        const std::int64_t Shared = Inbox->Shared();
        Inbox.reset();
        const int Before = Offered.load();
        while (Offered.load() < Before + 100)
            std::this_thread::yield();
        Stop = true;
        Master.join();
        EXPECT_FALSE(Torn);
        EXPECT_FALSE(Backwards);
        EXPECT_EQ(Shared > 0, InPoolBuffers);
        if (Pool) {
            gst_buffer_pool_set_active(Pool, FALSE);
            gst_object_unref(Pool);
        }
    }
}

// The master's own media buffer goes to the slave without a copy where
// keeping it can neither stall nor change the master's pipeline; anywhere
// else the frame is copied. Either way the slave gets the frame exactly as
// offered although the master's pipeline writes its buffer right after the
// offer: while the slave holds the buffer, writing it means a copy of it.
TEST(SlaveInboxTest, TheMastersBufferIsSharedOnlyWhereThatIsSafeAndNeverWrittenWhileHeld)
{
    gst_init(nullptr, nullptr);
    constexpr int W = 21, H = 7; // rows of 63 bytes, 64 with padding
    const int Stride = int(platform::dibStride(W, 24));
    const gsize Size = gsize(Stride) * H;

    // A pool of 0 (growing) or Max buffers, active.
    auto MakePool = [&](guint Max) {
        GstBufferPool* Pool = gst_buffer_pool_new();
        GstStructure* Config = gst_buffer_pool_get_config(Pool);
        gst_buffer_pool_config_set_params(Config, nullptr, guint(Size), 0, Max);
        EXPECT_TRUE(gst_buffer_pool_set_config(Pool, Config));
        EXPECT_TRUE(gst_buffer_pool_set_active(Pool, TRUE));
        return Pool;
    };
    struct TCase {
        const char* Name;
        enum { Own, GrowingPool, BoundedPool, TwoBlocks, Elsewhere } Kind;
        int ExtraStride; // the master's rows this much wider than the slave's
        bool BottomUp;
        bool Shared;
    };
    const TCase Cases[] = {
        {"a buffer of its own", TCase::Own, 0, false, true},
        {"a pool that grows", TCase::GrowingPool, 0, false, true},
        {"a pool of two buffers", TCase::BoundedPool, 0, false, false},
        {"two blocks of memory", TCase::TwoBlocks, 0, false, false},
        {"wider rows than the slave's", TCase::Own, 4, false, false},
        {"bottom-up rows", TCase::Own, 0, true, false},
        {"the frame's bytes outside the buffer", TCase::Elsewhere, 0, false, false},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        const int MasterStride = Stride + C.ExtraStride;
        const gsize MasterSize = gsize(MasterStride) * H;
        GstBufferPool* Pool = C.Kind == TCase::GrowingPool   ? MakePool(0)
                              : C.Kind == TCase::BoundedPool ? MakePool(2)
                                                             : nullptr;
        GstBuffer* Buffer = nullptr;
        if (Pool) {
            ASSERT_EQ(gst_buffer_pool_acquire_buffer(Pool, &Buffer, nullptr), GST_FLOW_OK);
        } else if (C.Kind == TCase::TwoBlocks) {
            Buffer = gst_buffer_new_allocate(nullptr, MasterSize / 2, nullptr);
            gst_buffer_append_memory(Buffer,
                                     gst_allocator_alloc(nullptr, MasterSize - MasterSize / 2, nullptr));
        } else {
            Buffer = gst_buffer_new_allocate(nullptr, MasterSize, nullptr);
        }
        bool Freed = false;
        if (!Pool)
            gst_mini_object_weak_ref(
                GST_MINI_OBJECT_CAST(Buffer),
                [](gpointer Flag, GstMiniObject*) { *static_cast<bool*>(Flag) = true; }, &Freed);
        std::vector<std::uint8_t> Original(MasterSize);
        for (std::size_t I = 0; I < Original.size(); ++I)
            Original[I] = std::uint8_t(I * 7 + 1);
        gst_buffer_fill(Buffer, 0, Original.data(), Original.size());

        TSlaveInbox Inbox;
        ASSERT_TRUE(Inbox.Open(W, H, 24, Stride));
        // Mapped as the pipeline does, with the buffer in use elsewhere too, so
        // two blocks are read through a joined copy, not joined for good.
        gst_buffer_ref(Buffer);
        GstMapInfo Map;
        ASSERT_TRUE(gst_buffer_map(Buffer, &Map, GST_MAP_READ));
        TMuxFrameView V;
        V.Data = C.Kind == TCase::Elsewhere ? Original.data() : Map.data;
        V.Size = Map.size;
        V.Width = W;
        V.Height = H;
        V.Stride = MasterStride;
        V.BitsPerPixel = 24;
        V.BottomUp = C.BottomUp;
        V.Native = Buffer;
        const std::vector<std::uint8_t> Expected = [&] {
            std::vector<std::uint8_t> Rows(Size, 0);
            for (int Row = 0; Row < H; ++Row)
                std::memcpy(Rows.data() + std::size_t(Row) * std::size_t(Stride),
                            orvex::MuxPictureRow(V, Row), std::size_t(W) * 3);
            return Rows;
        }();
        EXPECT_EQ(Inbox.Offer(V), TSlaveInbox::TOffer::Delivered);
        gst_buffer_unmap(Buffer, &Map);
        gst_buffer_unref(Buffer);
        EXPECT_EQ(Inbox.Shared(), C.Shared ? 1 : 0);

        // The master's pipeline goes on and writes the buffer: the same one
        // only when nobody else holds it.
        GstBuffer* Written = gst_buffer_make_writable(Buffer);
        EXPECT_EQ(Written != Buffer, C.Shared) << "a buffer the slave holds was handed out for writing";
        std::vector<std::uint8_t> Scribble(MasterSize, 0xEE);
        gst_buffer_fill(Written, 0, Scribble.data(), Scribble.size());
        gst_buffer_unref(Written);

        std::vector<std::uint8_t> Out(Size, 0x55);
        ASSERT_TRUE(Inbox.Take(Out.data(), Out.size()));
        int BadRows = 0;
        for (int Row = 0; Row < H; ++Row)
            BadRows += std::memcmp(Out.data() + std::size_t(Row) * std::size_t(Stride),
                                   Expected.data() + std::size_t(Row) * std::size_t(Stride),
                                   std::size_t(W) * 3) != 0;
        EXPECT_EQ(BadRows, 0);

        if (Pool) {
            // Whatever the slave keeps, the pool can still hand out buffers
            // without waiting when it has an upper limit.
            GstBufferPoolAcquireParams Params{};
            Params.flags = GST_BUFFER_POOL_ACQUIRE_FLAG_DONTWAIT;
            GstBuffer* Again[2] = {nullptr, nullptr};
            EXPECT_EQ(gst_buffer_pool_acquire_buffer(Pool, &Again[0], &Params), GST_FLOW_OK);
            EXPECT_EQ(gst_buffer_pool_acquire_buffer(Pool, &Again[1], &Params), GST_FLOW_OK);
            for (GstBuffer* Each : Again)
                if (Each)
                    gst_buffer_unref(Each);
        } else {
            // Kept as the slave's last frame, let go when the slave's stream goes.
            EXPECT_EQ(Freed, !C.Shared);
        }
        Inbox.Close();
        if (Pool) {
            gst_buffer_pool_set_active(Pool, FALSE);
            gst_object_unref(Pool);
        } else {
            EXPECT_TRUE(Freed);
        }
    }
}

// --- masters and slaves on the simulated card ---------------------------------------------

constexpr const char* kCardKey = "quorvid-sim-multiplexer-test";

struct TSeenFrame {
    std::uint32_t Count = 0;
    int Camera = -1;
    bool Magic = false;
    bool Marker = false;
    int Width = 0;
    int Height = 0;
    std::int64_t Time_100ns = 0; // the slave's stamp of the frame
};

// What one slave's frame grabber saw.
class TSlaveFrames {
public:
    void Attach(TOrvex& Slave)
    {
        Slave.OnFrameOverlayUsingDIB = [this](TOrvex*, const orvex::TFrameInfo& Info, platform::Frame* F) {
            if (!F || F->isNull())
                return;
            const std::uint8_t* Top = F->scanLine(0);
            TSeenFrame S;
            S.Time_100ns = Info.FrameTime_100ns;
            std::memcpy(&S.Count, Top, 4);
            S.Camera = Top[4];
            S.Magic = Top[5] == 0xA5;
            const std::uint8_t* Middle =
                F->scanLine(F->height() / 2) + F->width() / 2 * (F->bitsPerPixel() / 8);
            S.Marker = Middle[0] == 0xC0 && Middle[1] == 0 && Middle[2] == 0;
            S.Width = F->width();
            S.Height = F->height();
            std::lock_guard<std::mutex> Lock(Mutex_);
            Frames_.push_back(S);
        };
    }
    std::vector<TSeenFrame> Frames() const
    {
        std::lock_guard<std::mutex> Lock(Mutex_);
        return Frames_;
    }
    std::size_t Count() const
    {
        std::lock_guard<std::mutex> Lock(Mutex_);
        return Frames_.size();
    }

private:
    mutable std::mutex Mutex_;
    std::vector<TSeenFrame> Frames_;
};

class MultiplexedTest : public testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        media::ResetSimulatedDevices();
        FreshEngineRegistry();
        media::RemoveSimulatedFileDevice(kCardKey);
        ASSERT_TRUE(media::AddSimulatedSourceDevice(kCardKey, "Quorvid Test Multiplexed Card",
                                                    media::kSimulatedMultiplexerFactory,
                                                    {{"device-key", kCardKey}}));
    }
    void TearDown() override
    {
        Slaves.clear();
        Master.reset();
        media::RemoveSimulatedFileDevice(kCardKey);
        media::ResetSimulatedDevices();
    }

    // The master on the card at Width x Height, in Subtype ("RGB24" or
    // "RGB32"), at Fps; not started.
    void MakeMaster(int Width, int Height, const std::string& Subtype, int Fps)
    {
        Master = std::make_unique<TOrvex>();
        MasterLog = std::make_unique<TLogRecorder>(*Master);
        // The device lists live while a component does.
        orvex::VideoCaptureDevices()->Rebuild();
        const int CardIndex = DeviceIndex(orvex::VideoCaptureDevices(), kCardKey);
        ASSERT_GE(CardIndex, 0);
        Master->SetMultiplexedRole(orvex::mr_MultiplexedMaster);
        Master->SetVideoDevice(CardIndex);
        auto& E = Master->Engine();
        ASSERT_TRUE(E.DiscoverVideoDevice()) << MasterLog->Text();
        const auto& Sizes = E.SizeList();
        const std::string Size = orvex::TOrvexEngine::SizeEntryText(Width, Height);
        const auto FoundSize = std::find(Sizes.begin(), Sizes.end(), Size);
        ASSERT_NE(FoundSize, Sizes.end()) << E.VideoSizesText();
        Master->SetVideoSize(int(FoundSize - Sizes.begin()));
        int SubtypeIndex = -1;
        std::istringstream Names(E.VideoSubtypesText());
        std::string Name;
        for (int I = 0; std::getline(Names, Name); ++I)
            if (std::string(platform::trimBlanks(Name)) == Subtype)
                SubtypeIndex = I;
        ASSERT_GE(SubtypeIndex, 0) << E.VideoSubtypesText();
        Master->SetVideoSubtype(SubtypeIndex);
        Master->SetFrameRate(Fps);
        Master->SetVideoRenderer(orvex::vr_None);
    }
    TOrvex& AddSlave(double Rate)
    {
        auto Slave = std::make_unique<TOrvex>();
        Slave->SetMultiplexedRole(orvex::mr_MultiplexedSlave);
        Slave->SetMultiplexedSlaveFrameRate(Rate);
        Slave->SetVideoRenderer(orvex::vr_None);
        SlaveLogs.push_back(std::make_unique<TLogRecorder>(*Slave));
        SlaveFrames.push_back(std::make_unique<TSlaveFrames>());
        SlaveFrames.back()->Attach(*Slave);
        Slaves.push_back(std::move(Slave));
        return *Slaves.back();
    }
    void SetSlaveIds(const std::array<int, 4>& Ids)
    {
        Master->SetMultiplexedSlave1ID(Ids[0]);
        Master->SetMultiplexedSlave2ID(Ids[1]);
        Master->SetMultiplexedSlave3ID(Ids[2]);
        Master->SetMultiplexedSlave4ID(Ids[3]);
    }
    bool StartPreview(TOrvex& Component)
    {
        // The master's restart keeps the settings made here; a public start
        // would first load the card's stored ones.
        if (&Component == Master.get())
            Component.Engine().PostTask(orvex::tc_RestartPreview);
        else
            Component.StartPreview();
        return PumpUntil([&] { return Component.Engine().GraphState.load() == 2; }, 5000);
    }

    std::unique_ptr<TOrvex> Master;
    std::unique_ptr<TLogRecorder> MasterLog;
    std::vector<std::unique_ptr<TOrvex>> Slaves;
    std::vector<std::unique_ptr<TLogRecorder>> SlaveLogs;
    std::vector<std::unique_ptr<TSlaveFrames>> SlaveFrames;
};

TEST_F(MultiplexedTest, ASlaveStartedBeforeItsMasterIsRefused)
{
    MakeMaster(160, 120, "RGB24", 24);
    TOrvex& Slave = AddSlave(4);
    SetSlaveIds({Slave.UniqueID(), -1, -1, -1});
    Slave.StartPreview();
    Pump(300);
    EXPECT_TRUE(SlaveLogs[0]->Has(orvex::e_not_multiplexed_master, "multiplexed master not running"))
        << SlaveLogs[0]->Text();
    EXPECT_NE(Slave.Engine().GraphState.load(), 2);
    EXPECT_EQ(SlaveFrames[0]->Count(), 0u);

    // Linked to a master that has stopped since: its settings may have
    // changed, so the master must run again first.
    ASSERT_TRUE(StartPreview(*Master)) << MasterLog->Text();
    Master->StopPreview();
    ASSERT_TRUE(PumpUntil([&] { return Master->Engine().GraphState.load() == 0; }, 3000));
    SlaveLogs[0]->Clear();
    Slave.StartPreview();
    Pump(300);
    EXPECT_TRUE(SlaveLogs[0]->Has(orvex::e_must_restart_master,
                                  "settings changed, the master component must be restarted"))
        << SlaveLogs[0]->Text();
    EXPECT_NE(Slave.Engine().GraphState.load(), 2);
}

// Four cameras at 24 frames a second with a marker between each: each
// camera's share is 3 frames a second. Slaves at 7.5, 4, 7.5 and 2 frames a
// second deliver at their own rate (repeating frames), show only their
// camera's pictures, never a marker nor a frame nobody wrote, and their
// cameras' counts advance at the lower of the slave's rate and the share.
TEST_F(MultiplexedTest, EachSlaveRunsAtItsRateWithOnlyItsCamerasFrames)
{
    MakeMaster(160, 120, "RGB24", 24);
    const double Rates[4] = {7.5, 4, 7.5, 2};
    std::array<int, 4> Ids{};
    for (int I = 0; I < 4; ++I)
        Ids[std::size_t(I)] = AddSlave(Rates[I]).UniqueID();
    SetSlaveIds(Ids);
    ASSERT_TRUE(StartPreview(*Master)) << MasterLog->Text();
    for (std::size_t I = 0; I < 4; ++I)
        ASSERT_TRUE(StartPreview(*Slaves[I])) << SlaveLogs[I]->Text();
    // Counted from each slave's first frame on, over the same stretch.
    ASSERT_TRUE(PumpUntil(
        [&] {
            for (const auto& F : SlaveFrames)
                if (F->Count() == 0)
                    return false;
            return true;
        },
        5000));
    std::array<std::size_t, 4> Start{};
    for (std::size_t I = 0; I < 4; ++I)
        Start[I] = SlaveFrames[I]->Count();
    QElapsedTimer Clock;
    Clock.start();
    Pump(3000);
    const double Seconds = Clock.elapsed() / 1000.0;
    for (std::size_t I = 0; I < 4; ++I) {
        SCOPED_TRACE("slave " + std::to_string(I));
        const auto Frames = SlaveFrames[I]->Frames();
        // Its rate is in its frames' stamps: a busy machine delivers them
        // late or drops some, as a live camera does, so the count over the
        // wall clock only bounds it, and the usual spacing of the frames
        // says the rate.
        const double Expected = Rates[I] * Seconds;
        const double Seen = double(Frames.size() - Start[I]);
        EXPECT_LE(Seen, Expected + 2.0);
        EXPECT_GE(Seen, Expected / 2);
        std::vector<std::int64_t> Spacings;
        for (std::size_t K = Start[I] + 1; K < Frames.size(); ++K)
            Spacings.push_back(Frames[K].Time_100ns - Frames[K - 1].Time_100ns);
        ASSERT_GE(Spacings.size(), 3u);
        std::nth_element(Spacings.begin(), Spacings.begin() + std::ptrdiff_t(Spacings.size() / 2),
                         Spacings.end());
        const double Usual = double(Spacings[Spacings.size() / 2]) / 1e7;
        EXPECT_NEAR(Usual, 1.0 / Rates[I], 0.25 / Rates[I]) << "the usual spacing of its frames, in seconds";
        std::set<std::uint32_t> Counts;
        std::uint32_t Previous = 0;
        for (const TSeenFrame& S : Frames) {
            EXPECT_TRUE(S.Magic) << "a frame nobody wrote";
            EXPECT_FALSE(S.Marker);
            EXPECT_EQ(S.Camera, int(I));
            EXPECT_GE(S.Count, Previous);
            Previous = S.Count;
            Counts.insert(S.Count);
        }
        // The camera's count advanced at least at half the lower rate.
        EXPECT_GE(double(Counts.size()), std::min(Rates[I], 3.0) * Seconds / 2);
        EXPECT_TRUE(SlaveLogs[I]->All().empty()) << SlaveLogs[I]->Text();
        // The card's frames lie as the slaves' do: each goes over uncopied.
        const auto& Inbox = *Slaves[I]->Engine().Multiplex->Inbox;
        EXPECT_GT(Inbox.Delivered(), 0);
        EXPECT_EQ(Inbox.Shared(), Inbox.Delivered());
    }
}

// Four slaves record their cameras at once, at 7.5, 4, 7.5 and 2 frames a
// second, while the card gives each camera 3 a second (24 frames a second,
// a marker after each picture). Each file has its rate's frame count and
// only its camera's picture (camera 0 carries index 7). Two record
// uncompressed, so their frames are read exactly: never a marker, never a
// frame nobody wrote, the camera's count never going back and advancing at
// the lower of the slave's rate and the camera's share.
TEST_F(MultiplexedTest, FourSlavesRecordTheirCamerasAtTheirOwnRates)
{
    ASSERT_TRUE(haveProgram("ffprobe")) << "ffmpeg and ffprobe come with scripts/install-deps.sh";
    struct TSlaveCase {
        double Rate;
        const char* FrameRate; // as ffprobe gives it
        bool Mjpg;
    };
    const TSlaveCase Cases[4] = {
        {7.5, "15/2", true}, {4, "4/1", true}, {7.5, "15/2", false}, {2, "2/1", false}};
    constexpr double kCameraShare = 3.0;
    MakeMaster(160, 120, "RGB24", 24);
    int Mjpg = -1;
    const auto Compressors = orvex::VideoCompressors()->Snapshot();
    for (std::size_t I = 0; I < Compressors.size(); ++I)
        if (Compressors[I].Compressor &&
            Compressors[I].Compressor->fourcc == platform::makeFourCC('M', 'J', 'P', 'G'))
            Mjpg = int(I);
    ASSERT_GE(Mjpg, 0);
    TempDir Dir;
    std::array<int, 4> Ids{};
    // Each recording lasts at most from its start call to its completion,
    // and at least from its start event to its stop call.
    std::array<QElapsedTimer, 4> FromCall, FromEvent;
    std::array<double, 4> Longest{}, Shortest{};
    std::array<bool, 4> Completed{};
    for (std::size_t I = 0; I < 4; ++I) {
        TOrvex& Slave = AddSlave(Cases[I].Rate);
        Ids[I] = Slave.UniqueID();
        auto& E = Slave.Engine();
        if (Cases[I].Mjpg) {
            E.Settings.VideoCompressor = Mjpg;
            E.Settings.CompressionMode = orvex::cm_CompressOnTheFly;
        } else {
            E.Settings.CompressionMode = orvex::cm_NoCompression;
        }
        E.Settings.RecordingFileName = (Dir.path() / ("camera" + std::to_string(I) + ".avi")).string();
        E.Settings.StoragePath = Dir.path().string();
        Slave.OnRecordingStarted = [&FromEvent, I](TOrvex*, const std::string&) { FromEvent[I].start(); };
        Slave.OnRecordingCompleted = [&FromCall, &Longest, &Completed, I](TOrvex*, const std::string&,
                                                                          bool Ok) {
            Longest[I] = FromCall[I].elapsed() / 1000.0;
            Completed[I] = Ok;
        };
    }
    SetSlaveIds(Ids);
    ASSERT_TRUE(StartPreview(*Master)) << MasterLog->Text();
    for (std::size_t I = 0; I < 4; ++I) {
        FromCall[I].start();
        ASSERT_TRUE(Slaves[I]->StartRecording()) << SlaveLogs[I]->Text();
    }
    ASSERT_TRUE(PumpUntil(
        [&] {
            return std::all_of(FromEvent.begin(), FromEvent.end(),
                               [](const QElapsedTimer& C) { return C.isValid(); });
        },
        5000));
    Pump(3000);
    for (std::size_t I = 0; I < 4; ++I) {
        Shortest[I] = FromEvent[I].elapsed() / 1000.0;
        Slaves[I]->StopRecording();
    }
    ASSERT_TRUE(PumpUntil(
        [&] { return std::all_of(Completed.begin(), Completed.end(), [](bool C) { return C; }); }, 5000));

    for (std::size_t I = 0; I < 4; ++I) {
        const TSlaveCase& C = Cases[I];
        SCOPED_TRACE("camera " + std::to_string(I));
        const std::string File = (Dir.path() / ("camera" + std::to_string(I) + ".avi")).string();
        auto Streams = ffprobeStreamsByType(File);
        ASSERT_TRUE(Streams.count("video")) << SlaveLogs[I]->Text();
        EXPECT_EQ(Streams["video"]["r_frame_rate"], C.FrameRate);
        const int Frames = std::stoi(Streams["video"]["nb_read_frames"]);
        // The recording's first frame is the camera's first picture after
        // the slave's graph opened its inbox, on the slave's next tick.
        const double FirstFrameWait = 1.0 / kCameraShare + 1.0 / C.Rate;
        EXPECT_GE(Frames, C.Rate * (Shortest[I] - FirstFrameWait) - 1) << "at least " << Shortest[I] << " s";
        EXPECT_LE(Frames, C.Rate * Longest[I] + 1) << "at most " << Longest[I] << " s";
        const auto Pictures = decodeFramesBgr24(File, 160, 120);
        ASSERT_EQ(int(Pictures.size()), Frames);
        const int Blue = 40 + 50 * int(I), Green = 200 - 40 * int(I), Red = 10 + 30 * int(I);
        std::uint32_t First = 0, Previous = 0;
        int Backwards = 0, NotOurs = 0, Unwritten = 0, Torn = 0;
        for (std::size_t F = 0; F < Pictures.size(); ++F) {
            const auto* P = reinterpret_cast<const std::uint8_t*>(Pictures[F].data());
            const std::size_t Middle = (60 * 160 + 80) * 3;
            const int Tolerance = C.Mjpg ? 8 : 0;
            NotOurs += std::abs(P[Middle] - Blue) > Tolerance ||
                       std::abs(P[Middle + 1] - Green) > Tolerance ||
                       std::abs(P[Middle + 2] - Red) > Tolerance;
            if (C.Mjpg)
                continue;
            std::uint32_t Count = 0;
            std::memcpy(&Count, P, 4);
            Unwritten += P[5] != 0xA5;
            NotOurs += P[4] != I;
            // Every other byte is the camera's colour, exactly: a frame
            // written over while the slave read it would show another's.
            bool Whole = true;
            for (std::size_t Byte = 6; Byte < 160 * 120 * 3 && Whole; ++Byte) {
                const int Expected = Byte % 3 == 0 ? Blue : Byte % 3 == 1 ? Green : Red;
                Whole = Byte == 119 * 160 * 3 || P[Byte] == Expected;
            }
            Torn += !Whole;
            if (F == 0)
                First = Count;
            Backwards += Count < Previous;
            Previous = Count;
        }
        EXPECT_EQ(NotOurs, 0) << "frames of another camera or markers";
        EXPECT_EQ(Backwards, 0);
        EXPECT_EQ(Unwritten, 0);
        EXPECT_EQ(Torn, 0);
        if (!C.Mjpg) {
            const double Advance = double(Previous - First);
            const double Expected = std::min(C.Rate, kCameraShare) * Shortest[I];
            EXPECT_GE(Advance, Expected * 0.6) << "the camera's count advanced " << Advance;
            EXPECT_LE(Advance, kCameraShare * Longest[I] + 2) << "never faster than the camera's share";
        }
        int Reports = 0;
        for (const TLogEntry& E : SlaveLogs[I]->All())
            Reports += E.Severity != "INFO";
        EXPECT_EQ(Reports, 0) << SlaveLogs[I]->Text();
    }
}

// A slave id of -1 leaves its slot empty; two slots with the same id link
// one slave twice, so it shows both cameras.
TEST_F(MultiplexedTest, SlotsOfMinusOneStayEmptyAndOneSlaveMayServeTwoSlots)
{
    MakeMaster(160, 120, "RGB24", 24);
    TOrvex& Slave = AddSlave(10);
    SetSlaveIds({Slave.UniqueID(), Slave.UniqueID(), -1, -1});
    ASSERT_TRUE(StartPreview(*Master)) << MasterLog->Text();
    ASSERT_TRUE(StartPreview(Slave)) << SlaveLogs[0]->Text();
    auto& E = Master->Engine();
    EXPECT_EQ(E.Multiplex->Slaves[0].data(), &Slave);
    EXPECT_EQ(E.Multiplex->Slaves[1].data(), &Slave);
    EXPECT_EQ(E.Multiplex->Slaves[2].data(), nullptr);
    EXPECT_EQ(Slave.Engine().Multiplex->Master.data(), Master.get());
    EXPECT_FALSE(E.AnySlaveDetectsMotion());
    Slave.SetMotionDetector_Enabled(true);
    EXPECT_TRUE(E.AnySlaveDetectsMotion()) << "the master's grabber then takes its format by depth";
    Slave.SetMotionDetector_Enabled(false);
    EXPECT_EQ(E.FindEngineById(-1), nullptr);
    EXPECT_EQ(E.FindEngineById(Master->UniqueID()), nullptr) << "never the master itself";
    ASSERT_TRUE(PumpUntil(
        [&] {
            std::set<int> Cameras;
            for (const auto& S : SlaveFrames[0]->Frames())
                Cameras.insert(S.Camera);
            return Cameras.size() == 2;
        },
        5000));
    for (const auto& S : SlaveFrames[0]->Frames()) {
        EXPECT_TRUE(S.Camera == 0 || S.Camera == 1);
        EXPECT_TRUE(S.Magic);
    }
}

// The frames reach the slave byte for byte at every size and depth the card
// offers, an odd width's padded rows included.
TEST_F(MultiplexedTest, OddWidthsAndBothDepthsReachTheSlaveWhole)
{
    struct TRow {
        int Width, Height;
        const char* Subtype;
    };
    for (const TRow& R : {TRow{321, 121, "RGB24"}, TRow{320, 240, "RGB32"}}) {
        SCOPED_TRACE(R.Subtype);
        MakeMaster(R.Width, R.Height, R.Subtype, 24);
        TOrvex& Slave = AddSlave(8);
        SetSlaveIds({-1, -1, Slave.UniqueID(), -1});
        ASSERT_TRUE(StartPreview(*Master)) << MasterLog->Text();
        ASSERT_TRUE(StartPreview(Slave)) << SlaveLogs.back()->Text();
        ASSERT_TRUE(PumpUntil([&] { return SlaveFrames.back()->Count() >= 4; }, 5000));
        for (const auto& S : SlaveFrames.back()->Frames()) {
            EXPECT_EQ(S.Width, R.Width);
            EXPECT_EQ(S.Height, R.Height);
            EXPECT_EQ(S.Camera, 2);
            EXPECT_TRUE(S.Magic);
        }
        // Padded rows too go over in the master's own buffer.
        EXPECT_GT(Slave.Engine().Multiplex->Inbox->Shared(), 0);
        Slaves.clear();
        SlaveLogs.clear();
        SlaveFrames.clear();
        Master.reset();
    }
}

// A slave going away while the master streams, and then the master: the
// other slave carries on with the last frame it had.
TEST_F(MultiplexedTest, SlavesAndTheMasterMayGoMidStreamAndSlavesKeepTheirLastFrame)
{
    MakeMaster(160, 120, "RGB24", 24);
    TOrvex& Kept = AddSlave(6);
    TOrvex& Going = AddSlave(6);
    SetSlaveIds({Kept.UniqueID(), Going.UniqueID(), -1, -1});
    ASSERT_TRUE(StartPreview(*Master)) << MasterLog->Text();
    ASSERT_TRUE(StartPreview(Kept));
    ASSERT_TRUE(StartPreview(Going));
    ASSERT_TRUE(PumpUntil([&] { return SlaveFrames[1]->Count() >= 2; }, 5000));
    Slaves[1].reset();
    Pump(500);
    ASSERT_TRUE(Master->Engine().GraphActive.load());
    Master.reset();
    // A frame the master put in the slot just before it went still comes.
    const std::size_t Gone = SlaveFrames[0]->Count();
    ASSERT_TRUE(PumpUntil([&] { return SlaveFrames[0]->Count() >= Gone + 2; }, 3000))
        << "the slave goes on at its rate";
    const std::size_t Before = SlaveFrames[0]->Count();
    const TSeenFrame Last = SlaveFrames[0]->Frames().back();
    Pump(700);
    const auto After = SlaveFrames[0]->Frames();
    ASSERT_GE(After.size(), Before + 2) << "the slave goes on at its rate";
    for (std::size_t I = Before; I < After.size(); ++I) {
        EXPECT_EQ(After[I].Count, Last.Count);
        EXPECT_EQ(After[I].Camera, 0);
    }
    EXPECT_EQ(Kept.Engine().Multiplex->Master.data(), nullptr) << "the slave forgot its master";
}

} // namespace
} // namespace quorvid::test
