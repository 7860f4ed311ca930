// Which page is resending which journal record.
//
// Every window that loads the pages resends the journal, and so does every
// reload. Without a hand-out, two of them running at once (the main window
// and a chooser opened meanwhile, or a page and its own reload) would each
// post every record and the collector would get them twice. Instead each
// record is handed to one page at a time: it is handed out again only once
// it is released (the page's resend ended without removing it) or the page
// holding it is no longer shown (its window closed or loaded a page anew).
//
// The leases live in memory only. A fresh start has none, so a record whose
// resender was killed mid-way is simply sent again: nothing is lost.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellara::journal {

// One page load in one window, numbered by the shell, unique in the process;
// 0 for a call that comes from no page.
using PageId = std::uint64_t;

class ResendLeases {
public:
    // Of `texts` (the journal's `params` in file order), those `page` may
    // send: every text except those leased to another page in `shown` (the
    // pages shown now). They are leased to `page`; its own earlier leases
    // are handed back to it. Leases held by pages no longer shown, and those
    // of texts no longer in the journal, end here. Page 0 gets the same
    // texts but takes no lease, as no later call could be known to be its.
    std::vector<std::string> hand_out(std::vector<std::string> texts, PageId page, std::span<const PageId> shown);

    // The records of `params` are gone from the journal: their lease ends.
    void removed(std::string_view params);

    // The resend of `page` has ended: what it did not remove is free again.
    void release(PageId page);

    // The page holding the lease of `params`, 0 when none does.
    [[nodiscard]] PageId holder(std::string_view params) const;

private:
    std::map<std::string, PageId, std::less<>> holders_;
};

}  // namespace vellara::journal
