/*
 * Keeps a map from a record's `params` to the page that is sending it. A hand-out first drops the
 * leases that no longer hold, then gives the page whatever is left unleased.
 */
#include "journal/resend_leases.hpp"

#include <algorithm>
#include <set>
#include <utility>

namespace vellara::journal {

std::vector<std::string> ResendLeases::hand_out(std::vector<std::string> texts, PageId page,
                                                std::span<const PageId> shown) {
    // These views point into `texts`, so the set may only be used before the loop below moves the
    // strings out.
    const std::set<std::string_view> in_journal(texts.begin(), texts.end());
    // Only leases of other pages still shown, on records still there, hold.
    std::erase_if(holders_, [&](const auto& lease) {
        const auto& [params, holder] = lease;
        return holder == page || std::ranges::find(shown, holder) == shown.end() || !in_journal.contains(params);
    });
    std::vector<std::string> free;
    free.reserve(texts.size());
    // New leases are gathered apart from `holders_`, so equal texts in one call are all handed
    // out; entered at once, the first would block the second.
    std::map<std::string, PageId, std::less<>> taken;
    for (std::string& params : texts) {
        if (holders_.contains(params)) {
            continue;
        }
        if (page != 0) {
            taken.emplace(params, page);
        }
        free.push_back(std::move(params));
    }
    holders_.merge(taken);
    return free;
}

void ResendLeases::removed(std::string_view params) {
    if (const auto found = holders_.find(params); found != holders_.end()) {
        holders_.erase(found);
    }
}

void ResendLeases::release(PageId page) {
    std::erase_if(holders_, [page](const auto& lease) { return lease.second == page; });
}

PageId ResendLeases::holder(std::string_view params) const {
    const auto found = holders_.find(params);
    return found == holders_.end() ? 0 : found->second;
}

}  // namespace vellara::journal
