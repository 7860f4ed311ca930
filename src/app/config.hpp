// The compiled-in configuration: the application record and the windows the
// shell creates at start. Nothing of it is read from a file at run time.
#pragma once

#include "shell/shell.hpp"

#include <string>
#include <vector>

namespace vellara::app {

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;  // also names the program's data folder
    std::string download_server_url;
    std::vector<shell::WindowConfig> windows;  // created at start, in this order
};

const AppConfig& app_config();

}  // namespace vellara::app
