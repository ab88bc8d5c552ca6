// The AVI reading behind the read-back of a saved file, on any bytes.

#include "platform/avifile/AviFile.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" {
#include <libavutil/log.h>
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    av_log_set_level(AV_LOG_QUIET); // broken inputs are the point; their complaints are noise
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<quorvid::platform::AviProbeStream> streams;
    std::string error;
    if (!quorvid::platform::aviProbeBuffer(data, size, &streams, &error)) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    for (const auto& s : streams) {
        FUZZ_CHECK(s.packets >= 0 && s.keyPackets >= 0 && s.keyPackets <= s.packets);
        FUZZ_CHECK(s.bytes >= 0);
    }
    return 0;
}
