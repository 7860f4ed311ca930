/*
 * Downloads images as a blocking job, then announces the saved paths over the message socket. The
 * download decides the reply: once it has succeeded, a failed connection or post no longer changes
 * it.
 */
#include "link/save_change_image.hpp"

#include "link/blocking_job.hpp"
#include "link/console.hpp"
#include "link/error_line.hpp"

namespace vellara::link {
namespace {

using DownloadOutcome = std::expected<std::string, std::string>;

// Made outside the coroutine: the job is a capturing lambda.
std::function<DownloadOutcome()> download_job(std::vector<std::string> urls, std::string savepath,
                                              std::chrono::milliseconds limit) {
    // The lambda owns the addresses and the folder, so the job does not depend on the caller's
    // copies.
    return [urls = std::move(urls), savepath = std::move(savepath), limit] {
        return download_images(urls, savepath, limit, print_error_line);
    };
}

}  // namespace

asio::awaitable<std::expected<std::string, std::string>> save_change_image(std::vector<std::string> urls,
                                                                           std::string savepath,
                                                                           SaveImagesOptions options) {
    auto job = co_await run_blocking_job(download_job(std::move(urls), std::move(savepath), options.limit));
    if (!job) {
        co_return std::unexpected(job.error());
    }
    // Two layers of failure: the outer one means the job itself could not run, this inner one that
    // the download reported an error.
    if (!*job) {
        co_return std::unexpected(job->error());
    }
    const std::string joined = **job;
    auto socket = co_await connect_message_socket(options.socket);
    if (socket) {
        print_line("path: " + joined);
        co_await send_socket_message(std::move(*socket), "saveImagePath", joined, options.socket);
    }
    co_return std::string("200");
}

}  // namespace vellara::link
