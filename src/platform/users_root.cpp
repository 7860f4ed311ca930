/*
 * Looks the environment up anew at each call, so nothing is cached and the folder's existence goes
 * unchecked.
 */
#include "platform/users_root.hpp"

#include <cstdlib>

namespace vellara::platform {

std::filesystem::path users_root() {
    const char* value = std::getenv("VELLARA_USERS_ROOT");
    return (value != nullptr && *value != '\0') ? std::filesystem::path(value) : std::filesystem::path("/home");
}

}  // namespace vellara::platform
