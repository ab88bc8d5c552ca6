#pragma once
// In-memory tree of the registry store and its on-disk form (internal).
//
// File layout, all integers little-endian:
//   magic    8 bytes  "QVREG\r\n\x1a" (a text-mode copy or a truncated header shows at once)
//   version  u32      1
//   flags    u32      0
//   generation u64    changes with every write; lets readers skip re-parsing
//   length   u64      payload bytes that follow the header
//   crc32    u32      of the payload (IEEE, as zlib computes it)
//   payload: one key record (the root, with an empty name):
//     name (u32 length + bytes), value count u32,
//       each value: name (u32 length + bytes), kind u32, data (u32 length + bytes)
//     subkey count u32, each subkey record in turn.

#include "platform/registry/Registry.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvid::platform::registry_detail {

inline constexpr char kMagic[8] = {'Q', 'V', 'R', 'E', 'G', '\r', '\n', '\x1a'};
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::size_t kHeaderSize = 8 + 4 + 4 + 8 + 8 + 4;
inline constexpr int kMaxDepth = 256;

// The form names are compared in: Unicode case folding of the UTF-8 text.
std::string foldName(std::string_view name);

struct ValueEntry {
    std::string name;
    std::string folded;
    RegistryValue value;
};

struct KeyNode {
    std::string name;
    std::string folded;
    std::vector<ValueEntry> values;                 // in creation order
    std::vector<std::unique_ptr<KeyNode>> children; // in creation order

    KeyNode* child(std::string_view folded) const;
    ValueEntry* value(std::string_view folded);
};

// "\A\\B\" -> {"A", "B"}.
std::vector<std::string> splitKeyPath(std::string_view path);

struct Header {
    std::uint32_t version = 0;
    std::uint64_t generation = 0;
    std::uint64_t length = 0;
    std::uint32_t crc = 0;
};

enum class ParseResult { Ok, Damaged, NewerVersion };

std::uint32_t crc32(const std::uint8_t* data, std::size_t size);

// Reads the header from the first kHeaderSize bytes.
ParseResult parseHeader(const std::uint8_t* data, std::size_t size, Header& header, std::string& why);
// Parses a whole file image into root.
ParseResult parseImage(const std::vector<std::uint8_t>& image, KeyNode& root, Header& header,
                       std::string& why);
std::vector<std::uint8_t> writeImage(const KeyNode& root, std::uint64_t generation);

} // namespace quorvid::platform::registry_detail
