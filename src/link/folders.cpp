/*
 * Carries out the folder commands, giving "200" or a path on success and an error text otherwise.
 * Both path commands ask the platform for the running executable and share one climb of two
 * folders, while the info file goes into the executable's own folder.
 */
#include "link/folders.hpp"

#include "json/utf8.hpp"
#include "link/console.hpp"
#include "link/exe_dir.hpp"
#include "platform/file_io.hpp"
#include "platform/folders.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <optional>

namespace vellara::link {
namespace {

// The parent of a path, or nothing for the root and for a bare name.
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path) {
    // The root counts as its own parent in std::filesystem, so without this test a climb from
    // "/app" would never run out of levels.
    if (!path.has_relative_path()) {
        return std::nullopt;  // "/" or ""
    }
    auto parent = path.parent_path();
    if (parent.empty()) {
        return std::nullopt;
    }
    return parent;
}

}  // namespace

std::expected<std::string, std::string> open_folder(const std::string& folderpath) {
    if (auto opened = platform::open_with_file_manager(folderpath); !opened) {
        return std::unexpected(opened.error());
    }
    return std::string("200");
}

std::expected<std::string, std::string> install_folder_of(const std::filesystem::path& exe) {
    // "/opt/tool/bin/app" gives "/opt/tool/bin", then "/opt/tool". For "/app" the first step gives
    // "/" and the second nothing, which is the error below.
    const auto folder = parent_of(exe);
    const auto above = folder ? parent_of(*folder) : std::nullopt;
    if (!above) {
        return std::unexpected(std::string("Failed to get parent directory"));
    }
    // A Linux path may hold any bytes, but the result goes back as text, so other encodings are
    // refused here.
    if (!json::is_valid_utf8(above->native())) {
        return std::unexpected(std::string("Invalid path"));
    }
    return above->native();
}

std::expected<std::string, std::string> get_app_path() {
    auto exe = platform::exe_path();
    if (!exe) {
        return std::unexpected(exe.error());
    }
    print_line("exe_path:" + quoted_literal(exe->native()));
    const auto folder = parent_of(*exe);
    const auto above = folder ? parent_of(*folder) : std::nullopt;
    // A missing level only skips this line; install_folder_of climbs again and reports it as the
    // error.
    if (above) {
        print_line("target_dir:" + quoted_literal(above->native()));
    }
    return install_folder_of(*exe);
}

std::expected<std::string, std::string> get_install_path() {
    auto exe = platform::exe_path();
    if (!exe) {
        return std::unexpected(exe.error());
    }
    return install_folder_of(*exe);
}

std::expected<std::string, std::string> write_info_file(const std::filesystem::path& folder,
                                                        const std::string& content) {
    const auto path = folder / "path.txt";
    // Without O_TRUNC a text shorter than the previous one would leave the old tail in the file.
    if (auto written = platform::write_file(path, O_CREAT | O_TRUNC, content); !written) {
        return std::unexpected(platform::os_error_text(written.error()));
    }
    return std::string("200");
}

std::expected<std::string, std::string> set_info_path(const std::string& content) {
    auto folder = exe_dir();
    if (!folder) {
        return std::unexpected(folder.error());
    }
    return write_info_file(*folder, content);
}

}  // namespace vellara::link
