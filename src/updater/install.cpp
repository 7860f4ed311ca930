/*
 * Takes an update from its package entry to a running installer. prepare_installer reads key and
 * signature, downloads, verifies, unpacks and finds the installer, each step returning its error
 * at once; install_update then starts the result. The WorkFolder owns the folder during
 * preparation, and keep() marks the point from which the folder must outlive this code.
 */
#include "updater/install.hpp"

#include "http/client.hpp"
#include "platform/os_error.hpp"
#include "updater/installer_start.hpp"
#include "updater/minisign.hpp"
#include "updater/unpack.hpp"

#include <system_error>

namespace vellara::updater {
namespace {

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
    // Runs before the new folder is created, so it only has earlier installations' folders to look
    // at.
    remove_finished_work_folders(settings.work_root);
    auto folder = WorkFolder::create(settings.work_root);
    if (!folder) {
        return std::unexpected(folder.error());
    }

    http::Request request;
    request.url = entry.url;
    request.headers = {{"Accept", "application/octet-stream"}};
    request.timeout = settings.package_timeout;
    // A limit of its own beside the total timeout, so a stalled transfer can fail before that
    // timeout is reached.
    request.low_speed_time = settings.package_stall_time;
    auto package = http::download_to_folder(request, folder->path());
    if (!package) {
        return std::unexpected(download_failure(package.error()));
    }
    // Must stay ahead of unpack_zip: until this check passes, the archive is unverified data from
    // the network.
    if (auto verified = verify_file(package->file.path(), *signature, *key); !verified) {
        return std::unexpected("the update was not installed: " + verified.error());
    }

    // A subfolder of its own keeps the unpacked files apart from the downloaded archive.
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
    // Copied before `folder` is moved into the shared pointer; the path is still needed for the
    // result.
    const std::filesystem::path path = folder->path();
    return PreparedInstaller{path, std::move(*installer), std::make_shared<WorkFolder>(std::move(*folder))};
}

std::expected<PreparedInstaller, std::string> install_update(const Settings& settings, const Offer& offer) {
    auto prepared = prepare_installer(settings, offer.entry);
    if (!prepared) {
        return prepared;
    }
    const std::vector<std::string> options(passive_options.begin(), passive_options.end());
    // The installer inherits the lock's descriptor, so the folder stays locked after this program
    // has ended. start_detached reports a failed exec too, so success here means the installer's
    // program was really started.
    if (auto started = start_detached(prepared->installer, options, prepared->work->lock_fd()); !started) {
        std::error_code ignored;
        // keep() has already been called, so the folder is removed by hand. The error_code
        // overload does not throw on a file system error, and the reason returned stays that of
        // the failed start.
        std::filesystem::remove_all(prepared->folder, ignored);
        return std::unexpected(started.error());
    }
    return prepared;
}

}  // namespace vellara::updater
