/*
 * Encodes frames to JPEG bytes through libjpeg and decodes JPEG bytes back into top-down BGR24
 * frames. An encode checks the frame and builds one row pointer per line: BGR24 and BGRA32 rows
 * are used in place, other formats are converted first. It then runs compress, which writes into a
 * per-thread malloc'd buffer that grows as needed; encodeJpeg copies those bytes out, and
 * writeJpegFile writes them. A decode first reads the header to learn the scaled size and colour
 * space, refuses oversized pictures before allocating, then reads the pixels. Each libjpeg phase
 * sets its own setjmp, so a fatal error jumps back only into the phase that raised it.
 */
#include "platform/jpeg/Jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

namespace quorvid::platform {

namespace {

// Stores the text only when the caller asked for it, and returns false so callers can write
// "return fail(...)".
bool fail(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
    return false;
}

// libjpeg reports fatal errors through error_exit, which must not return:
// this one keeps the text and jumps back to the phase that started the call.
// Warnings are kept instead of printed.
struct ErrorManager {
    // Must stay the first member: the callbacks cast cinfo->err, which points here, back to the
    // whole ErrorManager.
    jpeg_error_mgr pub;
    // Re-armed by setjmp at the start of every libjpeg phase, because a jump buffer is useless
    // once the function that set it has returned.
    std::jmp_buf jump;
    // Zeroed in initErrorManager, so it reads as an empty string unless error_exit has filled it.
    char message[JMSG_LENGTH_MAX];
    // Each warning overwrites the last, so only the latest one is kept.
    char warning[JMSG_LENGTH_MAX];
};

extern "C" void jpegErrorExit(j_common_ptr cinfo)
{
    auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, manager->message);
    // The value 1 makes the phase's setjmp return nonzero, so that phase returns false.
    std::longjmp(manager->jump, 1);
}

extern "C" void jpegOutputMessage(j_common_ptr cinfo)
{
    auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, manager->warning);
}

void initErrorManager(ErrorManager& manager)
{
    // jpeg_std_error resets every method in pub, so the two overrides must come after it.
    std::memset(&manager, 0, sizeof manager);
    jpeg_std_error(&manager.pub);
    manager.pub.error_exit = jpegErrorExit;
    manager.pub.output_message = jpegOutputMessage;
}

// The encoder's output: one malloc'd buffer per thread, grown by doubling and
// kept between frames, so a stream of captures costs no allocation (and no
// fresh pages) per frame. Plain C memory, because it grows inside libjpeg's
// callbacks, where no C++ exception may pass.
struct OutputBuffer {
    unsigned char* data = nullptr;
    std::size_t capacity = 0;
    ~OutputBuffer() { std::free(data); }
};

OutputBuffer& threadOutputBuffer()
{
    // Each thread has its own buffer, freed when the thread exits. Its bytes stay valid only until
    // the same thread's next encode or trim.
    thread_local OutputBuffer buffer;
    return buffer;
}

// A rare huge picture does not keep its buffer for the life of the thread.
void trimThreadOutputBuffer()
{
    // 32 << 20 is 33,554,432 bytes (32 MiB). A buffer at or below this size is kept for the next
    // frame; a larger one is freed.
    constexpr std::size_t kKeptCapacity = std::size_t{32} << 20;
    OutputBuffer& buffer = threadOutputBuffer();
    if (buffer.capacity > kKeptCapacity) {
        std::free(buffer.data);
        buffer.data = nullptr;
        buffer.capacity = 0;
    }
}

// pub comes first so cinfo->dest can be cast back to MemoryDestination. used is filled by
// destinationTerm.
struct MemoryDestination {
    jpeg_destination_mgr pub;
    OutputBuffer* buffer;
    std::size_t used;
};

extern "C" void destinationInit(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
    // libjpeg writes a byte before it looks at the room left, so the buffer
    // must never start empty.
    if (dest->buffer->capacity == 0) {
        // The first buffer is 64 KiB; destinationGrow doubles it from there.
        auto* data = static_cast<unsigned char*>(std::malloc(65536));
        // ERREXIT ends in jpegErrorExit's longjmp, so control never falls through with data null.
        if (data == nullptr)
            ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
        dest->buffer->data = data;
        dest->buffer->capacity = 65536;
    }
    // Every encode writes from the start of the buffer, over the previous frame's bytes.
    dest->pub.next_output_byte = dest->buffer->data;
    dest->pub.free_in_buffer = dest->buffer->capacity;
}

