#pragma once
// The real pieces a recording of the library is made of: the X11 screen grab,
// the codec table's sequence compressor, our own AVI writer (platform/avi),
// ALSA sound through the recorder's wave-in, and the AVI file service route.
// No user interface here: that is the host's (travisk/QtHostUi.h).

#include "travisk/CapturePipeline.h"

#include "platform/audio/WaveIn.h"

#include <functional>
#include <memory>

namespace quorvid::travisk {

RecorderParts realRecorderParts();

// Where the wave-in sound of a recording comes from: the capture device, or
// a source of the caller's for the format asked for.
using PcmSourceOpener =
    std::function<std::unique_ptr<platform::PcmSource>(const platform::WaveFormat& format)>;

// The sound of a recording over the recorder's wave-in (travisk/WaveIn.h): it
// records exactly the format, block size and drain rule it is given. Without
// an opener it records from the capture device.
std::unique_ptr<SoundCapture> makeWaveInSound(PcmSourceOpener openSource = {});

} // namespace quorvid::travisk
