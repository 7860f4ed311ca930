// The single-instance check on "app.lock" in the user's private temporary
// folder (platform::private_temp_dir).
#pragma once

#include "platform/instance_lock.hpp"

#include <expected>
#include <string>

namespace vellara::app {

// Takes the lock into `lock` (held for the life of the process). Error: the
// private temporary folder or the lock file cannot be opened.
std::expected<platform::InstanceLock::Outcome, std::string> check_single_instance(platform::InstanceLock& lock);

}  // namespace vellara::app
