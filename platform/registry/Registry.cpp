/*
 * Keeps a tree of named keys and typed values in one file shared between processes. Each
 * RegistryStore call goes through Impl::run. run takes the in-process mutex and an flock on a
 * companion ".lock" file, and sync reloads the tree unless the file's header still names the
 * generation and checksum already held. The operation then works on the tree, and a change is
 * saved to a temporary file that is renamed over the store with a new random generation. A file
 * that cannot be parsed is renamed aside and the store starts empty, with a report kept and a
 * handler told after the locks are released. Registry is a cursor over a store: it holds a current
 * key path and the last status, and converts strings and little-endian numbers.
 */
#include "platform/registry/Registry.h"

#include "platform/registry/RegistryFormat.h"
#include "platform/shell/Folders.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <random>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvid::platform {

using namespace registry_detail;
namespace fs = std::filesystem;

// ---------------------------------------------------------------- values

RegistryValue RegistryValue::string(std::string_view text, bool expand)
{
    // The bytes are stored without a terminator; asString cuts at the first NUL in any case.
    RegistryValue v;
    v.kind = expand ? RegistryValueKind::ExpandString : RegistryValueKind::String;
    v.data.assign(text.begin(), text.end());
    return v;
}

namespace {

// Least significant byte first: dword(0x01020304) stores 04 03 02 01.
template <typename T> RegistryValue littleEndianValue(RegistryValueKind kind, T x)
{
    RegistryValue v;
    v.kind = kind;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        v.data.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
    return v;
}

// The number a value of `kind` holds, when it has that kind and exactly its size.
template <typename T> std::optional<T> littleEndianNumber(const RegistryValue& v, RegistryValueKind kind)
{
    // A DWord of 3 or 5 bytes, or a QWord read as a DWord, gives nullopt rather than a partial
    // number.
    if (v.kind != kind || v.data.size() != sizeof(T))
        return std::nullopt;
    T x = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        x |= static_cast<T>(v.data[i]) << (8 * i);
    return x;
}

} // namespace

RegistryValue RegistryValue::dword(std::uint32_t x)
{
    return littleEndianValue(RegistryValueKind::DWord, x);
}

RegistryValue RegistryValue::qword(std::uint64_t x)
{
    return littleEndianValue(RegistryValueKind::QWord, x);
}

RegistryValue RegistryValue::binary(const void* bytes, std::size_t size)
{
    RegistryValue v;
    v.kind = RegistryValueKind::Binary;
    // With size 0 the pointer is never read, so binary(nullptr, 0) yields an empty Binary value.
    if (size > 0) {
        const auto* p = static_cast<const std::uint8_t*>(bytes);
        v.data.assign(p, p + size);
    }
    return v;
}

RegistryValue RegistryValue::binary(const std::vector<std::uint8_t>& bytes)
{
    return binary(bytes.data(), bytes.size());
}

std::optional<std::string> RegistryValue::asString() const
{
    if (kind != RegistryValueKind::String && kind != RegistryValueKind::ExpandString)
        return std::nullopt;
    std::string s(data.begin(), data.end());
    // A stored "ab\0cd" reads back as "ab".
    const auto nul = s.find('\0');
    if (nul != std::string::npos)
        s.resize(nul);
    return s;
}

std::optional<std::uint32_t> RegistryValue::asDWord() const
{
    return littleEndianNumber<std::uint32_t>(*this, RegistryValueKind::DWord);
}

std::optional<std::uint64_t> RegistryValue::asQWord() const
{
    return littleEndianNumber<std::uint64_t>(*this, RegistryValueKind::QWord);
}

// ---------------------------------------------------------------- tree operations

