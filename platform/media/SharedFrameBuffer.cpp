#include "platform/media/SharedFrameBuffer.h"

#include <utility>

#include <gst/gst.h>

#include "platform/media/HandOver.h"

namespace quorvid::platform::media {

namespace {

// True when the pool hands out a fresh buffer rather than wait once all of
// its buffers are out.
bool PoolGrowsOnDemand(GstBufferPool* Pool)
{
    GstStructure* Config = gst_buffer_pool_get_config(Pool);
    if (!Config)
        return false;
    guint MaxBuffers = 1;
    const gboolean Read = gst_buffer_pool_config_get_params(Config, nullptr, nullptr, nullptr, &MaxBuffers);
    gst_structure_free(Config);
    return Read && MaxBuffers == 0;
}

GQuark PoolVerdictQuark()
{
    static const GQuark Quark = g_quark_from_static_string("quorvid-shared-frame-pool-grows");
    return Quark;
}

// The pool's verdict, kept on the pooled buffer itself: reading the pool's
// settings copies them, an allocation on every frame. A pool takes new
// settings only once every buffer it made is back and gone (it refuses
// them while any is out, and stopping frees those it holds), so a buffer
// never outlives the settings its verdict was read from.
bool PoolOfBufferGrowsOnDemand(GstBuffer* Buffer)
{
    auto* Object = GST_MINI_OBJECT_CAST(Buffer);
    const gpointer Known = gst_mini_object_get_qdata(Object, PoolVerdictQuark());
    if (Known)
        return GPOINTER_TO_INT(Known) == 2;
    const bool Grows = PoolGrowsOnDemand(Buffer->pool);
    gst_mini_object_set_qdata(Object, PoolVerdictQuark(), GINT_TO_POINTER(Grows ? 2 : 1), nullptr);
    return Grows;
}

} // namespace

SharedFrameBuffer::SharedFrameBuffer(const SharedFrameBuffer& Other) noexcept
    : Buffer_(Other.Buffer_), Data_(Other.Data_), Size_(Other.Size_)
{
    if (Buffer_)
        gst_buffer_ref(static_cast<GstBuffer*>(Buffer_));
}

SharedFrameBuffer::SharedFrameBuffer(SharedFrameBuffer&& Other) noexcept
    : Buffer_(std::exchange(Other.Buffer_, nullptr)), Data_(std::exchange(Other.Data_, nullptr)),
      Size_(std::exchange(Other.Size_, 0))
{
}

SharedFrameBuffer& SharedFrameBuffer::operator=(SharedFrameBuffer Other) noexcept
{
    std::swap(Buffer_, Other.Buffer_);
    std::swap(Data_, Other.Data_);
    std::swap(Size_, Other.Size_);
    return *this;
}

SharedFrameBuffer::~SharedFrameBuffer()
{
    reset();
}

void SharedFrameBuffer::reset() noexcept
{
    if (!Buffer_)
        return;
    // The pipeline that gets the buffer back writes it again; GLib's
    // reference count is the hand-over, invisible to the thread checker.
    HandOver(Buffer_);
    gst_buffer_unref(static_cast<GstBuffer*>(Buffer_));
    Buffer_ = nullptr;
    Data_ = nullptr;
    Size_ = 0;
}

bool SharedFrameBuffer::keepingCannotStall(void* NativeBuffer) noexcept
{
    auto* Buffer = static_cast<GstBuffer*>(NativeBuffer);
    return Buffer && (!Buffer->pool || PoolOfBufferGrowsOnDemand(Buffer));
}

SharedFrameBuffer SharedFrameBuffer::share(void* NativeBuffer) noexcept
{
    SharedFrameBuffer Shared;
    auto* Buffer = static_cast<GstBuffer*>(NativeBuffer);
    if (!Buffer || gst_buffer_n_memory(Buffer) != 1)
        return Shared;
    GstMemory* Memory = gst_buffer_peek_memory(Buffer, 0);
    if (!Memory || !gst_memory_is_type(Memory, GST_ALLOCATOR_SYSMEM))
        return Shared;
    if (!keepingCannotStall(Buffer))
        return Shared;
    GstMapInfo Map;
    if (!gst_buffer_map(Buffer, &Map, GST_MAP_READ))
        return Shared;
    Shared.Buffer_ = gst_buffer_ref(Buffer);
    Shared.Data_ = Map.data;
    Shared.Size_ = Map.size;
    gst_buffer_unmap(Buffer, &Map);
    return Shared;
}

} // namespace quorvid::platform::media
