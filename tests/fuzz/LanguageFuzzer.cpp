// The language loader on any language file.

#include "platform/base/Text.h"
#include "settings/ResStr.h"
#include "tests/fuzz/FuzzSupport.h"

#include <vector>

namespace qs = quorvid::settings;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static quorvid::fuzz::MemoryFile file;
    if (!file.assign(quorvid::fuzz::bytesOf(data, size)))
        return 0;
    qs::LanguageTable table;
    std::vector<std::string> rejected;
    FUZZ_CHECK(qs::LoadLanguageInto(table, file.path(), &rejected));
    for (const std::string& name : rejected)
        FUZZ_CHECK(qs::langKeyFromName(name).has_value());
    for (std::size_t i = 0; i < qs::kLangKeyCount; ++i) {
        const auto key = static_cast<qs::LangKey>(i);
        const std::string& text = table.text(key);
        // Texts that are not UTF-8 are refused, and every "#13" is decoded.
        FUZZ_CHECK(qs::IsValidUtf8(text));
        FUZZ_CHECK(text.find("#13") == std::string::npos);
        FUZZ_CHECK(qs::ToDisplayText(text).find('\r') == std::string::npos);
        // Placeholders of a loaded text never reach a formatter.
        if (text.find('%') == std::string::npos)
            continue;
        (void)qs::FormatText(table, key, {"text"});
        (void)qs::FormatText(table, key, {7});
        (void)qs::FormatText(table, key, {"text", 7});
    }
    return 0;
}