extern "C" boolean destinationGrow(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
    OutputBuffer& buffer = *dest->buffer;
    // libjpeg calls this only when the buffer is full.
    const std::size_t used = buffer.capacity;
    const std::size_t grown = buffer.capacity * 2;
    // If realloc fails, the old block is untouched and still owned by buffer, so the error path
    // leaks nothing.
    auto* data = static_cast<unsigned char*>(std::realloc(buffer.data, grown));
    if (data == nullptr)
        ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    buffer.data = data;
    buffer.capacity = grown;
    dest->pub.next_output_byte = data + used;
    dest->pub.free_in_buffer = grown - used;
    return TRUE;
}

extern "C" void destinationTerm(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
    // Example: capacity 131072 with 1000 bytes free means 130072 bytes of JPEG.
    dest->used = dest->buffer->capacity - dest->pub.free_in_buffer;
}

// Holds only trivially destructible data, so compress can be left by longjmp.
struct EncodeJob {
    JSAMPROW* rows;
    int width;
    int height;
    int components;
    J_COLOR_SPACE colorSpace;
    JpegEncodeOptions options;
};

// The libjpeg part of an encode. Only plain C data lives in this frame, so the
// jump back from error_exit skips no destructor.
bool compress(jpeg_compress_struct& cinfo, ErrorManager& errors, MemoryDestination& dest,
              const EncodeJob& job)
{
    // setjmp returns 0 on the first pass and nonzero after an error. The caller destroys cinfo on
    // either path.
    if (setjmp(errors.jump))
        return false;
    jpeg_create_compress(&cinfo);
    // Set after jpeg_create_compress, which clears the struct apart from its error manager.
    cinfo.dest = &dest.pub;
    cinfo.image_width = static_cast<JDIMENSION>(job.width);
    cinfo.image_height = static_cast<JDIMENSION>(job.height);
    cinfo.input_components = job.components;
    cinfo.in_color_space = job.colorSpace;
    // jpeg_set_defaults depends on in_color_space, and it resets quality and DCT settings, so it
    // must come after the colour space and before the options.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, job.options.quality, TRUE);
    cinfo.dct_method = job.options.dct == JpegDct::Fast ? JDCT_IFAST : JDCT_ISLOW;
    if (job.options.progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    // jpeg_write_scanlines may take fewer rows than offered, so the loop resumes from
    // next_scanline.
    while (cinfo.next_scanline < cinfo.image_height)
        jpeg_write_scanlines(&cinfo, job.rows + cinfo.next_scanline,
                             cinfo.image_height - cinfo.next_scanline);
    // This ends in destinationTerm, which records dest.used.
    jpeg_finish_compress(&cinfo);
    return true;
}

// RGB565, RGB555 and 8-bit frames as top-down BGR24 rows.
void convertToBgr24(const Frame& frame, std::vector<std::uint8_t>& out, std::size_t stride)
{
    // Filled only for Indexed8 frames, each entry holding the three output bytes B, G, R for that
    // index.
    std::uint8_t lut[256 * 3];
    if (frame.format() == PixelFormat::Indexed8) {
        const auto& table = frame.colorTable();
        for (int i = 0; i < 256; ++i) {
            const std::size_t index = static_cast<std::size_t>(i);
            // Indices past the table read as their own value, as Frame::pixelRgb does.
            const ColorQuad q = index < table.size() ? table[index] : ColorQuad{std::uint8_t(i), 0, 0, 0};
            lut[3 * i] = q.blue;
            lut[3 * i + 1] = q.green;
            lut[3 * i + 2] = q.red;
        }
    }
    for (int y = 0; y < frame.height(); ++y) {
        const std::uint8_t* src = frame.scanLine(y);
        std::uint8_t* dst = out.data() + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < frame.width(); ++x, dst += 3) {
            if (frame.format() == PixelFormat::Indexed8) {
                // An 8-bit pixel is its palette entry, copied as three bytes.
                std::memcpy(dst, lut + 3 * src[x], 3);
                continue;
            }
            // Each 16-bit pixel is stored low byte first.
            const std::uint32_t v = std::uint32_t{src[2 * x]} | (std::uint32_t{src[2 * x + 1]} << 8);
            std::uint32_t r, g, b;
            if (frame.format() == PixelFormat::RGB565) {
                r = (v >> 11) & 0x1F;
                g = (v >> 5) & 0x3F;
                b = v & 0x1F;
                // Widens 6 bits to 8 by repeating the top bits: 63 becomes 252 | 3 = 255, and 0
                // stays 0.
                g = (g << 2) | (g >> 4);
            } else {
                // Any format that is not Indexed8 or RGB565 is read here as 5-5-5, with the top
                // bit ignored.
                r = (v >> 10) & 0x1F;
                g = (v >> 5) & 0x1F;
                b = v & 0x1F;
                // Widens 5 bits to 8: 31 becomes 248 | 7 = 255.
                g = (g << 3) | (g >> 2);
            }
            // Output byte order is B, G, R, matching JCS_EXT_BGR.
            dst[0] = static_cast<std::uint8_t>((b << 3) | (b >> 2));
            dst[1] = static_cast<std::uint8_t>(g);
            dst[2] = static_cast<std::uint8_t>((r << 3) | (r >> 2));
        }
    }
}

