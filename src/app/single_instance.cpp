#include "app/single_instance.hpp"

#include "platform/folders.hpp"

namespace vellara::app {

std::expected<platform::InstanceLock::Outcome, std::string> check_single_instance(platform::InstanceLock& lock) {
    return lock.acquire(platform::temp_dir() / "app.lock");
}

}  // namespace vellara::app
