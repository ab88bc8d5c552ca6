/*
 * Converts the in-memory key tree to and from a store image and back: writeImage serialises the
 * root depth-first behind a header carrying version, generation, payload length and CRC-32, and
 * parseImage checks that header, length and checksum before rebuilding the tree with a
 * bounds-checked Reader. Key and value names are kept as given, with a case-folded copy used for
 * every lookup and duplicate check. All integers are little-endian, and each name or byte blob is
 * prefixed by its 32-bit length.
 */
#include "platform/registry/RegistryFormat.h"

#include <QString>

#include <array>
#include <cstring>

namespace quorvid::platform::registry_detail {

// Round-trips through QString so folding follows Unicode rules rather than ASCII; the result is
// only ever compared against other folded names, never stored as a display name.
std::string foldName(std::string_view name)
{
    const QString text = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    const QByteArray folded = text.toCaseFolded().toUtf8();
    return std::string(folded.constData(), static_cast<std::size_t>(folded.size()));
}

// Linear scan over the folded copies; the argument must already be folded, so "Global" matches
// only after passing foldName("Global").
KeyNode* KeyNode::child(std::string_view f) const
{
    for (const auto& c : children)
        if (c->folded == f)
            return c.get();
    return nullptr;
}

ValueEntry* KeyNode::value(std::string_view f)
{
    for (auto& v : values)
        if (v.folded == f)
            return &v;
    return nullptr;
}

// Empty components are dropped, so "\A\\B\" gives {"A","B"}: segments at 0, 3 and after the final
// backslash are empty and skipped. An empty path gives an empty vector, which callers treat as the
// root.
std::vector<std::string> splitKeyPath(std::string_view path)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('\\', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start)
            parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Byte-wise table CRC-32 in the reflected form; the table is built once on first call, and the
// register starts and ends XORed with all ones.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size)
{
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

namespace {

void putU32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void putU64(std::vector<std::uint8_t>& out, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Length is truncated to 32 bits, matching the u32 prefix that Reader::bytes expects.
void putBytes(std::vector<std::uint8_t>& out, const void* data, std::size_t size)
{
    putU32(out, static_cast<std::uint32_t>(size));
    const auto* p = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), p, p + size);
}

// Record order is name, value count, values (name, kind, data), child count, children; readKey
// must consume fields in exactly this order.
void writeKey(std::vector<std::uint8_t>& out, const KeyNode& key)
{
    putBytes(out, key.name.data(), key.name.size());
    putU32(out, static_cast<std::uint32_t>(key.values.size()));
    for (const auto& v : key.values) {
        putBytes(out, v.name.data(), v.name.size());
        putU32(out, static_cast<std::uint32_t>(v.value.kind));
        putBytes(out, v.value.data.data(), v.value.data.size());
    }
    putU32(out, static_cast<std::uint32_t>(key.children.size()));
    for (const auto& c : key.children)
        writeKey(out, *c);
}

std::uint32_t getU32(const std::uint8_t* p)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    return v;
}

std::uint64_t getU64(const std::uint8_t* p)
{
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return v;
}

// Bounds-checked reader: every length is checked against what is left, so a
// damaged file can never make us allocate or read beyond the image.
class Reader {
public:
    Reader(const std::uint8_t* p, std::size_t n) : p_(p), left_(n) {}
    bool u32(std::uint32_t& v)
    {
        if (left_ < 4)
            return false;
        v = getU32(p_);
        p_ += 4;
        left_ -= 4;
        return true;
    }
    bool bytes(std::string& s)
    {
        std::uint32_t n = 0;
        // The length prefix is consumed first, then compared with what remains, so a corrupt
        // length fails instead of reading past the image.
        if (!u32(n) || n > left_)
            return false;
        s.assign(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        left_ -= n;
        return true;
    }
    bool bytes(std::vector<std::uint8_t>& v)
    {
        std::uint32_t n = 0;
        if (!u32(n) || n > left_)
            return false;
        v.assign(p_, p_ + n);
        p_ += n;
        left_ -= n;
        return true;
    }
    std::size_t left() const { return left_; }

private:
    const std::uint8_t* p_;
    std::size_t left_;
};

bool knownKind(std::uint32_t k)
{
    switch (static_cast<RegistryValueKind>(k)) {
    case RegistryValueKind::None:
    case RegistryValueKind::String:
    case RegistryValueKind::ExpandString:
    case RegistryValueKind::Binary:
    case RegistryValueKind::DWord:
    case RegistryValueKind::QWord:
        return true;
    }
    return false;
}

// The root is read at depth 0; each level adds one, so nesting beyond kMaxDepth is reported as
// damage before the recursion can grow further.
bool readKey(Reader& r, KeyNode& key, int depth, std::string& why)
{
    if (depth > kMaxDepth) {
        why = "keys nested too deeply";
        return false;
    }
    std::uint32_t count = 0;
    if (!r.bytes(key.name) || !r.u32(count)) {
        why = "truncated key record";
        return false;
    }
    key.folded = foldName(key.name);
    for (std::uint32_t i = 0; i < count; ++i) {
        ValueEntry v;
        std::uint32_t kind = 0;
        if (!r.bytes(v.name) || !r.u32(kind) || !r.bytes(v.value.data)) {
            why = "truncated value record";
            return false;
        }
        // Any kind outside the enum fails the whole parse instead of being kept as opaque bytes.
        if (!knownKind(kind)) {
            why = "unknown value kind " + std::to_string(kind);
            return false;
        }
        v.value.kind = static_cast<RegistryValueKind>(kind);
        v.folded = foldName(v.name);
        // Duplicates are judged on folded names, so "Foo" and "FOO" in one key count as damage.
        if (key.value(v.folded)) {
            why = "duplicate value name";
            return false;
        }
        key.values.push_back(std::move(v));
    }
    if (!r.u32(count)) {
        why = "truncated key record";
        return false;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        auto child = std::make_unique<KeyNode>();
        if (!readKey(r, *child, depth + 1, why))
            return false;
        // Checked on children only: the root record's name is not validated.
        if (child->name.empty() || child->name.find('\\') != std::string::npos) {
            why = "invalid key name";
            return false;
        }
        if (key.child(child->folded)) {
            why = "duplicate key name";
            return false;
        }
        key.children.push_back(std::move(child));
    }
    return true;
}

} // namespace

ParseResult parseHeader(const std::uint8_t* data, std::size_t size, Header& header, std::string& why)
{
    // The length check comes before memcmp so a short file never reads past its end.
    if (size < kHeaderSize || std::memcmp(data, kMagic, sizeof kMagic) != 0) {
        why = "not a registry store (bad header)";
        return ParseResult::Damaged;
    }
    header.version = getU32(data + 8);
    header.generation = getU64(data + 16);
    header.length = getU64(data + 24);
    header.crc = getU32(data + 32);
    // A newer version is reported separately so the caller leaves the file in place instead of
    // setting it aside.
    if (header.version > kVersion) {
        why = "written by a newer version (format " + std::to_string(header.version) + ")";
        return ParseResult::NewerVersion;
    }
    if (header.version == 0) {
        why = "bad format version";
        return ParseResult::Damaged;
    }
    return ParseResult::Ok;
}

ParseResult parseImage(const std::vector<std::uint8_t>& image, KeyNode& root, Header& header,
                       std::string& why)
{
    const ParseResult hr = parseHeader(image.data(), image.size(), header, why);
    if (hr != ParseResult::Ok)
        return hr;
    // parseHeader already guaranteed size >= kHeaderSize, so the subtraction cannot wrap; checking
    // the length before the CRC keeps crc32 inside the image.
    if (header.length != image.size() - kHeaderSize) {
        why = "length mismatch (truncated or extended file)";
        return ParseResult::Damaged;
    }
    const std::uint8_t* payload = image.data() + kHeaderSize;
    if (crc32(payload, header.length) != header.crc) {
        why = "checksum mismatch";
        return ParseResult::Damaged;
    }
    Reader r(payload, header.length);
    // Parsing into a local tree leaves `root` untouched on any failure.
    KeyNode parsed;
    if (!readKey(r, parsed, 0, why))
        return ParseResult::Damaged;
    if (r.left() != 0) {
        why = "trailing bytes after the tree";
        return ParseResult::Damaged;
    }
    root = std::move(parsed);
    return ParseResult::Ok;
}

std::vector<std::uint8_t> writeImage(const KeyNode& root, std::uint64_t generation)
{
    // The payload is built first because its size and checksum must go into the header.
    std::vector<std::uint8_t> payload;
    writeKey(payload, root);
    std::vector<std::uint8_t> out(kMagic, kMagic + sizeof kMagic);
    putU32(out, kVersion);
    // A zero word fills the four bytes between the version and the generation, placing the
    // generation at offset 16 where parseHeader reads it.
    putU32(out, 0);
    putU64(out, generation);
    putU64(out, payload.size());
    putU32(out, crc32(payload.data(), payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

} // namespace quorvid::platform::registry_detail
