/*
 * Searches the process lister's text for the editor's process name, turning a hit into false and
 * passing a failed listing on as its error.
 */
#include "link/editor_status.hpp"

namespace vellara::link {

bool listing_mentions(std::string_view listing, std::string_view name) {
    return listing.find(name) != std::string_view::npos;
}

std::expected<bool, std::string> get_ps_status(const platform::ProcessLister& list_processes) {
    auto listing = list_processes();
    if (!listing) {
        return std::unexpected(listing.error());
    }
    return !listing_mentions(*listing, editor_process_name);
}

}  // namespace vellara::link
