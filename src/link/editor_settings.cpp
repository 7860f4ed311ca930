/*
 * Goes through the known version labels and sees to it that each one's settings file holds the
 * wanted line. A file is created, left alone or appended to, depending on what is found. Failures
 * travel up as text to set_config_warn, which prints them and goes on with the next label.
 */
#include "link/editor_settings.hpp"

#include "json/utf8.hpp"
#include "link/exe_dir.hpp"
#include "platform/file_io.hpp"
#include "platform/os_error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <expected>
#include <utility>

namespace vellara::link {
namespace {

constexpr std::string_view wanted_line = "WarnRunningScripts 0";

std::expected<void, std::string> write_to(const std::filesystem::path& path, int flags, std::string_view bytes) {
    if (auto written = platform::write_file(path, flags, bytes); !written) {
        return std::unexpected(platform::os_error_text(written.error()));
    }
    return {};
}

std::expected<std::string, std::string> read_text(const std::filesystem::path& path) {
    auto content = platform::read_file(path);
    if (!content) {
        return std::unexpected(platform::os_error_text(content.error()));
    }
    // Checked before anything is appended, so a file in another encoding is reported as an error
    // and keeps its bytes.
    if (!json::is_valid_utf8(*content)) {
        return std::unexpected(std::string("stream did not contain valid UTF-8"));
    }
    return std::move(*content);
}

// Steps 3 and 4 for one settings file; the error is the failed step's text.
std::expected<void, std::string> ensure_line(const std::filesystem::path& path, const std::string& shown,
                                             const PrintLine& print) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        print("PSUserConfig.txt 不存在，创建新文件: " + shown);
        // O_CREAT makes the file but not its folders, so a missing settings folder comes back as
        // this write's error.
        return write_to(path, O_CREAT | O_TRUNC, std::string(wanted_line) + "\n");
    }
    auto text = read_text(path);
    if (!text) {
        return std::unexpected(text.error());
    }
    // This check keeps repeated runs from adding the line again.
    if (text->find(wanted_line) != std::string::npos) {
        print("PSUserConfig.txt 已经包含所需内容: " + shown);
        return {};
    }
    // A last line without its line break would otherwise run on into ours.
    const bool open_last_line = !text->empty() && text->back() != '\n' && text->back() != '\r';
    // A file ending in "A 1" gets a line break, the wanted line and a line break; an empty file
    // gets no leading break.
    std::string addition = open_last_line ? "\n" : "";
    addition += wanted_line;
    addition += '\n';
    // O_APPEND without O_TRUNC keeps the settings already in the file.
    if (auto appended = write_to(path, O_APPEND, addition); !appended) {
        return appended;
    }
    print("已成功添加内容到PSUserConfig.txt: " + shown);
    return {};
}

}  // namespace

std::filesystem::path editor_settings_path(const std::filesystem::path& profile, std::string_view label) {
    const std::string folder = "Adobe Photoshop " + std::string(label);
    return profile / "AppData" / "Roaming" / "Adobe" / folder / (folder + " Settings") / "PSUserConfig.txt";
}

std::string set_config_warn(const std::filesystem::path& profile, const PrintLine& print) {
    for (const std::string_view label : editor_version_labels) {
        const std::filesystem::path path = editor_settings_path(profile, label);
        const std::string shown = quoted_literal(path.string());
        // A label that succeeds prints two lines, one from ensure_line and this one. A failed
        // creation also prints two: the notice that the file is being created, then the error.
        if (auto done = ensure_line(path, shown, print); done) {
            print("成功处理 PSUserConfig.txt: " + shown);
        } else {
            print("处理 PSUserConfig.txt 时出错: " + shown + " - " + done.error());
        }
    }
    return "success";
}

}  // namespace vellara::link
