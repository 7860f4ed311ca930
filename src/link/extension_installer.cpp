#include "link/extension_installer.hpp"

#include "http/client.hpp"
#include "json/utf8.hpp"
#include "link/editor_status.hpp"
#include "link/exe_dir.hpp"
#include "link/package_unpack.hpp"
#include "platform/os_error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

namespace vellara::link {
namespace {

namespace fs = std::filesystem;

// Whatever the server answers is taken as the package; a page that is no
// archive is refused by the archive reader.
http::HeadCheck accept_any_status() {
    return [](const http::Head&) -> std::expected<void, std::string> { return {}; };
}

std::string os_text(const std::error_code& error) { return platform::os_error_text(error.value()); }

// Staging copies are named "<prefix><pid>-<random>" (and "….old" for a
// moment while an old copy is moved aside).
std::string staging_prefix() { return "." + std::string(extension_folder_name) + ".new-"; }

// Removes the staging copies that an install killed midway left in the
// extensions folder. Installs run one at a time (on the main thread), so
// none of them can be in use.
void remove_leftover_staging(const fs::path& extensions) {
    const std::string prefix = staging_prefix();
    std::error_code error;
    std::vector<fs::path> leftovers;
    for (fs::directory_iterator entries(extensions, error); !error && entries != fs::directory_iterator();
         entries.increment(error)) {
        if (entries->path().filename().string().starts_with(prefix)) {
            leftovers.push_back(entries->path());
        }
    }
    for (const fs::path& leftover : leftovers) {
        fs::remove_all(leftover, error);
    }
}

// A new, empty folder in the extensions folder for putting the new copy
// together, so the final swap is a rename within one file system. Made with
// the usual permissions, which the installed copy keeps.
std::expected<fs::path, std::string> make_staging_folder(const fs::path& extensions) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path folder =
            extensions / (staging_prefix() + std::to_string(::getpid()) + "-" + std::to_string(random()));
        if (::mkdir(folder.c_str(), 0777) == 0) {
            return folder;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    return std::unexpected(platform::os_error_text(errno));
}

// Puts `staging` in the place of `installed`; afterwards `staging` holds the
// replaced copy, if there was one, to be removed.
std::expected<void, std::string> swap_into_place(const fs::path& staging, const fs::path& installed) {
    std::error_code error;
    const bool replacing = fs::symlink_status(installed, error).type() != fs::file_type::not_found;
    if (!replacing) {
        if (::rename(staging.c_str(), installed.c_str()) != 0) {
            return std::unexpected(platform::os_error_text(errno));
        }
        return {};
    }
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, installed.c_str(), RENAME_EXCHANGE) == 0) {
        return {};
    }
    if (errno != EINVAL) {
        return std::unexpected(platform::os_error_text(errno));
    }
    // A file system without exchange: move the old copy aside first, and
    // back when the new one cannot take its place.
    const fs::path aside = staging.string() + ".old";
    if (::rename(installed.c_str(), aside.c_str()) != 0) {
        return std::unexpected(platform::os_error_text(errno));
    }
    if (::rename(staging.c_str(), installed.c_str()) != 0) {
        const int failure = errno;
        // Best effort: the failure reported is the one that stopped the swap.
        static_cast<void>(::rename(aside.c_str(), installed.c_str()));
        return std::unexpected(platform::os_error_text(failure));
    }
    if (::rename(aside.c_str(), staging.c_str()) != 0) {
        return std::unexpected(platform::os_error_text(errno));
    }
    return {};
}

