// A mutex that coroutines wait for without holding a thread. The one-slot
// channel holds a token while the mutex is locked: locking sends the token
// (waiting while the slot is full), unlocking takes it out again. A waiting
// locker's token moves into the slot as the holder unlocks, so the lock goes
// to the waiters in turn and `try_lock` never overtakes one.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/use_awaitable.hpp>

namespace vellara::link {

class AsyncMutex {
public:
    explicit AsyncMutex(const asio::any_io_executor& executor) : slot_(executor, 1) {}

    // Takes the lock at once when it is free and nobody waits for it.
    bool try_lock() { return slot_.try_send(asio::error_code{}, 0); }
    asio::awaitable<void> lock() {
        if (!try_lock()) {
            co_await slot_.async_send(asio::error_code{}, 0, asio::use_awaitable);
        }
    }
    void unlock() {
        slot_.try_receive([](asio::error_code, int) {});
    }

private:
    asio::experimental::concurrent_channel<void(asio::error_code, int)> slot_;
};

// Unlocks on scope exit; take it right after `co_await mutex.lock()`.
class AsyncLockGuard {
public:
    explicit AsyncLockGuard(AsyncMutex& mutex) : mutex_(mutex) {}
    AsyncLockGuard(const AsyncLockGuard&) = delete;
    AsyncLockGuard& operator=(const AsyncLockGuard&) = delete;
    AsyncLockGuard(AsyncLockGuard&&) = delete;
    AsyncLockGuard& operator=(AsyncLockGuard&&) = delete;
    ~AsyncLockGuard() { mutex_.unlock(); }

private:
    AsyncMutex& mutex_;
};

}  // namespace vellara::link