namespace {

// 64 MiB; a larger setValue fails with BadName and leaves the tree alone.
constexpr std::size_t kMaxValueBytes = 64u << 20; // far above anything a setting needs

RegistryStatus fail(RegistryError e, std::string msg)
{
    return RegistryStatus{e, std::move(msg)};
}

RegistryStatus keyNotFound(std::string_view key)
{
    return fail(RegistryError::NotFound, "key not found: " + std::string(key));
}

RegistryStatus valueNotFound(std::string_view name)
{
    return fail(RegistryError::NotFound, "value not found: " + std::string(name));
}

// Each part is compared in its folded form, so lookups ignore whatever foldName folds away. A path
// with no parts yields the root.
KeyNode* findKey(KeyNode& root, std::string_view path)
{
    KeyNode* node = &root;
    for (const auto& part : splitKeyPath(path)) {
        node = node->child(foldName(part));
        if (!node)
            return nullptr;
    }
    return node;
}

// The reader refuses trees deeper than kMaxDepth as damaged, so a deeper key
// must never be written: the whole store would be set aside on the next read.
RegistryStatus checkDepth(std::string_view path)
{
    if (splitKeyPath(path).size() > static_cast<std::size_t>(kMaxDepth))
        return fail(RegistryError::BadName,
                    "key nested deeper than " + std::to_string(kMaxDepth) + " levels: " + std::string(path));
    return {};
}

// The path's depth has been checked.
KeyNode* makeKey(KeyNode& root, std::string_view path)
{
    // Missing parts are created on the way, each keeping the spelling given as name and the folded
    // form for lookup; an existing key keeps its first spelling. Example: with "Software" present,
    // "SOFTWARE\New" reuses it and adds "New" beneath it.
    KeyNode* node = &root;
    for (const auto& part : splitKeyPath(path)) {
        const std::string f = foldName(part);
        KeyNode* next = node->child(f);
        if (!next) {
            auto created = std::make_unique<KeyNode>();
            created->name = part;
            created->folded = f;
            next = created.get();
            node->children.push_back(std::move(created));
        }
        node = next;
    }
    return node;
}

RegistryStatus treeCreateKey(KeyNode& root, std::string_view path, bool& changed)
{
    // An existing key counts as success with changed left false, so no save follows; only a new
    // key has its depth checked.
    if (findKey(root, path))
        return {};
    if (RegistryStatus s = checkDepth(path); !s)
        return s;
    makeKey(root, path);
    changed = true;
    return {};
}

RegistryStatus treeDeleteKey(KeyNode& root, std::string_view path, bool& changed)
{
    auto parts = splitKeyPath(path);
    if (parts.empty())
        return fail(RegistryError::BadName, "the root key cannot be deleted");
    // The last part is looked up in its parent so the child can be erased from children; erasing
    // it drops its whole subtree along with the values.
    const std::string last = foldName(parts.back());
    parts.pop_back();
    KeyNode* parent = &root;
    for (const auto& part : parts) {
        parent = parent->child(foldName(part));
        if (!parent)
            return keyNotFound(path);
    }
    auto it = std::find_if(parent->children.begin(), parent->children.end(),
                           [&](const auto& c) { return c->folded == last; });
    if (it == parent->children.end())
        return keyNotFound(path);
    parent->children.erase(it);
    changed = true;
    return {};
}

RegistryStatus treeSetValue(KeyNode& root, std::string_view key, std::string_view name,
                            const RegistryValue& value, bool& changed)
{
    // The size check comes before any key is made, so a refused value creates no key either.
    if (value.data.size() > kMaxValueBytes)
        return fail(RegistryError::BadName, "value too large: " + std::string(name));
    if (RegistryStatus s = checkDepth(key); !s)
        return s;
    // The key path is created as needed; setting a value needs no separate create step.
    KeyNode* node = makeKey(root, key);
    const std::string f = foldName(name);
    if (ValueEntry* existing = node->value(f)) {
        if (existing->value == value)
            return {}; // nothing to write
        existing->value = value;
    } else {
        node->values.push_back(ValueEntry{std::string(name), f, value});
    }
    changed = true;
    return {};
}

RegistryStatus treeGetValue(KeyNode& root, std::string_view key, std::string_view name, RegistryValue& value)
{
    KeyNode* node = findKey(root, key);
    if (!node)
        return keyNotFound(key);
    ValueEntry* v = node->value(foldName(name));
    if (!v)
        return valueNotFound(name);
    // The caller gets a copy; the tree keeps its own.
    value = v->value;
    return {};
}

RegistryStatus treeDeleteValue(KeyNode& root, std::string_view key, std::string_view name, bool& changed)
{
    KeyNode* node = findKey(root, key);
    if (!node)
        return keyNotFound(key);
    const std::string f = foldName(name);
    auto it =
        std::find_if(node->values.begin(), node->values.end(), [&](const auto& v) { return v.folded == f; });
    if (it == node->values.end())
        return valueNotFound(name);
    node->values.erase(it);
    changed = true;
    return {};
}

std::string errnoText(const std::string& what, const fs::path& p, int err)
{
    return what + " " + p.string() + ": " + std::strerror(err);
}

// EINTR restarts the read and a read of 0 is end of file. Any other error returns false with errno
// left from the failing read.
bool readAll(int fd, std::vector<std::uint8_t>& out)
{
    out.clear();
    std::uint8_t buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return true;
        out.insert(out.end(), buf, buf + n);
    }
}