// Encodes into the thread's output buffer; size receives the byte count.
bool encodeToThreadBuffer(const Frame& frame, const JpegEncodeOptions& options, std::size_t& size,
                          std::string* error)
{
    if (frame.isNull())
        return fail(error, "no picture to encode");
    // Checked before any allocation, because libjpeg would reject these sizes only after the rows
    // were built.
    if (frame.width() > JPEG_MAX_DIMENSION || frame.height() > JPEG_MAX_DIMENSION)
        return fail(error, "the picture is too large for JPEG (" + std::to_string(frame.width()) + "x" +
                               std::to_string(frame.height()) + ")");

    EncodeJob job{};
    job.width = frame.width();
    job.height = frame.height();
    job.options = options;
    // Example: a quality of 0 becomes 1, and 150 becomes 100.
    job.options.quality = std::clamp(options.quality, 1, 100);

    std::vector<std::uint8_t> converted;
    std::vector<JSAMPROW> rows(static_cast<std::size_t>(frame.height()));
    // All C++ allocation happens here, before libjpeg runs: an exception must not cross libjpeg,
    // and a longjmp must not skip destructors.
    try {
        switch (frame.format()) {
        case PixelFormat::BGR24:
        case PixelFormat::BGRA32:
            // BGRA32 is fed as BGRX, so the alpha byte is skipped.
            job.components = frame.format() == PixelFormat::BGR24 ? 3 : 4;
            job.colorSpace = frame.format() == PixelFormat::BGR24 ? JCS_EXT_BGR : JCS_EXT_BGRX;
            // libjpeg only reads the rows; it takes them as non-const pointers.
            for (int y = 0; y < frame.height(); ++y)
                rows[static_cast<std::size_t>(y)] = const_cast<JSAMPROW>(frame.scanLine(y));
            // Row pointers come from scanLine, so JPEG row y is always frame.scanLine(y), whatever
            // the frame's row order in memory.
            break;
        default: {
            // Unpadded rows: a 640-pixel-wide frame gives a stride of 1920 bytes.
            const std::size_t stride = static_cast<std::size_t>(frame.width()) * 3;
            converted.resize(stride * static_cast<std::size_t>(frame.height()));
            convertToBgr24(frame, converted, stride);
            job.components = 3;
            job.colorSpace = JCS_EXT_BGR;
            for (int y = 0; y < frame.height(); ++y)
                rows[static_cast<std::size_t>(y)] = converted.data() + static_cast<std::size_t>(y) * stride;
            break;
        }
        }
    } catch (...) {
        return fail(error, "out of memory for the JPEG encoder");
    }
    // rows and converted belong to this function, so they outlive compress.
    job.rows = rows.data();

    ErrorManager errors;
    initErrorManager(errors);
    jpeg_compress_struct cinfo;
    // Zeroed first; jpeg_create_compress keeps the err pointer set on the next line.
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = &errors.pub;
    MemoryDestination dest{};
    dest.pub.init_destination = destinationInit;
    dest.pub.empty_output_buffer = destinationGrow;
    dest.pub.term_destination = destinationTerm;
    // The destination grows this thread's buffer in place, so its capacity carries over to later
    // encodes.
    dest.buffer = &threadOutputBuffer();

    const bool ok = compress(cinfo, errors, dest, job);
    // Runs whether compress succeeded or jumped out.
    jpeg_destroy_compress(&cinfo);
    if (!ok)
        return fail(error, std::string("JPEG encoding failed: ") + errors.message);
    // The bytes are in threadOutputBuffer(); size is meaningful only on success.
    size = dest.used;
    return true;
}

