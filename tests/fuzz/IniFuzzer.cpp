// The profile-file reader (Capture.ini, language files) on any bytes.

#include "platform/ini/IniFile.h"
#include "tests/fuzz/FuzzSupport.h"

using quorvid::platform::IniFile;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes = quorvid::fuzz::bytesOf(data, size);
    const IniFile ini = IniFile::parse(bytes);
    // Every line is kept: the document writes back exactly what it read.
    FUZZ_CHECK(ini.serialize() == bytes);

    for (const std::string& section : ini.sections()) {
        FUZZ_CHECK(ini.sectionExists(section));
        // The one-pass listing agrees with single reads.
        const auto values = ini.values(section);
        const auto keys = ini.keys(section);
        FUZZ_CHECK(values.size() == keys.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            FUZZ_CHECK(values[i].first == keys[i]);
            FUZZ_CHECK(ini.value(section, keys[i]) == values[i].second);
        }
        for (const std::string& key : ini.keys(section)) {
            FUZZ_CHECK(ini.valueExists(section, key));
            (void)ini.readInteger(section, key, 0);
            (void)ini.readInt64(section, key, 0);
            (void)ini.readBool(section, key, false);
            (void)ini.readFloat(section, key, 0.0);
        }
    }

    // A write lands where a read finds it, also after the round trip through bytes.
    IniFile edited = ini;
    if (edited.writeString("Fuzz", "Key", "value")) {
        FUZZ_CHECK(edited.value("Fuzz", "Key") == "value");
        FUZZ_CHECK(IniFile::parse(edited.serialize()).value("Fuzz", "Key") == "value");
    }
    return 0;
}