bool writeAll(int fd, const std::uint8_t* p, std::size_t n)
{
    // A write may take fewer bytes than asked; the loop goes on from where it stopped until all n
    // bytes are out.
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Random and never 0. Generation 0 stands for a missing or set-aside file, so a saved file is
// always told apart from that state. A fresh random number also makes a save by another process
// differ from the cached generation in sync's fast path. The mutex guards the shared generator.
std::uint64_t freshGeneration()
{
    static std::mt19937_64 rng{
        std::random_device{}() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
    static std::mutex m;
    std::lock_guard lock(m);
    std::uint64_t g = 0;
    while (g == 0)
        g = rng();
    return g;
}

// An exclusive flock on "<store>.lock", released when the object goes away.
class FileLock {
public:
    // The lock sits on its own file because save replaces the store file by rename, and a flock on
    // the replaced file would not bind the new one. The constructor blocks until the lock is free
    // and retries an interrupted wait; any other failure records errno and leaves held() false.
    explicit FileLock(const fs::path& lockFile)
    {
        fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                error_ = errno;
                ::close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~FileLock()
    {
        if (fd_ >= 0)
            ::close(fd_); // closing releases the flock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return fd_ >= 0; }
    int error() const { return error_; }

private:
    int fd_ = -1;
    int error_ = 0;
};

} // namespace

// ---------------------------------------------------------------- store

struct RegistryStore::Impl {
    fs::path file;
    fs::path lockFile;
    std::mutex mutex;
    KeyNode root;
    // Only while true may sync's fast path keep the tree instead of reading the file.
    bool cached = false; // root mirrors the file with `generation`
    // The random number in the header of the file that root was read from or written as; 0 when
    // there is no file.
    std::uint64_t generation = 0;
    // The checksum of that file's body, compared with the header in sync's fast path.
    std::uint32_t crc = 0;
    // The latest set-aside message, held until takeDamageReport takes it.
    std::optional<std::string> damageReport;
    std::function<void(const std::string&)> damageHandler;
    std::vector<std::string> pendingNotices; // handed to the handler after unlocking

    // Brings `root` up to date with the file. `locked` says whether we hold
    // the inter-process lock (only then may a damaged file be set aside).
    RegistryStatus sync(bool locked);
    RegistryStatus setAside(const std::string& why);
    RegistryStatus save();
    RegistryStatus ensureFolder();

    // Runs fn(root, changed) under both locks after sync. write decides whether the lock is
    // required and whether a change is saved; syncStatus receives what sync returned.
    template <class Fn> RegistryStatus run(bool write, Fn&& fn, RegistryStatus* syncStatus = nullptr);
};

RegistryStatus RegistryStore::Impl::ensureFolder()
{
    const fs::path dir = file.parent_path();
    // A bare file name has no folder to make.
    if (dir.empty())
        return {};
    std::error_code ec;
    if (fs::is_directory(dir, ec))
        return {};
    // The folder holds per-user state: private to the user.
    std::string error;
    if (!ensurePrivateFolder(dir, error))
        return fail(RegistryError::Io, error);
    return {};
}

RegistryStatus RegistryStore::Impl::setAside(const std::string& why)
{
    // The damaged file is renamed with a UTC stamp in the form %Y%m%dT%H%M%SZ; if that name is
    // taken, -1, -2 and so on are tried, up to 999.
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    fs::path target = file;
    target += std::string(".damaged-") + stamp;
    std::error_code ec;
    for (int i = 1; fs::exists(target, ec) && i < 1000; ++i) {
        target = file;
        target += std::string(".damaged-") + stamp + "-" + std::to_string(i);
    }
    // The rename keeps the damaged bytes for inspection; when it fails the file stays in place and
    // the store remains unusable.
    if (::rename(file.c_str(), target.c_str()) != 0) {
        const int err = errno;
        return fail(RegistryError::Io, "registry file " + file.string() + " is damaged (" + why +
                                           ") and could not be set aside: " + std::strerror(err));
    }
    // An empty tree with generation 0 matches the now missing file, so the next sync finds ENOENT
    // and keeps this state.
    root = KeyNode{};
    cached = true;
    generation = 0;
    crc = 0;
    std::string message = "registry file " + file.string() + " was damaged (" + why + "); it was kept as " +
                          target.string() + " and the registry starts empty";
    damageReport = message;
    pendingNotices.push_back(message);
    return fail(RegistryError::Damaged, std::move(message));
}

RegistryStatus RegistryStore::Impl::sync(bool locked)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // No file means an empty store, not an error.
        if (errno == ENOENT) {
            root = KeyNode{};
            cached = true;
            generation = 0;
            crc = 0;
            return {};
        }
        // Any other failure clears cached, so nothing is served from a tree that may be stale.
        cached = false;
        return fail(RegistryError::Io, errnoText("cannot open registry file", file, errno));
    }
    struct stat st {};
    // Something other than a regular file at the path, such as a folder, is refused rather than
    // read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        cached = false;
        return fail(RegistryError::Io, "registry file " + file.string() + " is not a regular file");
    }

    // Fast path: the header names the generation we already hold.
    std::uint8_t head[kHeaderSize];
    // pread does not move the file position, so the full read below still starts at offset 0.
    const ssize_t n = ::pread(fd, head, sizeof head, 0);
    Header header;
    std::string why;
    // The fast path needs a cached tree, a whole header, the same generation and checksum, and a
    // file exactly header plus body long. Any mismatch, such as a save by another process, falls
    // through to a full read.
    if (cached && n == static_cast<ssize_t>(sizeof head) &&
        parseHeader(head, sizeof head, header, why) == ParseResult::Ok && header.generation == generation &&
        header.crc == crc && static_cast<std::uint64_t>(st.st_size) == kHeaderSize + header.length) {
        ::close(fd);
        return {};
    }

    std::vector<std::uint8_t> image;
    const bool readOk = readAll(fd, image);
    // errno is captured before close, which may change it.
    const int readErr = errno;
    ::close(fd);
    if (!readOk) {
        cached = false;
        return fail(RegistryError::Io, errnoText("cannot read registry file", file, readErr));
    }
    KeyNode parsed;
    switch (parseImage(image, parsed, header, why)) {
    case ParseResult::Ok:
        root = std::move(parsed);
        cached = true;
        generation = header.generation;
        crc = header.crc;
        return {};
    // A file in a newer format is left untouched and never set aside.
    case ParseResult::NewerVersion:
        cached = false;
        return fail(RegistryError::Unsupported, "registry file " + file.string() + " " + why);
    case ParseResult::Damaged:
        break;
    }
    // Without the inter-process lock another process might be writing the file, so a file that
    // looks damaged is only reported, never renamed.
    if (!locked) {
        cached = false;
        return fail(RegistryError::Damaged, "registry file " + file.string() + " is damaged (" + why + ")");
    }
    return setAside(why);
}

