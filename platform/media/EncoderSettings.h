#pragma once
// Quality, bit rate and key-frame interval of a video encoder, mapped onto
// the properties each GStreamer encoder has for them. The compressor dialog
// and the component's compression settings speak in these three values; the
// table knows which property of which encoder carries each, how its scale
// runs and which rate-control mode it needs. A property the encoder does not
// have is a capability it lacks.

#include <string>

#include "platform/media/PropertySheet.h"

namespace quorvid::platform::media {

struct EncoderValues {
    int quality = -1;         // 0..10000 (best), -1: leave the encoder's own
    int bitRate = 0;          // bits per second, 0: leave (a quality then counts)
    int keyFrameInterval = 0; // frames, 0: leave
};

struct EncoderCapabilities {
    bool quality = false;
    bool bitRate = false;
    bool keyFrames = false;
    bool any() const { return quality || bitRate || keyFrames; }
};

// What the encoder behind Sheet can take.
EncoderCapabilities encoderCapabilities(const PropertySheet& Sheet);

// Puts the values the encoder can take onto Sheet; a bit rate selects the
// encoder's bit-rate mode, a quality (when no bit rate is given) its
// constant-quality mode, as the codec dialog means them. Returns what was
// applied.
EncoderCapabilities applyEncoderValues(PropertySheet& Sheet, const EncoderValues& Values);

// The values Sheet holds, as far as the encoder has them (others as "leave";
// a quality only while the encoder is in its quality mode, a bit rate only in
// its bit-rate mode).
EncoderValues readEncoderValues(const PropertySheet& Sheet);

} // namespace quorvid::platform::media
