// The component's enumerations that the frame pieces use, with the values
// its properties store.
#pragma once

namespace quorvid::orvex {

// Where a captured frame goes.
enum TFrameCaptureDest : int { fc_TBitmap = 0, fc_BmpFile = 1, fc_JpegFile = 2 };

// How automatic file names are stamped.
enum TAutoFileName : int { fn_Sequential = 0, fn_DateTime = 1 };

enum TTextOverlayAlign : int { tf_Left = 0, tf_Center = 1, tf_Right = 2 };

// The JPEG encoder's trade-off: the accurate integer transform, or the fast one.
enum TJPEGPerformance : int { jpBestQuality = 0, jpBestSpeed = 1 };

// The outline a shape overlay draws.
enum TShapeType : int { stRectangle = 0, stSquare, stRoundRect, stRoundSquare, stEllipse, stCircle };

// The kinds of file BuildAutoFileName and MakeCaptureFileName name.
inline constexpr int kFileKindBmp = 0;
inline constexpr int kFileKindJpeg = 1;
inline constexpr int kFileKindOther = 2;

} // namespace quorvid::orvex