RegistryStatus RegistryStore::Impl::save()
{
    const std::uint64_t gen = freshGeneration();
    const std::vector<std::uint8_t> image = writeImage(root, gen);

    // The temporary file sits next to the store, so the rename below stays on one file system and
    // replaces the store in one step. Readers see either the old file or the new one, never a
    // half-written one.
    std::string tmpl = file.string() + ".tmp.XXXXXX";
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) {
        cached = false;
        return fail(RegistryError::Io, errnoText("cannot create temporary file for", file, errno));
    }
    // fsync before the rename makes the new content durable before it takes the old file's place.
    const bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, image.data(), image.size()) && ::fsync(fd) == 0;
    const int err = errno;
    ::close(fd);
    if (!ok || ::rename(tmpl.c_str(), file.c_str()) != 0) {
        // The error reported is the write step's when that failed, otherwise the rename's.
        const int renameErr = ok ? errno : err;
        ::unlink(tmpl.c_str());
        cached = false; // the tree in memory no longer matches the file
        return fail(RegistryError::Io, errnoText("cannot write registry file", file, renameErr));
    }
    // Make the rename itself durable.
    const fs::path dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // If the folder cannot be opened or synced, the save still succeeds; the file has already been
    // replaced.
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    generation = gen;
    // Kept for the next sync's fast path to compare with the header.
    crc = crc32(image.data() + kHeaderSize, image.size() - kHeaderSize);
    cached = true;
    return {};
}

