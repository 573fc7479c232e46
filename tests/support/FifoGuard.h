#pragma once
// For tests of code that must never wait on a FIFO: while it lives, a guard thread opens
// the FIFO as a writer and closes it again every second, so a reader that blocked in
// open() or read() gets end-of-file and returns (with "success" and no bytes) instead of
// hanging the test. Tests then check that the read failed.

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class FifoGuard {
public:
    explicit FifoGuard(std::string path);
    ~FifoGuard();
    FifoGuard(const FifoGuard&) = delete;
    FifoGuard& operator=(const FifoGuard&) = delete;

private:
    std::string path_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};