// scaleDenominator goes in; readHeader fills cmyk, width and height.
struct DecodeJob {
    const std::uint8_t* data;
    std::size_t size;
    int scaleDenominator;
    bool cmyk;
    unsigned width;
    unsigned height;
};

bool readHeader(jpeg_decompress_struct& cinfo, ErrorManager& errors, DecodeJob& job)
{
    if (setjmp(errors.jump))
        return false;
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, job.data, static_cast<unsigned long>(job.size));
    jpeg_read_header(&cinfo, TRUE);
    // CMYK and YCCK pictures are both decoded as CMYK and converted to BGR after reading.
    job.cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    // Any other colour space, grey included, is asked of libjpeg as BGR directly.
    cinfo.out_color_space = job.cmyk ? JCS_CMYK : JCS_EXT_BGR;
    cinfo.scale_num = 1;
    cinfo.scale_denom = static_cast<unsigned>(job.scaleDenominator);
    // Computes the scaled size without starting decompression. Example: 4000x3000 at denominator 4
    // gives 1000x750.
    jpeg_calc_output_dimensions(&cinfo);
    job.width = cinfo.output_width;
    job.height = cinfo.output_height;
    return true;
}

bool readPixels(jpeg_decompress_struct& cinfo, ErrorManager& errors, JSAMPROW* rows)
{
    // A fresh setjmp, because readHeader's jump buffer expired when that function returned.
    if (setjmp(errors.jump))
        return false;
    jpeg_start_decompress(&cinfo);
    // jpeg_read_scanlines may return fewer rows than asked, so the loop resumes from
    // output_scanline.
    while (cinfo.output_scanline < cinfo.output_height)
        jpeg_read_scanlines(&cinfo, rows + cinfo.output_scanline,
                            cinfo.output_height - cinfo.output_scanline);
    jpeg_finish_decompress(&cinfo);
    return true;
}

} // namespace

bool encodeJpeg(const Frame& frame, const JpegEncodeOptions& options, std::vector<std::uint8_t>& out,
                std::string* error)
{
    std::size_t size = 0;
    if (!encodeToThreadBuffer(frame, options, size, error))
        return false;
    bool copied = true;
    try {
        const OutputBuffer& buffer = threadOutputBuffer();
        // The copy can throw, so it happens outside libjpeg.
        out.assign(buffer.data, buffer.data + size);
    } catch (...) {
        copied = fail(error, "out of memory for the JPEG bytes");
    }
    // Runs after the copy, because it may free the bytes being copied, and runs whether or not the
    // copy succeeded.
    trimThreadOutputBuffer();
    return copied;
}

bool writeJpegFile(const Frame& frame, const std::filesystem::path& path, const JpegEncodeOptions& options,
                   ExistingFile existing, std::string* error)
{
    std::size_t size = 0;
    if (!encodeToThreadBuffer(frame, options, size, error))
        return false;
    // Writes straight from the thread buffer, without an intermediate copy.
    const bool written = writeFileAtomically(path, threadOutputBuffer().data, size, existing, error);
    trimThreadOutputBuffer();
    return written;
}

