/*
 * Starts a thread that sleeps up to a second at a time and opens the FIFO after each timeout,
 * until the destructor sets done_, wakes the thread and joins it.
 */
#include "support/FifoGuard.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

FifoGuard::FifoGuard(std::string path) : path_(std::move(path))
{
    thread_ = std::thread([this] {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!cv_.wait_for(lock, std::chrono::seconds(1), [this] { return done_; })) {
            // O_RDWR never blocks on a FIFO and counts as a writer.
            const int fd = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
    });
}

FifoGuard::~FifoGuard()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so the change cannot fall between the thread's check and its sleep.
        done_ = true;
    }
    cv_.notify_one();
    thread_.join();
}
