#pragma once
// One grab of the capture rectangle as a packed device-independent bitmap:
// the 40-byte BITMAPINFOHEADER (platform/format/Dib.h), the colour table
// (8-bit screens only) and the pixel rows bottom-up, each padded to 4 bytes,
// in one malloc() block. This is what ScreenToBmp returns; the recorder itself
// grabs Frames with platform::ScreenGrabber and packs nothing.
//
// Screens of depth 24 or 32 give 32-bit bitmaps, depth 16 gives 16-bit
// bitmaps and depth 8 gives 8-bit bitmaps with 256 colour-table entries.

#include "platform/format/Dib.h"
#include "platform/frame/Frame.h"
#include "platform/x11/ScreenGrabber.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvid::travisk {

// Packs a grabbed frame into a new packed bitmap (malloc; the caller frees it)
// of the frame's bit count, rows bottom-up whatever the frame's order. A
// 16-bit bitmap without masks is 5-5-5 by definition, so RGB565 frames are
// narrowed to X1R5G5B5; 8-bit frames bring their colour table (256 entries).
// nullptr for an empty frame or when memory is short.
void* BitmapToDib(const platform::Frame& frame);

// Grabs rect on the calling thread's own X connection ($DISPLAY), with the
// arrow cursor when drawCursor is set; parts off the screen are black. Null
// frame (and *error) for a width or height <= 0 or when the screen cannot be
// grabbed.
platform::Frame grabScreenRect(const platform::ScreenRect& rect, bool drawCursor,
                               std::string* error = nullptr);

// ScreenToBmp's work: the capture rectangle (uCapLeft, uCapTop, uCapWhith,
// uCapHight) with the cursor when m_bCaputerCur is set, packed. nullptr when
// the rectangle is empty or negative, or the grab fails.
void* screenToBmp();

} // namespace quorvid::travisk
