// Pieces of the updater tests: a temporary folder, ZIP packages with Unix
// modes built with libzip, and minisign keys and signatures made by
// Debian's minisign program (not by our code).
#pragma once

#include "http_test_server.hpp"
#include "platform/process.hpp"

#include <sodium.h>
#include <zip.h>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vellara::testing {

class UpdaterTempFolder {
public:
    UpdaterTempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vellara-updater-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    UpdaterTempFolder(const UpdaterTempFolder&) = delete;
    UpdaterTempFolder& operator=(const UpdaterTempFolder&) = delete;
    ~UpdaterTempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline void write_bytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline std::string to_base64(const std::string& bytes) {
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating NUL
    return text;
}

inline std::string from_base64(const std::string& text) {
    std::string bytes(text.size(), '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                          nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        throw std::runtime_error("not base64: " + text);
    }
    bytes.resize(length);
    return bytes;
}

struct UnixZipEntry {
    std::string name;     // a name ending in "/" is a folder entry
    std::string content;  // of a file entry; the target of a link entry
    unsigned mode = 0;    // Unix mode with its type bits (e.g. 0100755); 0 records none
};

inline void make_update_zip(const std::filesystem::path& file, const std::vector<UnixZipEntry>& entries) {
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        throw std::runtime_error("zip_open failed");
    }
    for (const auto& entry : entries) {
        zip_int64_t index = -1;
        if (entry.name.ends_with('/')) {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
            index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        }
        if (index < 0) {
            throw std::runtime_error(std::string("adding a zip entry failed: ") + zip_strerror(archive));
        }
        const zip_uint8_t system = entry.mode == 0 ? ZIP_OPSYS_DOS : ZIP_OPSYS_UNIX;
        zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, system,
                                         static_cast<zip_uint32_t>(entry.mode) << 16);
    }
    if (zip_close(archive) != 0) {
        throw std::runtime_error(std::string("zip_close failed: ") + zip_strerror(archive));
    }
}

// Runs minisign with its output dropped; throws when it fails, so a test
// never runs on a fixture that was not made.
inline void run_minisign(std::vector<std::string> args) {
    asio::io_context io;
    std::expected<platform::ProcessExit, std::string> ended = std::unexpected(std::string("did not run"));
    asio::co_spawn(io, platform::run_process_drained(platform::ProcessSpec{"minisign", std::move(args)}),
                   [&ended](std::exception_ptr, std::expected<platform::ProcessExit, std::string> result) {
                       ended = std::move(result);
                   });
    io.run();
    if (!ended || ended->code != 0 || ended->signal != 0) {
        throw std::runtime_error("minisign failed: " + (ended ? std::to_string(ended->code) : ended.error()));
    }
}

// A key pair made with `minisign -G -W` (no password).
struct MinisignKey {
    std::filesystem::path public_file;
    std::filesystem::path secret_file;
    // Base64 of the public-key file: the form the updater is configured with.
    [[nodiscard]] std::string public_base64() const { return to_base64(read_bytes(public_file)); }
};

inline MinisignKey make_minisign_key(const std::filesystem::path& folder, const std::string& name) {
    MinisignKey key{folder / (name + ".pub"), folder / (name + ".key")};
    run_minisign({"-G", "-W", "-p", key.public_file.string(), "-s", key.secret_file.string()});
    return key;
}

enum class SignForm { prehashed, legacy };

// The text of the signature file minisign makes over `file`.
inline std::string minisign_signature(const MinisignKey& key, const std::filesystem::path& file, SignForm form,
                                      const std::string& trusted_comment = "timestamp:0\tfile:package.zip") {
    const auto signature_file = file.string() + ".minisig";
    std::vector<std::string> args{"-S",           "-s", key.secret_file.string(), "-m", file.string(), "-x",
                                  signature_file, "-t", trusted_comment};
    if (form == SignForm::legacy) {
        args.push_back("-l");
    }
    run_minisign(std::move(args));
    return read_bytes(signature_file);
}

// The signature file's lines.
inline std::vector<std::string> signature_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

inline std::string join_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line + "\n";
    }
    return text;
}

// The signature file with the key id of its signature line replaced by
// that of `other` (another signature's text).
inline std::string with_key_id_of(const std::string& signature, const std::string& other) {
    auto lines = signature_lines(signature);
    auto bytes = from_base64(lines.at(1));
    bytes.replace(2, 8, from_base64(signature_lines(other).at(1)).substr(2, 8));
    lines[1] = to_base64(bytes);
    return join_lines(lines);
}

// A download server on a loopback port answering fixed routes by path
// (queries ignored); any other path gets 404. A stalled route sends its head
// and the first bytes of its body, then nothing more until the client gives
// up or the server ends.
class UpdateServer {
public:
    struct Route {
        int status = 200;
        std::string body;
        std::string content_type = "application/json";
        bool stall = false;
    };

    UpdateServer()
        : server_([this](const HttpRequest& request, HttpConnection& connection) { answer(request, connection); }) {}

    void set(const std::string& path, Route route) {
        std::lock_guard lock(mutex_);
        routes_[path] = std::move(route);
    }
    [[nodiscard]] std::string url(const std::string& target) const { return server_.url(target); }
    [[nodiscard]] std::vector<HttpRequest> requests() const { return server_.requests(); }

private:
    static const char* reason(int status) {
        switch (status) {
            case 200:
                return "OK";
            case 204:
                return "No Content";
            case 404:
                return "Not Found";
            default:
                return "Internal Server Error";
        }
    }

    void answer(const HttpRequest& request, HttpConnection& connection) {
        Route route{404, "not here", "text/plain"};
        {
            std::lock_guard lock(mutex_);
            if (const auto found = routes_.find(request.path()); found != routes_.end()) {
                route = found->second;
            }
        }
        const std::string answer =
            http_answer(route.status, reason(route.status), route.body, {"Content-Type: " + route.content_type});
        if (route.stall) {
            connection.write(answer.substr(0, answer.size() - route.body.size() / 2));
            connection.stall(std::chrono::minutes(5));
            return;
        }
        connection.write(answer);
    }

    std::mutex mutex_;
    std::map<std::string, Route> routes_;
    TestHttpServer server_;  // declared last: its threads end before the routes go
};

}  // namespace vellara::testing
