#pragma once
// A list of strings shared between the GUI thread, which appends, and one worker
// thread, which reads and shortens it. Every operation is whole under one lock,
// so "take the first n" or "drop the entries whose file is gone" never sees a
// half-changed list.
//
// A queue is absent until create() (the settings defaults create the queues)
// and absent again after release() (shut-down). An absent queue holds nothing
// and refuses appends, which is how callers can tell "not set up yet" from
// "empty".

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace quorvid::settings {

class WorkQueue {
public:
    WorkQueue() = default;
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    // Makes the queue present and empty.
    void create();
    // Makes the queue absent; its entries are dropped.
    void release();
    bool exists() const;

    // False (and nothing stored) while the queue is absent.
    bool append(std::string entry);

    std::size_t size() const;
    bool empty() const;
    std::vector<std::string> snapshot() const;
    // The first n entries, left in the queue.
    std::vector<std::string> first(std::size_t n) const;
    // Removes and returns the first n entries.
    std::vector<std::string> takeFirst(std::size_t n);
    // Removes the first entry equal to `entry`; false when there is none.
    bool remove(const std::string& entry);
    // Removes one occurrence of each given entry; returns how many were removed.
    std::size_t removeEach(const std::vector<std::string>& entries);
    // Drops the entries whose file no longer exists; returns how many were dropped.
    // The check runs outside the lock so a slow disk does not stall the GUI thread.
    std::size_t dropMissingFiles();
    // As above with a caller's test (tests; files on other kinds of storage).
    std::size_t dropMissing(const std::function<bool(const std::string&)>& stillThere);
    void clear();

private:
    mutable std::mutex mutex_;
    bool exists_ = false;
    std::vector<std::string> entries_;
};

} // namespace quorvid::settings
