#include "platform/process_list.hpp"

#include "platform/os_error.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <system_error>

namespace vellara::platform {
namespace {

bool is_process_folder(const std::string& name) {
    return !name.empty() && std::ranges::all_of(name, [](unsigned char c) { return std::isdigit(c) != 0; });
}

// The whole file, or nothing when it cannot be read (the process has ended,
// or its entries are not ours to read).
std::string read_small_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return {};
    }
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The length of the valid UTF-8 sequence that starts at `at`, or 0. The
// second byte's range depends on the first, which excludes overlong forms,
// surrogates and code points above U+10FFFF.
std::size_t valid_sequence_length(const std::string& bytes, std::size_t at) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
    }
    if (length == 0 || at + length > bytes.size()) {
        return 0;
    }
    const unsigned char second_low = lead == 0xE0 ? 0xA0 : (lead == 0xF0 ? 0x90 : 0x80);
    const unsigned char second_high = lead == 0xED ? 0x9F : (lead == 0xF4 ? 0x8F : 0xBF);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(bytes[at + i]);
        const unsigned char low = i == 1 ? second_low : 0x80;
        const unsigned char high = i == 1 ? second_high : 0xBF;
        if (next < low || next > high) {
            return 0;
        }
    }
    return length;
}

// The lossy UTF-8 form of a name: each byte that does not belong to a valid
// sequence becomes U+FFFD.
std::string valid_utf8(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (const std::size_t length = valid_sequence_length(bytes, at); length > 0) {
            out.append(bytes, at, length);
            at += length;
        } else {
            out += "\xEF\xBF\xBD";
            ++at;
        }
    }
    return out;
}

std::string process_line(const std::filesystem::path& folder) {
    std::string comm = read_small_file(folder / "comm");
    if (!comm.empty() && comm.back() == '\n') {
        comm.pop_back();
    }
    // argv[0] ends at the first NUL of the command line; kernel threads have none.
    const std::string cmdline = read_small_file(folder / "cmdline");
    std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
    if (const auto slash = argv0.rfind('/'); slash != std::string::npos) {
        argv0.erase(0, slash + 1);
    }
    std::string line = comm;
    if (!argv0.empty() && argv0 != comm) {
        line += line.empty() ? "" : " ";
        line += argv0;
    }
    return valid_utf8(line);
}

}  // namespace

std::expected<std::string, std::string> process_list_text(const std::filesystem::path& proc_root) {
    std::error_code error;
    std::filesystem::directory_iterator entries(proc_root, error);
    if (error) {
        return std::unexpected(os_error_text(error.value()));
    }
    std::string listing;
    // Incremented with an error code: a folder that vanishes while it is read
    // must not end the listing with an exception.
    for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (error) {
            return std::unexpected(os_error_text(error.value()));
        }
        const auto& folder = entries->path();
        if (!is_process_folder(folder.filename().string())) {
            continue;
        }
        std::string line = process_line(folder);
        if (!line.empty()) {
            listing += line;
            listing += '\n';
        }
    }
    if (error) {
        return std::unexpected(os_error_text(error.value()));
    }
    return listing;
}

std::expected<std::string, std::string> process_list_text() { return process_list_text("/proc"); }

}  // namespace vellara::platform
