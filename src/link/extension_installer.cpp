#include "link/extension_installer.hpp"

#include "http/client.hpp"
#include "http/temp_file.hpp"
#include "json/utf8.hpp"
#include "link/editor_status.hpp"
#include "link/exe_dir.hpp"
#include "link/package_unpack.hpp"
#include "platform/leftover_sweep.hpp"
#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"
#include "platform/writer_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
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

bool is_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char letter) { return letter >= '0' && letter <= '9'; });
}

// "<prefix><digits>-<digits>", with or without ".old".
bool is_staging_name(std::string_view name) {
    const std::string prefix = staging_prefix();
    if (!name.starts_with(prefix)) {
        return false;
    }
    name.remove_prefix(prefix.size());
    if (name.ends_with(".old")) {
        name.remove_suffix(4);
    }
    const auto dash = name.find('-');
    return dash != std::string_view::npos && is_digits(name.substr(0, dash)) && is_digits(name.substr(dash + 1));
}

// Unpack folders: "cep-plugin-" and six letters or digits.
constexpr std::size_t unpack_random_length = 6;
constexpr std::string_view unpack_letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
std::string unpack_prefix() { return std::string(extension_folder_name) + "-"; }

bool is_unpack_folder_name(std::string_view name) {
    return platform::is_generated_name(name, unpack_prefix(), unpack_random_length, unpack_letters, "");
}

// What an install writes in the temporary folder: the package, its partial
// download and the unpack folders.
std::vector<std::string> remove_abandoned_temp_work(const fs::path& temp_dir) {
    const std::array names = {
        platform::OwnName{[](std::string_view name) { return name == package_file_name; }, platform::EntryKind::file},
        platform::OwnName{[](std::string_view name) { return http::is_temp_file_name(name, http::download_stem); },
                          platform::EntryKind::file},
        platform::OwnName{is_unpack_folder_name, platform::EntryKind::folder},
    };
    return platform::remove_abandoned(temp_dir, names);
}

// What an install writes in the extensions folder: the staging copies.
std::vector<std::string> remove_abandoned_staging(const fs::path& extensions) {
    const std::array names = {platform::OwnName{is_staging_name, platform::EntryKind::folder}};
    return platform::remove_abandoned(extensions, names);
}

// A folder this install made and holds (see platform/writer_lock.hpp).
struct HeldFolder {
    fs::path path;
    platform::UniqueFd lock;
};

// Makes a new folder "<prefix><random>" in `parent` and holds it; `random`
// gives the name's random part.
template <class Random>
std::expected<HeldFolder, std::string> make_held_folder(const fs::path& parent, const std::string& prefix,
                                                        Random random, mode_t mode) {
    int failure = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path folder = parent / (prefix + random());
        auto held = platform::create_held_folder(folder, mode);
        if (held) {
            return HeldFolder{folder, std::move(*held)};
        }
        failure = held.error();
        if (failure != EEXIST && failure != EAGAIN) {
            break;
        }
    }
    return std::unexpected(platform::os_error_text(failure));
}