template <class Fn> RegistryStatus RegistryStore::Impl::run(bool write, Fn&& fn, RegistryStatus* syncStatus)
{
    RegistryStatus result;
    std::vector<std::string> notices;
    std::function<void(const std::string&)> handler;
    {
        // The mutex orders the threads of this process and the flock orders processes; both are
        // held through sync, fn and save.
        std::lock_guard guard(mutex);
        std::optional<FileLock> lock;
        bool locked = false;
        if (write) {
            if (RegistryStatus s = ensureFolder(); !s)
                return s;
        }
        std::error_code ec;
        // A read takes the lock only when the folder exists, since the lock file cannot be made
        // otherwise. A read without the lock still proceeds and only loses the right to set a
        // damaged file aside; a write cannot proceed without it.
        if (write || fs::is_directory(file.parent_path().empty() ? fs::path(".") : file.parent_path(), ec)) {
            lock.emplace(lockFile);
            locked = lock->held();
            if (!locked && write)
                return fail(RegistryError::Io, errnoText("cannot lock", lockFile, lock->error()));
        }
        RegistryStatus s = sync(locked);
        if (syncStatus)
            *syncStatus = s;
        // A failure other than damage is returned without running fn. Damage that could not be set
        // aside refuses to act. Otherwise fn runs, even on the empty tree left after a set-aside,
        // and its own status becomes the result.
        if (!s && s.error != RegistryError::Damaged) {
            result = s;
        } else if (!s && !cached) {
            result = s; // damaged, but could not be set aside: refuse to act on it
        } else {
            bool changed = false;
            result = fn(root, changed);
            if (changed && write) {
                if (RegistryStatus w = save(); !w)
                    result = w;
            } else if (changed) {
                // A read-only call cannot save its change; clearing cached makes the next sync
                // reload the file, which discards the change.
                cached = false;
            }
        }
        // Notices are handed out after the mutex is released, so the handler may call back into
        // the store.
        notices.swap(pendingNotices);
        handler = damageHandler;
    }
    if (handler)
        for (const auto& n : notices)
            handler(n);
    return result;
}

fs::path RegistryStore::defaultFile()
{
    fs::path folder = configFolder();
    if (folder.empty()) {
        // No home at all: the working folder rather than some place shared with other users.
        std::error_code ec;
        folder = fs::current_path(ec) / ".quorvid";
    }
    return folder / "registry.dat";
}

