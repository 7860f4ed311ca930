// The folder that holds every user's home folder, under which the editor's
// extension folder is found by user name ("/home" on Linux). Tests redirect
// it with VELLARA_USERS_ROOT so they never touch a real home folder.
#pragma once

#include <filesystem>

namespace vellara::platform {

// $VELLARA_USERS_ROOT when set and not empty, else "/home".
std::filesystem::path users_root();

}  // namespace vellara::platform
