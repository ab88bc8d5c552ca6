/*
 * Keeps a mutex-guarded list of strings with a present/absent flag. create() and release() switch
 * presence and empty the list, append() refuses while absent, and every other call takes the same
 * mutex, so each one runs whole. Reads and removals work whether or not the queue is present.
 * dropMissing() is the one call that works in two locked steps, testing entries in between, so
 * appends made during the test survive.
 */
#include "settings/WorkQueue.h"

#include <algorithm>
#include <filesystem>

namespace quorvid::settings {

void WorkQueue::create()
{
    std::lock_guard lock(mutex_);
    exists_ = true;
    entries_.clear();
}

void WorkQueue::release()
{
    std::lock_guard lock(mutex_);
    exists_ = false;
    entries_.clear();
    // clear() keeps the vector's capacity; shrink_to_fit then asks for it back, so an absent queue
    // holds no storage, while create() keeps whatever capacity is left.
    entries_.shrink_to_fit();
}

bool WorkQueue::exists() const
{
    std::lock_guard lock(mutex_);
    return exists_;
}

bool WorkQueue::append(std::string entry)
{
    std::lock_guard lock(mutex_);
    if (!exists_)
        return false;
    entries_.push_back(std::move(entry));
    return true;
}

std::size_t WorkQueue::size() const
{
    std::lock_guard lock(mutex_);
    return entries_.size();
}

bool WorkQueue::empty() const
{
    std::lock_guard lock(mutex_);
    return entries_.empty();
}

std::vector<std::string> WorkQueue::snapshot() const
{
    std::lock_guard lock(mutex_);
    return entries_;
}

std::vector<std::string> WorkQueue::first(std::size_t n) const
{
    std::lock_guard lock(mutex_);
    // n is clamped to the count, so asking for 10 of 3 entries gives those 3, and n = 0 or an
    // empty queue gives an empty vector.
    n = std::min(n, entries_.size());
    return {entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(n)};
}

std::vector<std::string> WorkQueue::takeFirst(std::size_t n)
{
    std::lock_guard lock(mutex_);
    n = std::min(n, entries_.size());
    auto end = entries_.begin() + static_cast<std::ptrdiff_t>(n);
    // The first n strings are moved out before erase() drops the moved-from slots, so nothing is
    // copied.
    std::vector<std::string> taken(std::make_move_iterator(entries_.begin()), std::make_move_iterator(end));
    entries_.erase(entries_.begin(), end);
    return taken;
}

bool WorkQueue::remove(const std::string& entry)
{
    std::lock_guard lock(mutex_);
    auto it = std::find(entries_.begin(), entries_.end(), entry);
    if (it == entries_.end())
        return false;
    entries_.erase(it);
    return true;
}

std::size_t WorkQueue::removeEach(const std::vector<std::string>& entries)
{
    std::lock_guard lock(mutex_);
    std::size_t removed = 0;
    // Each listed string removes at most one occurrence: listing "a" twice against a, a, b removes
    // both a's, while listing it once leaves one.
    for (const std::string& entry : entries) {
        auto it = std::find(entries_.begin(), entries_.end(), entry);
        if (it != entries_.end()) {
            entries_.erase(it);
            ++removed;
        }
    }
    return removed;
}

std::size_t WorkQueue::dropMissingFiles()
{
    return dropMissing([](const std::string& path) {
        std::error_code ec;
        // The error_code overload returns false when the path cannot be checked, so such an entry
        // is dropped as missing instead of throwing.
        return std::filesystem::exists(path, ec);
    });
}

std::size_t WorkQueue::dropMissing(const std::function<bool(const std::string&)>& stillThere)
{
    // Decide outside the lock, then remove exactly the entries judged gone: entries
    // appended in the meantime are not touched.
    std::vector<std::string> gone;
    for (const std::string& entry : snapshot())
        if (!stillThere(entry))
            gone.push_back(entry);
    if (gone.empty())
        return 0;
    return removeEach(gone);
}

void WorkQueue::clear()
{
    std::lock_guard lock(mutex_);
    entries_.clear();
}

} // namespace quorvid::settings