RegistryStore::RegistryStore(fs::path file) : file_(std::move(file)), impl_(std::make_unique<Impl>())
{
    impl_->file = file_;
    // The lock file is the store's path with ".lock" appended.
    impl_->lockFile = file_;
    impl_->lockFile += ".lock";
}

RegistryStore::~RegistryStore() = default;

RegistryStatus RegistryStore::open()
{
    RegistryStatus found;
    // The empty operation only runs sync. open returns what sync found, such as Damaged after a
    // set-aside or Unsupported for a newer file, which run's own result would hide.
    RegistryStatus s = impl_->run(
        false, [](KeyNode&, bool&) { return RegistryStatus{}; }, &found);
    return s.ok() ? found : s;
}

void RegistryStore::setDamageHandler(std::function<void(const std::string&)> handler)
{
    std::lock_guard guard(impl_->mutex);
    impl_->damageHandler = std::move(handler);
}

std::optional<std::string> RegistryStore::takeDamageReport()
{
    std::lock_guard guard(impl_->mutex);
    // Moving out of an optional leaves it engaged with a moved-from string, hence the reset.
    auto r = std::move(impl_->damageReport);
    impl_->damageReport.reset();
    return r;
}

// A damage report is not a failure of the operation that found it: the
// store is usable (empty) afterwards, and the report is kept for the caller.
static RegistryStatus dropDamage(RegistryStatus s)
{
    return s.error == RegistryError::Damaged ? RegistryStatus{} : s;
}

bool RegistryStore::keyExists(std::string_view key)
{
    bool found = false;
    // Any failure, such as an unreadable file, reads as not found.
    impl_->run(false, [&](KeyNode& root, bool&) {
        found = findKey(root, key) != nullptr;
        return RegistryStatus{};
    });
    return found;
}

RegistryStatus RegistryStore::createKey(std::string_view key)
{
    return impl_->run(true, [&](KeyNode& root, bool& changed) { return treeCreateKey(root, key, changed); });
}

RegistryStatus RegistryStore::deleteKey(std::string_view key)
{
    return impl_->run(true, [&](KeyNode& root, bool& changed) { return treeDeleteKey(root, key, changed); });
}

RegistryStatus RegistryStore::subKeyNames(std::string_view key, std::vector<std::string>& names)
{
    // Cleared first, so a failure leaves the list empty; names come back in stored order with
    // their original spelling.
    names.clear();
    return impl_->run(false, [&](KeyNode& root, bool&) {
        KeyNode* node = findKey(root, key);
        if (!node)
            return keyNotFound(key);
        for (const auto& c : node->children)
            names.push_back(c->name);
        return RegistryStatus{};
    });
}

RegistryStatus RegistryStore::valueNames(std::string_view key, std::vector<std::string>& names)
{
    names.clear();
    return impl_->run(false, [&](KeyNode& root, bool&) {
        KeyNode* node = findKey(root, key);
        if (!node)
            return keyNotFound(key);
        for (const auto& v : node->values)
            names.push_back(v.name);
        return RegistryStatus{};
    });
}

bool RegistryStore::valueExists(std::string_view key, std::string_view name)
{
    RegistryValue v;
    // Reads the whole value; any failure, not only a missing value, gives false.
    return getValue(key, name, v).ok();
}

RegistryStatus RegistryStore::setValue(std::string_view key, std::string_view name,
                                       const RegistryValue& value)
{
    return impl_->run(
        true, [&](KeyNode& root, bool& changed) { return treeSetValue(root, key, name, value, changed); });
}

RegistryStatus RegistryStore::getValue(std::string_view key, std::string_view name, RegistryValue& value)
{
    return impl_->run(false, [&](KeyNode& root, bool&) { return treeGetValue(root, key, name, value); });
}

