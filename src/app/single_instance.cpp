#include "app/single_instance.hpp"

#include "platform/folders.hpp"

namespace vellara::app {

std::expected<platform::InstanceLock::Outcome, std::string> check_single_instance(platform::InstanceLock& lock) {
    // In the user's own temporary folder: a lock file that another user left
    // in a shared folder must not keep this user's program from starting.
    auto folder = platform::private_temp_dir();
    if (!folder) {
        return std::unexpected(folder.error());
    }
    return lock.acquire(*folder / "app.lock");
}

}  // namespace vellara::app
