// The registry store's reader. The input is the payload of a store file; the
// header (length and checksum) is made to fit it, so every input reaches the
// parser instead of stopping at the checksum. An input that starts with the
// store's magic is taken as a whole file, header included.

#include "platform/registry/RegistryFormat.h"
#include "tests/fuzz/FuzzSupport.h"

#include <algorithm>
#include <cstring>

using namespace quorvid::platform::registry_detail;

namespace {

void putLittleEndian(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> image;
    if (size >= sizeof kMagic && std::memcmp(data, kMagic, sizeof kMagic) == 0) {
        image.assign(data, data + size);
    } else {
        image.assign(kMagic, kMagic + sizeof kMagic);
        putLittleEndian(image, kVersion, 4);
        putLittleEndian(image, 0, 4);      // flags
        putLittleEndian(image, 0x1234, 8); // generation
        putLittleEndian(image, size, 8);   // payload length
        putLittleEndian(image, crc32(data, size), 4);
        image.insert(image.end(), data, data + size);
    }
    KeyNode root;
    Header header;
    std::string why;
    const ParseResult result = parseImage(image, root, header, why);
    if (result != ParseResult::Ok) {
        FUZZ_CHECK(!why.empty());
        return 0;
    }
    // A tree the reader accepts is written back byte for byte: the format has
    // one spelling for each tree. (Header flags are not kept, so only the
    // payloads are compared.)
    const std::vector<std::uint8_t> written = writeImage(root, header.generation);
    FUZZ_CHECK(written.size() == image.size());
    FUZZ_CHECK(std::equal(written.begin() + kHeaderSize, written.end(), image.begin() + kHeaderSize));
    return 0;
}
