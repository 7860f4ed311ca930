/*
 * Hands out single-use tokens for local files: offer measures a file and queues a grant, and take
 * removes the grant that matches both token and owner.
 */
#include "shell/file_grants.hpp"

#include "shell/bridge_call.hpp"
#include "shell/file_read.hpp"

#include <algorithm>

namespace vellara::shell {

Result<FileOffer> FileGrants::offer(const std::string& path, const void* owner, std::size_t limit) {
    auto size = regular_file_size(path);
    if (!size) {
        return std::unexpected(size.error());
    }
    FileOffer offer{*size, std::nullopt};
    if (*size > limit) {
        return offer;
    }
    offer.token = new_bridge_token();
    // Locked only after the file was measured, so a slow disk does not hold up take on another
    // thread.
    const std::lock_guard lock(mutex_);
    grants_.push_back(Grant{*offer.token, path, owner});
    // With 32 grants held, a 33rd drops the oldest, whose token then gets nothing from take.
    while (grants_.size() > capacity) {
        grants_.pop_front();
    }
    return offer;
}

std::optional<std::string> FileGrants::take(std::string_view token, const void* owner) {
    const std::lock_guard lock(mutex_);
    const auto found =
        std::ranges::find_if(grants_, [&](const Grant& grant) { return grant.owner == owner && grant.token == token; });
    if (found == grants_.end()) {
        return std::nullopt;
    }
    // Moved out first, because the erase destroys the grant.
    std::string path = std::move(found->path);
    grants_.erase(found);
    return path;
}

}  // namespace vellara::shell
