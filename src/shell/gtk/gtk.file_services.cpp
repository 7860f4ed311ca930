#include "shell/gtk/gtk.file_services.hpp"

#include "platform/folders.hpp"
#include "platform/os_error.hpp"
#include "shell/gtk/gtk.app.hpp"
#include "shell/gtk/gtk.service_args.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <asio/post.hpp>
#include <cerrno>

namespace vellara::shell::gtk {
namespace {

Result<std::string> read_all(const std::string& path) {
    const auto fail = [&path](int code) {
        return std::unexpected("cannot read " + path + ": " + platform::os_error_text(code));
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return fail(errno);
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        return fail(EISDIR);
    }
    std::string bytes;
    if (info.st_size > 0) {
        bytes.reserve(static_cast<std::size_t>(info.st_size));
    }
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got == 0) {
            break;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int code = errno;
            ::close(fd);
            return fail(code);
        }
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

std::string to_base64(const std::string& bytes) {
    gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string result(text);
    g_free(text);
    return result;
}

}  // namespace

void read_binary_file(GtkShellApp& app, const nlohmann::json& args, const Reply& reply) {
    auto path = required_text("fs.readBinaryFile", args, "path");
    if (!path) {
        reply.reject(path.error());
        return;
    }
    // Large pictures take a while: off the main thread, so windows stay live.
    asio::post(app.task_executor(), [path = std::move(*path), reply] {
        auto bytes = read_all(path);
        if (bytes) {
            reply.resolve(to_base64(*bytes));
        } else {
            reply.reject(bytes.error());
        }
    });
}

void download_dir(const Reply& reply) { reply.resolve(platform::download_dir().string()); }

}  // namespace vellara::shell::gtk
