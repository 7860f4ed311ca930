// The single-instance check on "app.lock" in the temp folder.
#pragma once

#include "platform/instance_lock.hpp"

#include <expected>
#include <string>

namespace vellara::app {

// Takes the lock into `lock` (held for the life of the process). Error: the
// lock file cannot be opened.
std::expected<platform::InstanceLock::Outcome, std::string> check_single_instance(platform::InstanceLock& lock);

}  // namespace vellara::app
