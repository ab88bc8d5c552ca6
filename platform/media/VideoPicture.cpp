/*
 * Opens a file in a short-lived graph, connects its "Video" pin to a frame sink that asks for
 * RGB24, and waits up to TimeoutMs for the first picture, which is copied into a BGR24 Frame. The
 * sink's callback and the waiting thread share a FirstFrame through a shared pointer, so it stays
 * alive whichever of them finishes last. Once done is set, later frames are ignored. The graph is
 * stopped before a picture is returned, and a failure returns an empty Frame with Error set.
 */
#include "platform/media/VideoPicture.h"

#include "platform/media/Pipeline.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace quorvid::platform::media {

namespace {

// The first frame the sink is given, copied; later ones are ignored.
struct FirstFrame {
    std::mutex mutex;
    std::condition_variable arrived;
    Frame picture;
    bool done = false;
};

} // namespace

Frame FirstVideoPicture(const std::string& File, std::string* Error, int TimeoutMs)
{
    const auto fail = [&](const std::string& Why) {
        if (Error)
            *Error = Why;
        return Frame();
    };
    std::string why;
    std::unique_ptr<Graph> graph = Graph::create("first picture", &why);
    if (!graph)
        return fail(why);
    const std::shared_ptr<Filter> source = graph->renderFile(File, "Source", &why, TimeoutMs);
    if (!source)
        return fail(why);
    const std::shared_ptr<Pin> video = source->findPin("Video");
    if (!video)
        return fail("\"" + File + "\" holds no picture");
    auto first = std::make_shared<FirstFrame>();
    MediaType bgr;
    bgr.majorType = MEDIATYPE_Video;
    bgr.subtype = MEDIASUBTYPE_RGB24;
    const auto sink = graph->addFrameSink(
        "Picture",
        [first](const TappedFrame& Tapped) {
            std::lock_guard lock(first->mutex);
            if (first->done || !Tapped.type || !Tapped.data)
                return;
            const int width = Tapped.type->bitmap.biWidth;
            // The height's sign is dropped, so either row order gives a positive size.
            const int height = std::abs(Tapped.type->bitmap.biHeight);
            Frame picture = Frame::allocate(width, height, PixelFormat::BGR24, false);
            if (picture.isNull() || height == 0)
                return;
            // Rows as the decoder laid them out: top-down, each padded alike.
            const std::size_t stride = Tapped.size / static_cast<std::size_t>(height);
            // Rows padded alike share one stride, the buffer size over the height: width 641 needs
            // 1,923 bytes a row, padded to 1,924, so 480 rows fill 923,520 bytes and the stride
            // comes out as 1,924.
            const std::size_t row = static_cast<std::size_t>(width) * 3;
            // A buffer too small for its rows is skipped, and the next frame is tried.
            if (stride < row)
                return;
            for (int y = 0; y < height; ++y)
                std::memcpy(picture.scanLine(y), Tapped.data + stride * static_cast<std::size_t>(y), row);
            first->picture = std::move(picture);
            first->done = true;
            first->arrived.notify_all();
        },
        {bgr}, &why);
    // The sink's pin is looked up only when the sink was made; a failure with no reason gets a
    // generic one.
    if (!sink || !graph->connect(video, sink->findPin("sink"), &why))
        return fail(why.empty() ? "the picture cannot be converted" : why);
    if (!graph->run(TimeoutMs))
        return fail(graph->lastError());
    std::unique_lock lock(first->mutex);
    // The predicate also catches a frame that arrived before the wait began.
    first->arrived.wait_for(lock, std::chrono::milliseconds(TimeoutMs), [&] { return first->done; });
    Frame picture = std::move(first->picture);
    const bool done = first->done;
    lock.unlock();
    // Any callback that runs after this still finds its state alive through the shared pointer,
    // and finds done set if a picture was taken.
    graph->stop();
    if (!done)
        return fail("\"" + File + "\" gave no picture in time");
    return picture;
}

} // namespace quorvid::platform::media
