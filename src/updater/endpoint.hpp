// Where the updater asks for the release description, and the names of the
// platform it runs on.
#pragma once

#include <string>
#include <string_view>

namespace vellara::updater {

// Path of the release description on the download server.
inline constexpr std::string_view description_path = "/ps/auto_updater.json";

// The operating system's name in target keys and in "{{target}}": "linux".
std::string_view target_os();
// The processor architecture of this build: "x86_64", "aarch64", "i686",
// "armv7"; "unknown" for any other.
std::string_view target_arch();
// The key of this platform's entry in a description's `platforms`, the two
// names joined by "-": "linux-x86_64".
std::string target_key();

// The download server's base address (a trailing "/" dropped) joined with
// the description's path.
std::string endpoint_address(std::string_view download_server_url);

// Replaces every "{{current_version}}", "{{target}}" and "{{arch}}" in the
// address by the running version, the target name and the architecture.
std::string fill_placeholders(std::string_view address, std::string_view current_version, std::string_view target,
                              std::string_view arch);

}  // namespace vellara::updater