bool decodeJpeg(const std::uint8_t* data, std::size_t size, Frame& out, std::string* error,
                const JpegDecodeOptions& options)
{
    // Cleared first, so every failure leaves out null.
    out = Frame();
    if (data == nullptr || size < 4)
        return fail(error, "not a JPEG picture: too short");
    DecodeJob job{};
    job.data = data;
    job.size = size;
    job.scaleDenominator = options.scaleDenominator;
    // Example: a denominator of 3 decodes at full size.
    if (job.scaleDenominator != 2 && job.scaleDenominator != 4 && job.scaleDenominator != 8)
        job.scaleDenominator = 1;

    ErrorManager errors;
    initErrorManager(errors);
    jpeg_decompress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = &errors.pub;
    // Destroys cinfo on every return from here on, including a failed readHeader.
    struct Destroy {
        jpeg_decompress_struct* cinfo;
        ~Destroy() { jpeg_destroy_decompress(cinfo); }
    } destroy{&cinfo};

    if (!readHeader(cinfo, errors, job))
        return fail(error, std::string("not a readable JPEG picture: ") + errors.message);
    // Computed in 64 bits, so 65535x65535 cannot overflow. With the default limit of 1 << 26,
    // 8192x8192 passes and 8193x8192 is refused.
    if (job.width == 0 || job.height == 0 ||
        std::int64_t{job.width} * std::int64_t{job.height} > options.maxPixels)
        return fail(error, "the JPEG picture is too large (" + std::to_string(job.width) + "x" +
                               std::to_string(job.height) + ")");

    Frame frame =
        Frame::allocate(static_cast<int>(job.width), static_cast<int>(job.height), PixelFormat::BGR24, false);
    if (frame.isNull())
        return fail(error, "out of memory for the JPEG picture");
    std::vector<std::uint8_t> cmyk;
    std::vector<JSAMPROW> rows(job.height);
    try {
        if (job.cmyk)
            cmyk.resize(std::size_t{job.width} * 4 * job.height);
    } catch (...) {
        return fail(error, "out of memory for the JPEG picture");
    }
    // Non-CMYK rows point straight into the frame, so libjpeg writes the final pixels with no
    // copy.
    for (unsigned y = 0; y < job.height; ++y)
        rows[y] =
            job.cmyk ? cmyk.data() + std::size_t{y} * job.width * 4 : frame.scanLine(static_cast<int>(y));
    if (!readPixels(cinfo, errors, rows.data()))
        return fail(error, std::string("JPEG decoding failed: ") + errors.message);

    if (job.cmyk) {
        // Stored inverted, as Adobe writes CMYK JPEGs; multiplying by K gives RGB.
        for (unsigned y = 0; y < job.height; ++y) {
            const std::uint8_t* src = rows[y];
            std::uint8_t* dst = frame.scanLine(static_cast<int>(y));
            for (unsigned x = 0; x < job.width; ++x, src += 4, dst += 3) {
                // Example: a red-channel byte src[0] of 200 with K 128 gives 200 * 128 / 255 =
                // 100.
                const unsigned k = src[3];
                dst[0] = static_cast<std::uint8_t>(src[2] * k / 255);
                dst[1] = static_cast<std::uint8_t>(src[1] * k / 255);
                dst[2] = static_cast<std::uint8_t>(src[0] * k / 255);
            }
        }
    }
    // Only a fully decoded frame reaches out.
    out = std::move(frame);
    return true;
}

bool readJpegFile(const std::filesystem::path& path, Frame& out, std::string* error,
                  const JpegDecodeOptions& options)
{
    out = Frame();
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return fail(error, "cannot open " + path.string());
    in.seekg(0, std::ios::end);
    const std::streamoff length = in.tellg();
    // Far above any picture this program writes or shows.
    constexpr std::streamoff kMaxFile = std::streamoff{1} << 28;
    // tellg gives -1 when the position cannot be read.
    if (length < 0 || length > kMaxFile)
        return fail(error, "cannot read " + path.string() + ": not a plausible JPEG file size");
    in.seekg(0);
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(static_cast<std::size_t>(length));
    } catch (...) {
        return fail(error, "out of memory for " + path.string());
    }
    if (!in.read(reinterpret_cast<char*>(bytes.data()), length))
        return fail(error, "cannot read " + path.string());
    if (!decodeJpeg(bytes.data(), bytes.size(), out, error, options)) {
        if (error)
            *error = path.string() + ": " + *error;
        return false;
    }
    return true;
}

} // namespace quorvid::platform