RegistryStatus RegistryStore::deleteValue(std::string_view key, std::string_view name)
{
    return impl_->run(
        true, [&](KeyNode& root, bool& changed) { return treeDeleteValue(root, key, name, changed); });
}

RegistryStatus RegistryStore::update(const std::function<bool(Transaction&)>& change)
{
    // The callback changes the tree in place through the Transaction while run holds both locks.
    // The Transaction's methods take no lock of their own, so they belong inside the callback
    // only, and the store's own methods would take the same mutex again.
    return impl_->run(true, [&](KeyNode& root, bool& changed) {
        KeyNode backup;
        // Keep a copy so a callback that gives up leaves the tree as it was.
        std::vector<std::uint8_t> before = writeImage(root, 0);
        Transaction t(*impl_);
        const bool keep = change(t);
        if (!keep) {
            Header h;
            std::string why;
            // The snapshot is parsed back into a fresh tree; changed stays false, so nothing is
            // saved.
            parseImage(before, backup, h, why);
            root = std::move(backup);
            return RegistryStatus{};
        }
        // Only changes made through the Transaction count; if there were none, nothing is saved.
        changed = t.changed_;
        return RegistryStatus{};
    });
}

bool RegistryStore::Transaction::keyExists(std::string_view key) const
{
    // Transaction methods work directly on the tree held by Impl, and changed_ gathers whether any
    // of them altered it.
    return findKey(impl_.root, key) != nullptr;
}

RegistryStatus RegistryStore::Transaction::createKey(std::string_view key)
{
    return treeCreateKey(impl_.root, key, changed_);
}

RegistryStatus RegistryStore::Transaction::deleteKey(std::string_view key)
{
    return treeDeleteKey(impl_.root, key, changed_);
}

RegistryStatus RegistryStore::Transaction::setValue(std::string_view key, std::string_view name,
                                                    const RegistryValue& value)
{
    return treeSetValue(impl_.root, key, name, value, changed_);
}

RegistryStatus RegistryStore::Transaction::getValue(std::string_view key, std::string_view name,
                                                    RegistryValue& value) const
{
    return treeGetValue(impl_.root, key, name, value);
}

RegistryStatus RegistryStore::Transaction::deleteValue(std::string_view key, std::string_view name)
{
    return treeDeleteValue(impl_.root, key, name, changed_);
}

// ---------------------------------------------------------------- cursor

Registry::Registry(std::shared_ptr<RegistryStore> store) : store_(std::move(store)) {}

std::string Registry::resolve(std::string_view key) const
{
    std::string full;
    // A key starting with a backslash is taken from the root, and any other is appended to
    // current_. Example: with current_ "\A", the key "B\C" resolves to "\A\B\C". Each part gets a
    // leading backslash, so the root itself is "".
    if (key.empty() || key.front() != '\\')
        full = current_;
    for (const auto& part : splitKeyPath(key))
        full += "\\" + part;
    return full;
}

bool Registry::finish(RegistryStatus status)
{
    // Damage is dropped because the store is usable afterwards. The status is kept in status_, and
    // its success is returned.
    status = dropDamage(std::move(status));
    status_ = std::move(status);
    return status_.ok();
}

bool Registry::OpenKey(std::string_view key, bool canCreate)
{
    const std::string path = resolve(key);
    if (canCreate) {
        if (!finish(store_->createKey(path)))
            return false;
    } else if (!store_->keyExists(path)) {
        return finish(keyNotFound(path));
    }
    // current_ moves only on success; a failure leaves the cursor where it was.
    current_ = path;
    return finish({});
}

void Registry::CloseKey()
{
    // An empty path is the root, so relative keys then resolve from there.
    current_.clear();
}

bool Registry::KeyExists(std::string_view key)
{
    const std::string path = resolve(key);
    const bool found = store_->keyExists(path);
    // An absent key is recorded as NotFound, like any other failed call.
    finish(found ? RegistryStatus{} : keyNotFound(path));
    return found;
}

bool Registry::CreateKey(std::string_view key)
{
    return finish(store_->createKey(resolve(key)));
}

