#include "updater/settings.hpp"

#include "build_info/build_info.hpp"
#include "platform/folders.hpp"
#include "updater/endpoint.hpp"

// Generated at configure time by cmake/updater_key.cmake; a build configured
// without it has no key to trust, so it can neither check nor install.
#if __has_include("updater/compiled_settings.hpp")
#include "updater/compiled_settings.hpp"
#endif

namespace vellara::updater {

std::expected<Settings, std::string> compiled_settings() {
#if __has_include("updater/compiled_settings.hpp")
    Settings settings;
    settings.endpoint = endpoint_address(build_info::download_server_url);
    settings.current_version = compiled::running_version;
    settings.public_key = compiled::public_key;
    settings.work_root = platform::temp_dir();
    return settings;
#else
    return std::unexpected(
        std::string("this build has no updater settings (cmake/updater_key.cmake was not included)"));
#endif
}

}  // namespace vellara::updater
