// The single-instance lock: an exclusive, non-waiting lock on a file that the
// process holds for its whole life.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace vellara::platform {

class InstanceLock {
public:
    enum class Outcome { acquired, held_elsewhere };

    InstanceLock() = default;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    ~InstanceLock();

    // Opens (creating) the file and asks for the lock without waiting.
    // Error: the file cannot be opened. Otherwise whether the lock was
    // granted; a granted lock stays with this object.
    std::expected<Outcome, std::string> acquire(const std::filesystem::path& file);

private:
    int fd_ = -1;
};

}  // namespace vellara::platform