bool Registry::DeleteKey(std::string_view key)
{
    return finish(store_->deleteKey(resolve(key)));
}

bool Registry::GetKeyNames(std::vector<std::string>& names)
{
    // Lists the names directly under the current key only.
    return finish(store_->subKeyNames(current_, names));
}

bool Registry::GetValueNames(std::vector<std::string>& names)
{
    return finish(store_->valueNames(current_, names));
}

bool Registry::ValueExists(std::string_view name)
{
    RegistryValue v;
    return ReadValue(name, v);
}

bool Registry::DeleteValue(std::string_view name)
{
    return finish(store_->deleteValue(current_, name));
}

bool Registry::GetDataInfo(std::string_view name, RegistryValueKind& kind, std::size_t& size)
{
    RegistryValue v;
    // Reads the whole value only to report its kind and size.
    if (!ReadValue(name, v))
        return false;
    kind = v.kind;
    size = v.data.size();
    return true;
}

bool Registry::WriteString(std::string_view name, std::string_view value)
{
    return finish(store_->setValue(current_, name, RegistryValue::string(value)));
}

bool Registry::WriteExpandString(std::string_view name, std::string_view value)
{
    return finish(store_->setValue(current_, name, RegistryValue::string(value, true)));
}

bool Registry::WriteInteger(std::string_view name, std::int32_t value)
{
    // The int32 is stored as its unsigned bit pattern: -1 becomes 0xFFFFFFFF, and ReadInteger
    // casts it back to -1.
    return finish(store_->setValue(current_, name, RegistryValue::dword(static_cast<std::uint32_t>(value))));
}

bool Registry::WriteBool(std::string_view name, bool value)
{
    // Stored as a DWord of 1 or 0; ReadBool takes any nonzero DWord as true.
    return finish(store_->setValue(current_, name, RegistryValue::dword(value ? 1u : 0u)));
}

bool Registry::WriteQWord(std::string_view name, std::uint64_t value)
{
    return finish(store_->setValue(current_, name, RegistryValue::qword(value)));
}

bool Registry::WriteBinary(std::string_view name, const void* data, std::size_t size)
{
    return finish(store_->setValue(current_, name, RegistryValue::binary(data, size)));
}

bool Registry::ReadValue(std::string_view name, RegistryValue& out)
{
    return finish(store_->getValue(current_, name, out));
}

template <typename T, typename View>
bool Registry::readAs(std::string_view name, T& out, View view, const char* kindText)
{
    RegistryValue v;
    if (!ReadValue(name, v))
        return false;
    auto typed = view(v);
    // A value of another kind or the wrong size fails with WrongKind, naming the kind expected;
    // out is left untouched.
    if (!typed)
        return finish(
            fail(RegistryError::WrongKind, std::string("not ") + kindText + ": " + std::string(name)));
    out = static_cast<T>(std::move(*typed));
    return true;
}

bool Registry::ReadString(std::string_view name, std::string& out)
{
    return readAs(
        name, out, [](const RegistryValue& v) { return v.asString(); }, "a text value");
}

bool Registry::ReadInteger(std::string_view name, std::int32_t& out)
{
    return readAs(
        name, out, [](const RegistryValue& v) { return v.asDWord(); }, "an integer value");
}

bool Registry::ReadBool(std::string_view name, bool& out)
{
    std::int32_t i = 0;
    if (!ReadInteger(name, i))
        return false;
    out = i != 0;
    return true;
}

bool Registry::ReadQWord(std::string_view name, std::uint64_t& out)
{
    return readAs(
        name, out, [](const RegistryValue& v) { return v.asQWord(); }, "a 64-bit value");
}

bool Registry::ReadBinary(std::string_view name, std::vector<std::uint8_t>& out)
{
    RegistryValue v;
    if (!ReadValue(name, v))
        return false;
    // Hands back the bytes of a value of any kind, with no kind check.
    out = std::move(v.data);
    return true;
}

} // namespace quorvid::platform
