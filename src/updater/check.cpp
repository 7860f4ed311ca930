/*
 * Fetches the release description and turns it into an offer, an empty optional or an error text.
 * check_for_update does the clean-up and the request, then passes the parsed release to
 * offer_from, which decides without any network access. An empty optional means there is nothing
 * to install and is not a failure.
 */
#include "updater/check.hpp"

#include "http/client.hpp"
#include "updater/endpoint.hpp"
#include "updater/work_folder.hpp"

namespace vellara::updater {

std::expected<std::optional<Offer>, std::string> offer_from(const Release& release, std::string_view target_key,
                                                            std::string_view current_version) {
    // Looked up before the versions are compared, so a description without this platform's entry
    // is an error even when its version is not newer.
    auto entry = platform_entry(release, target_key);
    if (!entry) {
        return std::unexpected(entry.error());
    }
    const auto running = parse_version(current_version);
    if (!running) {
        return std::unexpected("the running version \"" + std::string(current_version) +
                               "\" is not a semantic version: " + running.error());
    }
    // An equal version counts as not newer: running 1.2.0 and offered 1.2.0 gives no offer.
    if (release.version <= *running) {
        return std::optional<Offer>();
    }
    return Offer{release.version_text, release.pub_date, release.notes.value_or(""), std::move(*entry)};
}

std::expected<std::optional<Offer>, std::string> check_for_update(const Settings& settings) {
    // The program an installer starts again checks at once: the folder that
    // installation used goes now that its installer has ended.
    remove_finished_work_folders(settings.work_root);
    http::Request request;
    request.url = fill_placeholders(settings.endpoint, settings.current_version, target_os(), target_arch());
    request.headers = {{"Accept", "application/json"}};
    request.timeout = settings.description_timeout;
    auto response = http::fetch(request);
    if (!response) {
        // Here the server did answer, and the error text carries its answer; the other kinds are
        // reported as an endpoint that could not be reached.
        if (response.error().kind == http::ErrorKind::refused) {
            return std::unexpected("the update endpoint answered " + response.error().text);
        }
        return std::unexpected("the update endpoint could not be reached: " + response.error().text);
    }
    // Handled before parsing, since a 204 response has no body to read.
    if (response->head.status == 204) {
        return std::optional<Offer>();
    }
    auto release = read_release(response->body);
    if (!release) {
        return std::unexpected(release.error());
    }
    return offer_from(*release, target_key(), settings.current_version);
}

}  // namespace vellara::updater
