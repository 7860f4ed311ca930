// Body of `save_change_image`: downloads the result images into the save
// folder and posts their paths as `saveImagePath` to the message socket.
#pragma once

#include "link/image_download.hpp"
#include "link/socket_post.hpp"

#include <asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <string>
#include <vector>

namespace vellara::link {

struct SaveImagesOptions {
    std::chrono::milliseconds limit = image_download_limit;  // per address
    SocketPostTarget socket;
};

// The downloads run on a thread of their own while the caller's task waits
// without holding a thread. Rejects with the error of `download_images` when
// nothing was saved, or with the text of a job that could not run; nothing is posted
// then. Otherwise prints "path: <joined paths>" once the socket connection is
// made, posts, and replies "200" whatever became of the post.
asio::awaitable<std::expected<std::string, std::string>> save_change_image(std::vector<std::string> urls,
                                                                           std::string savepath,
                                                                           SaveImagesOptions options = {});

}  // namespace vellara::link
