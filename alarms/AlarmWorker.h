#pragma once
// A long-lived worker thread that runs posted jobs one after another. Each
// job gets the worker's cancel flag, which Shutdown sets so that a transfer
// in progress ends at its next progress call; Shutdown then runs the jobs
// still waiting (they see the flag and return at once) and joins.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace quorvid::alarms {

class AlarmWorker {
public:
    using Job = std::function<void(const std::atomic<bool>& cancel)>;

    explicit AlarmWorker(std::string name);
    ~AlarmWorker();
    AlarmWorker(const AlarmWorker&) = delete;
    AlarmWorker& operator=(const AlarmWorker&) = delete;

    // False (the job is not run) after Shutdown.
    bool Post(Job job);
    void Shutdown();

private:
    void run();

    std::string name_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::atomic<bool> cancel_{false};
    std::thread thread_;
};

} // namespace quorvid::alarms