// Copies the unpacked extension into a staging folder beside the installed
// copy and swaps it in. Error: the copy's or the swap's text; the installed
// copy is then as it was and the staging folder gone.
std::expected<fs::path, std::string> put_in_place(const fs::path& unpacked, const fs::path& extensions,
                                                  const fs::path& installed) {
    auto staging = make_staging_folder(extensions);
    if (!staging) {
        return staging;
    }
    std::error_code error;
    fs::copy(unpacked, *staging, fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
    std::expected<void, std::string> swapped;
    if (error) {
        swapped = std::unexpected(os_text(error));
    } else {
        swapped = swap_into_place(*staging, installed);
    }
    if (!swapped) {
        fs::remove_all(*staging, error);
        return std::unexpected(swapped.error());
    }
    return staging;
}

// A new unpack folder "cep-plugin-XXXXXX" in the temporary folder, made by
// mkdtemp so no one else can have prepared it, and removed with everything
// in it when the install ends, however it ends.
class UnpackFolder {
public:
    static std::expected<UnpackFolder, std::string> create(const fs::path& temp_dir) {
        std::string pattern = (temp_dir / (std::string(extension_folder_name) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            return std::unexpected(platform::os_error_text(errno));
        }
        return UnpackFolder(fs::path(pattern));
    }
    UnpackFolder(UnpackFolder&& other) noexcept : path_(std::exchange(other.path_, fs::path())) {}
    UnpackFolder& operator=(UnpackFolder&&) = delete;
    UnpackFolder(const UnpackFolder&) = delete;
    UnpackFolder& operator=(const UnpackFolder&) = delete;
    ~UnpackFolder() {
        std::error_code ignored;
        remove(ignored);
    }

    [[nodiscard]] const fs::path& path() const { return path_; }
    void remove(std::error_code& error) {
        if (!path_.empty()) {
            fs::remove_all(path_, error);
            path_.clear();
        }
    }

private:
    explicit UnpackFolder(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
};

}  // namespace

std::expected<std::string, std::string> download_file(const ExtensionSetup& setup) {
    const fs::path package = setup.temp_dir / std::string(package_file_name);
    http::Request request{.url = package_url(setup.server_url)};
    request.timeout = std::chrono::minutes(10);
    request.low_speed_time = setup.stall_time;
    if (auto downloaded = http::download_to_file(request, package, {.check = accept_any_status()}); !downloaded) {
        return std::unexpected(downloaded.error().text);
    }

    if (!json::is_valid_utf8(setup.temp_dir.string())) {
        return std::unexpected(std::string("Invalid path"));
    }
    auto user = user_name_from_env();
    if (!user) {
        return std::unexpected(user.error());
    }
    const fs::path extensions = extensions_folder(setup.users_root, *user);
    const fs::path installed = extensions / std::string(extension_folder_name);

    // The editor check comes before anything is touched: the installed copy
    // stays in use while the editor runs.
    auto listing = setup.list_processes();
    if (!listing) {
        return std::unexpected(listing.error());
    }
    if (listing_mentions(*listing, editor_name_part)) {
        setup.print(close_editor_reply);
        return std::string(close_editor_reply);
    }

    // A fresh folder for every install, so files of an earlier, larger
    // package are never installed along with this one.
    auto unpacked = UnpackFolder::create(setup.temp_dir);
    if (!unpacked) {
        return std::unexpected(unpacked.error());
    }
    // The extension's folder inside it comes into being with the first entry:
    // a package without entries leaves nothing to copy, and the copy's
    // failure then leaves the installed copy alone.
    const fs::path extension = unpacked->path() / std::string(extension_folder_name);
    if (auto done = unpack_package(package, extension, setup.unpack_limits); !done) {
        return std::unexpected(done.error());
    }

    std::error_code error;
    fs::create_directories(extensions, error);
    if (error) {
        return os_text(error);
    }
    remove_leftover_staging(extensions);
    auto replaced = put_in_place(extension, extensions, installed);
    if (!replaced) {
        return replaced.error();
    }
    fs::remove_all(*replaced, error);
    if (error) {
        return std::unexpected(os_text(error));
    }
    fs::remove(package, error);
    if (!error) {
        unpacked->remove(error);
    }
    if (error) {
        return std::unexpected(os_text(error));
    }
    return std::string(installed_reply);
}

}  // namespace vellara::link