// A new, empty folder in the extensions folder for putting the new copy
// together, so the final swap is a rename within one file system. Made with
// the usual permissions, which the installed copy keeps.
std::expected<HeldFolder, std::string> make_staging_folder(const fs::path& extensions) {
    std::random_device random;
    const auto name = [&random] { return std::to_string(::getpid()) + "-" + std::to_string(random()); };
    return make_held_folder(extensions, staging_prefix(), name, 0777);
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
// copy and swaps it in. Gives the replaced copy, now under the staging
// folder's name and held until it is removed (nothing there when there was
// no copy). Error: the copy's or the swap's text; the installed copy is then
// as it was and the staging folder gone.
std::expected<HeldFolder, std::string> put_in_place(const fs::path& unpacked, const fs::path& extensions,
                                                    const fs::path& installed, const ExtensionSetup& setup) {
    auto staging = make_staging_folder(extensions);
    if (!staging) {
        return staging;
    }
    std::error_code error;
    fs::copy(unpacked, staging->path, fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
    std::expected<void, std::string> swapped;
    platform::UniqueFd replaced;
    if (error) {
        swapped = std::unexpected(os_text(error));
    } else {
        if (setup.on_step) {
            setup.on_step(InstallStep::staged);
        }
        // The installed copy is held too before it takes a staging name, so
        // a sweep never removes it under this install. Only another
        // instance in the middle of its own swap can hold it already.
        auto held = platform::hold_folder(installed);
        if (held) {
            replaced = std::move(*held);
        }
        if (!held && held.error() == EWOULDBLOCK) {
            swapped = std::unexpected(platform::os_error_text(EWOULDBLOCK));
        } else {
            swapped = swap_into_place(staging->path, installed);
        }
    }
    if (!swapped) {
        fs::remove_all(staging->path, error);
        return std::unexpected(swapped.error());
    }
    return HeldFolder{staging->path, std::move(replaced)};
}

// A new unpack folder "cep-plugin-<random>" in the temporary folder, closed
// to everyone else and held, and removed with everything in it when the
// install ends, however it ends.
class UnpackFolder {
public:
    static std::expected<UnpackFolder, std::string> create(const fs::path& temp_dir) {
        std::random_device random;
        const auto name = [&random] {
            std::uniform_int_distribution<std::size_t> pick(0, unpack_letters.size() - 1);
            std::string letters(unpack_random_length, '\0');
            for (char& letter : letters) {
                letter = unpack_letters[pick(random)];
            }
            return letters;
        };
        auto folder = make_held_folder(temp_dir, unpack_prefix(), name, 0700);
        if (!folder) {
            return std::unexpected(folder.error());
        }
        return UnpackFolder(std::move(*folder));
    }
    UnpackFolder(UnpackFolder&& other) noexcept
        : path_(std::exchange(other.path_, fs::path())), lock_(std::move(other.lock_)) {}
    UnpackFolder& operator=(UnpackFolder&&) = delete;
    UnpackFolder(const UnpackFolder&) = delete;
    UnpackFolder& operator=(const UnpackFolder&) = delete;
    ~UnpackFolder() {
        std::error_code ignored;
        remove(ignored);
    }

    [[nodiscard]] const fs::path& path() const { return path_; }
    // Removed while still held, so no sweep takes it meanwhile.
    void remove(std::error_code& error) {
        if (!path_.empty()) {
            fs::remove_all(path_, error);
            path_.clear();
        }
        lock_.reset();
    }

private:
    explicit UnpackFolder(HeldFolder folder) : path_(std::move(folder.path)), lock_(std::move(folder.lock)) {}
    fs::path path_;
    platform::UniqueFd lock_;
};

}  // namespace

void remove_install_leftovers(const fs::path& temp_dir, const fs::path& users_root) {
    remove_abandoned_temp_work(temp_dir);
    if (auto user = user_name_from_env()) {
        remove_abandoned_staging(extensions_folder(users_root, *user));
    }
}

std::expected<std::string, std::string> download_file(const ExtensionSetup& setup) {
    remove_abandoned_temp_work(setup.temp_dir);
    const fs::path package = setup.temp_dir / std::string(package_file_name);
    http::Request request{.url = package_url(setup.server_url)};
    request.timeout = std::chrono::minutes(10);
    request.low_speed_time = setup.stall_time;
    // The package stays held (see http/temp_file.hpp) while `downloaded`
    // lives, to the end of the install: no sweep takes it meanwhile.
    auto downloaded = http::download_to_folder(request, setup.temp_dir, {.check = accept_any_status()});
    if (!downloaded) {
        return std::unexpected(downloaded.error().text);
    }
    if (auto published = downloaded->file.publish_replacing(package); !published) {
        return std::unexpected(published.error());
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
    const auto entry_done = [&setup] {
        if (setup.on_step) {
            setup.on_step(InstallStep::entry_unpacked);
        }
    };
    if (auto done = unpack_package(package, extension, setup.unpack_limits, entry_done); !done) {
        return std::unexpected(done.error());
    }

    std::error_code error;
    fs::create_directories(extensions, error);
    if (error) {
        return os_text(error);
    }
    remove_abandoned_staging(extensions);
    auto replaced = put_in_place(extension, extensions, installed, setup);
    if (!replaced) {
        return replaced.error();
    }
    fs::remove_all(replaced->path, error);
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
