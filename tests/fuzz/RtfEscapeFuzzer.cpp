// The RTF escaper of the capture component's process log, on any message text.

#include "orvex/log/ProcessLog.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string out = quorvid::orvex::RtfEscape(quorvid::fuzz::bytesOf(data, size));
    // Printable ASCII only, and no group brace or backslash that is not part of
    // an escape: the message can never change the document around it.
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char c = out[i];
        FUZZ_CHECK(c >= 0x20 && c <= 0x7E);
        if (c == '\\') {
            FUZZ_CHECK(i + 1 < out.size());
            ++i; // the escaped character, or the first letter of a control word
            continue;
        }
        FUZZ_CHECK(c != '{' && c != '}');
    }
    return 0;
}
