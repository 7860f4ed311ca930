// Pieces of the extension installer tests: ZIP packages built with libzip,
// and a download server on a loopback port serving them.
#pragma once

#include "http_test_server.hpp"
#include "script_test_support.hpp"

#include <zip.h>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace vellara::testing {

struct ZipEntry {
    std::string name;     // a name ending in "/" is a folder entry
    std::string content;  // of a file entry
    std::int32_t method = ZIP_CM_DEFLATE;
};

// The bytes of a ZIP archive holding the entries in this order.
inline std::string make_zip(const std::vector<ZipEntry>& entries) {
    TempFolder folder;
    const std::string path = (folder.path() / "package.zip").string();
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        throw std::runtime_error("zip_open failed");
    }
    for (const ZipEntry& entry : entries) {
        zip_int64_t index = -1;
        if (entry.name.ends_with('/')) {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
            index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            if (index >= 0) {
                zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), entry.method, 0);
            }
        }
        if (index < 0) {
            throw std::runtime_error(std::string("adding a zip entry failed: ") + zip_strerror(archive));
        }
    }
    if (zip_close(archive) != 0) {
        throw std::runtime_error(std::string("zip_close failed: ") + zip_strerror(archive));
    }
    return read_file(path).value();
}

// Serves "/ps/cep-plugin.zxp" and "/ps/zxp_updater.json" (and any other
// path) from a table that the test can change; unknown paths get a 404 page.
// A stalled path sends its head and a few bytes, then nothing more until
// the client gives up or the server ends.
class DownloadServer {
public:
    DownloadServer()
        : server_([this](const HttpRequest& request, HttpConnection& connection) {
              std::unique_lock lock(mutex_);
              if (stalled_.contains(request.path())) {
                  lock.unlock();
                  connection.write("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\nConnection: close\r\n\r\nPK");
                  connection.stall(std::chrono::minutes(5));
                  return;
              }
              const auto found = documents_.find(request.path());
              if (found == documents_.end()) {
                  connection.write(http_answer(404, "Not Found", "<html>no such page</html>"));
              } else {
                  connection.write(http_answer(200, "OK", found->second));
              }
          }) {}

    void stall(const std::string& path) {
        std::lock_guard lock(mutex_);
        stalled_.insert(path);
    }

    void put(const std::string& path, std::string body) {
        std::lock_guard lock(mutex_);
        documents_[path] = std::move(body);
    }
    void remove(const std::string& path) {
        std::lock_guard lock(mutex_);
        documents_.erase(path);
    }
    // The base address, without a trailing "/".
    [[nodiscard]] std::string base() const { return server_.url(""); }

private:
    std::mutex mutex_;
    std::map<std::string, std::string> documents_;
    std::set<std::string> stalled_;
    TestHttpServer server_;
};

}  // namespace vellara::testing
