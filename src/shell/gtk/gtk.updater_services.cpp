#include "shell/gtk/gtk.updater_services.hpp"

#include "shell/gtk/gtk.main_thread.hpp"
#include "updater/check.hpp"
#include "updater/install.hpp"
#include "updater/settings.hpp"

#include <gtk/gtk.h>
#include <exception>
#include <thread>

namespace vellara::shell::gtk {
namespace {

nlohmann::ordered_json offer_value(const std::optional<updater::Offer>& offer) {
    if (!offer) {
        return {{"available", false}};
    }
    nlohmann::ordered_json value{{"available", true}, {"version", offer->version}};
    value["date"] = offer->date ? nlohmann::ordered_json(*offer->date) : nlohmann::ordered_json(nullptr);
    value["notes"] = offer->notes;
    return value;
}

void run_check(Reply reply) {
    auto settings = updater::compiled_settings();
    if (!settings) {
        reply.reject(settings.error());
        return;
    }
    auto offer = updater::check_for_update(*settings);
    if (!offer) {
        reply.reject(offer.error());
        return;
    }
    reply.resolve(offer_value(*offer));
}

void run_install(Reply reply) {
    auto settings = updater::compiled_settings();
    if (!settings) {
        reply.reject(settings.error());
        return;
    }
    // The offer is fetched anew: the page holds only what it shows.
    auto offer = updater::check_for_update(*settings);
    if (!offer) {
        reply.reject(offer.error());
        return;
    }
    if (!*offer) {
        reply.reject("there is no update to install");
        return;
    }
    if (auto installed = updater::install_update(*settings, **offer); !installed) {
        reply.reject(installed.error());
        return;
    }
    // The installer runs now and starts the program again when it is done.
    // Ending the main loop ends the process with exit code 0; the answer is
    // queued first, so it goes out before.
    reply.resolve(nullptr);
    post_to_main([] { gtk_main_quit(); });
}

// The updater blocks on the network: a thread of its own per call keeps
// the GUI thread and the shell's task pool free.
void on_own_thread(void (*work)(Reply), const Reply& reply) {
    try {
        std::thread(work, reply).detach();
    } catch (const std::exception& error) {
        reply.reject(std::string("the updater could not start: ") + error.what());
    }
}

}  // namespace

void check_update(const Reply& reply) { on_own_thread(run_check, reply); }

void install_update(const Reply& reply) { on_own_thread(run_install, reply); }

}  // namespace vellara::shell::gtk
