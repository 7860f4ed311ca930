#include "updater/install.hpp"

#include "http/client.hpp"
#include "platform/os_error.hpp"
#include "updater/installer_start.hpp"
#include "updater/minisign.hpp"
#include "updater/unpack.hpp"

#include <cerrno>
#include <cstdlib>

namespace vellara::updater {
namespace {

// A new, private folder under `root` that is removed unless kept.
class WorkFolder {
public:
    static std::expected<WorkFolder, std::string> create(const std::filesystem::path& root) {
        std::string pattern = (root / "vellara-update-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            return std::unexpected("cannot create a folder for the update in " + root.string() + ": " +
                                   platform::os_error_text(errno));
        }
        return WorkFolder(pattern);
    }
    WorkFolder(WorkFolder&& other) noexcept : path_(std::move(other.path_)), kept_(other.kept_) { other.kept_ = true; }
    WorkFolder& operator=(WorkFolder&&) = delete;
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    ~WorkFolder() {
        if (!kept_) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    void keep() { kept_ = true; }

private:
    explicit WorkFolder(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
    bool kept_ = false;
};

std::string download_failure(const http::Error& error) {
    if (error.kind == http::ErrorKind::refused) {
        return "the update package could not be downloaded: the server answered " + error.text;
    }
    return "the update package could not be downloaded: " + error.text;
}

}  // namespace

std::expected<PreparedInstaller, std::string> prepare_installer(const Settings& settings, const PlatformEntry& entry) {
    // Key and signature are read before any byte is fetched.
    const auto key = read_public_key(settings.public_key);
    if (!key) {
        return std::unexpected(key.error());
    }
    const auto signature = read_signature(entry.signature);
    if (!signature) {
        return std::unexpected(signature.error());
    }
    auto folder = WorkFolder::create(settings.work_root);
    if (!folder) {
        return std::unexpected(folder.error());
    }

    http::Request request;
    request.url = entry.url;
    request.headers = {{"Accept", "application/octet-stream"}};
    request.timeout = settings.package_timeout;
    auto package = http::download_to_folder(request, folder->path());
    if (!package) {
        return std::unexpected(download_failure(package.error()));
    }
    if (auto verified = verify_file(package->file.path(), *signature, *key); !verified) {
        return std::unexpected("the update was not installed: " + verified.error());
    }

    const auto unpacked_folder = folder->path() / "package";
    std::error_code fault;
    std::filesystem::create_directory(unpacked_folder, fault);
    if (fault) {
        return std::unexpected("cannot create " + unpacked_folder.string() + ": " + fault.message());
    }
    auto files = unpack_zip(package->file.path(), unpacked_folder);
    if (!files) {
        return std::unexpected(files.error());
    }
    auto installer = find_installer(*files);
    if (!installer) {
        return std::unexpected(installer.error());
    }
    // The downloaded archive is removed on return; its content stays for
    // the installer.
    folder->keep();
    return PreparedInstaller{folder->path(), std::move(*installer)};
}

std::expected<PreparedInstaller, std::string> install_update(const Settings& settings, const Offer& offer) {
    auto prepared = prepare_installer(settings, offer.entry);
    if (!prepared) {
        return prepared;
    }
    if (auto started = start_detached(prepared->installer, passive_options); !started) {
        std::error_code ignored;
        std::filesystem::remove_all(prepared->folder, ignored);
        return std::unexpected(started.error());
    }
    return prepared;
}

}  // namespace vellara::updater
