#pragma once
// A per-user, file-backed registry: a tree of keys holding typed values.
//
// Key paths are backslash separated ("\Software\TOrvex\Global"); empty
// components are ignored, so leading/trailing/doubled backslashes do not
// matter. Key and value names match case-insensitively (Unicode case folding)
// but are stored and enumerated exactly as first created, trailing blanks
// included ("CameraControlValues " and "CameraControlValues" are different
// values). The empty value name is the key's default value.
//
// Every operation is safe to call from several threads and several processes
// at once: a mutex serialises threads, an flock on "<file>.lock" serialises
// processes, the file is re-read whenever another writer changed it, and
// every change is written to a temporary file, fsync'ed and renamed over the
// store, so a crash leaves either the old or the new tree, never a mix.
//
// A store file that does not parse (bad magic, checksum or structure) is
// renamed to "<file>.damaged-<UTC timestamp>" and the store starts empty; the
// damage is reported by open()/takeDamageReport() and the damage handler,
// never silently. A file we cannot read for other reasons (permissions, a
// folder in its place, a newer format) is left alone and every call fails
// with an error until the cause is gone.
//
// No exceptions leave this module.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvid::platform {

// The numbers are the registry value types callers know (string 1, binary 3,
// 32-bit 4, 64-bit 11), so stored kinds read naturally.
enum class RegistryValueKind : std::uint32_t {
    None = 0,         // unclassified
    String = 1,       // UTF-8 text, no terminating NUL stored
    ExpandString = 2, // text meant to have variables expanded by the reader
    Binary = 3,       // raw bytes
    DWord = 4,        // 32-bit, stored little-endian
    QWord = 11,       // 64-bit, stored little-endian
};

enum class RegistryError {
    None = 0,
    NotFound,    // key or value missing
    WrongKind,   // value exists with another kind or size
    BadName,     // empty path where a key is needed
    Io,          // the file or its lock could not be read/written
    Damaged,     // the store file was damaged and has been set aside
    Unsupported, // the store file was written by a newer format version
};

struct RegistryStatus {
    RegistryError error = RegistryError::None;
    std::string message; // for logs and dialogs; empty when ok

    bool ok() const { return error == RegistryError::None; }
    explicit operator bool() const { return ok(); }
};

struct RegistryValue {
    RegistryValueKind kind = RegistryValueKind::None;
    std::vector<std::uint8_t> data;

    static RegistryValue string(std::string_view text, bool expand = false);
    static RegistryValue dword(std::uint32_t v);
    static RegistryValue qword(std::uint64_t v);
    static RegistryValue binary(const void* bytes, std::size_t size);
    static RegistryValue binary(const std::vector<std::uint8_t>& bytes);

    // Typed views; nullopt when the kind (or size for the integers) does not fit.
    // asString accepts String and ExpandString and stops at the first NUL.
    std::optional<std::string> asString() const;
    std::optional<std::uint32_t> asDWord() const;
    std::optional<std::uint64_t> asQWord() const;

    bool operator==(const RegistryValue&) const = default;
};

// The store itself. Cheap to create; the file is read on first use.
class RegistryStore {
public:
    // $QUORVID_HOME/registry.dat, else $XDG_CONFIG_HOME/Quorvid/registry.dat,
    // else ~/.config/Quorvid/registry.dat.
    static std::filesystem::path defaultFile();

    explicit RegistryStore(std::filesystem::path file = defaultFile());
    ~RegistryStore();
    RegistryStore(const RegistryStore&) = delete;
    RegistryStore& operator=(const RegistryStore&) = delete;

    const std::filesystem::path& file() const { return file_; }

    // Reads the file now (creating nothing). Ok also when the file does not
    // exist yet. Damaged when it had to be set aside (the message names the
    // new name of the damaged file); the store is then usable and empty.
    RegistryStatus open();

    // Called (outside the store's lock) whenever a damaged file was set aside.
    void setDamageHandler(std::function<void(const std::string& message)> handler);
    // The last damage report not yet taken; empty optional when none.
    std::optional<std::string> takeDamageReport();

    bool keyExists(std::string_view key);
    // With every missing parent. Keys are at most 256 levels deep (BadName beyond).
    RegistryStatus createKey(std::string_view key);
    RegistryStatus deleteKey(std::string_view key); // the key and everything below it
    RegistryStatus subKeyNames(std::string_view key, std::vector<std::string>& names);
    RegistryStatus valueNames(std::string_view key, std::vector<std::string>& names);

    bool valueExists(std::string_view key, std::string_view name);
    // Creates the key (and parents) when missing; replaces a value of any kind.
    RegistryStatus setValue(std::string_view key, std::string_view name, const RegistryValue& value);
    RegistryStatus getValue(std::string_view key, std::string_view name, RegistryValue& value);
    RegistryStatus deleteValue(std::string_view key, std::string_view name);

    // Applies several changes under one lock and one file write.
    // The callback gets a Transaction; returning false discards the changes.
    class Transaction;
    RegistryStatus update(const std::function<bool(Transaction&)>& change);

    struct Impl;

private:
    std::filesystem::path file_;
    std::unique_ptr<Impl> impl_;
};

// Changes made inside RegistryStore::update. Valid only during the callback.
class RegistryStore::Transaction {
public:
    bool keyExists(std::string_view key) const;
    RegistryStatus createKey(std::string_view key);
    RegistryStatus deleteKey(std::string_view key);
    RegistryStatus setValue(std::string_view key, std::string_view name, const RegistryValue& value);
    RegistryStatus getValue(std::string_view key, std::string_view name, RegistryValue& value) const;
    RegistryStatus deleteValue(std::string_view key, std::string_view name);

private:
    friend class RegistryStore;
    explicit Transaction(RegistryStore::Impl& impl) : impl_(impl) {}
    RegistryStore::Impl& impl_;
    bool changed_ = false;
};

// A cursor on one key of a store: OpenKey makes a key current, the value
// calls act on it.
// A key given with a leading backslash is absolute, otherwise it is relative
// to the current key. Every call returns false on failure and leaves the
// reason in lastStatus().
class Registry {
public:
    explicit Registry(std::shared_ptr<RegistryStore> store);

    bool OpenKey(std::string_view key, bool canCreate);
    void CloseKey();                                            // back to the root
    const std::string& CurrentPath() const { return current_; } // "\A\B" ("" = root)

    bool KeyExists(std::string_view key);
    bool CreateKey(std::string_view key);
    bool DeleteKey(std::string_view key);
    bool GetKeyNames(std::vector<std::string>& names);
    bool GetValueNames(std::vector<std::string>& names);

    bool ValueExists(std::string_view name);
    bool DeleteValue(std::string_view name);
    bool GetDataInfo(std::string_view name, RegistryValueKind& kind, std::size_t& size);

    bool WriteString(std::string_view name, std::string_view value);
    bool WriteExpandString(std::string_view name, std::string_view value);
    bool WriteInteger(std::string_view name, std::int32_t value); // DWord
    bool WriteBool(std::string_view name, bool value);            // DWord 0/1
    bool WriteQWord(std::string_view name, std::uint64_t value);
    bool WriteBinary(std::string_view name, const void* data, std::size_t size);

    // Each read returns false (and leaves `out` untouched) when the value is
    // missing or of another kind.
    bool ReadString(std::string_view name, std::string& out);   // String or ExpandString
    bool ReadInteger(std::string_view name, std::int32_t& out); // DWord
    bool ReadBool(std::string_view name, bool& out);            // DWord, true when not 0
    bool ReadQWord(std::string_view name, std::uint64_t& out);
    bool ReadBinary(std::string_view name, std::vector<std::uint8_t>& out); // any kind, raw bytes
    bool ReadValue(std::string_view name, RegistryValue& out);

    const RegistryStatus& lastStatus() const { return status_; }
    RegistryStore& store() { return *store_; }

private:
    std::string resolve(std::string_view key) const;
    bool finish(RegistryStatus status);
    // Reads a value through a typed view; WrongKind when the view does not fit.
    template <typename T, typename View>
    bool readAs(std::string_view name, T& out, View view, const char* kindText);

    std::shared_ptr<RegistryStore> store_;
    std::string current_;
    RegistryStatus status_;
};

} // namespace quorvid::platform
