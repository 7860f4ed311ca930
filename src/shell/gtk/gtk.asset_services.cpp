/*
 * Checks the folder argument and passes it to set_asset_folder, settling the reply once on each
 * path: an error from either step rejects and returns early.
 */
#include "shell/gtk/gtk.asset_services.hpp"

#include "shell/gtk/gtk.origin.hpp"
#include "shell/gtk/gtk.service_args.hpp"

namespace vellara::shell::gtk {

void allow_asset_folder(const nlohmann::json& args, const Reply& reply) {
    auto folder = required_text("assets.allowFolder", args, "folder");
    if (!folder) {
        reply.reject(folder.error());
        return;
    }
    if (auto set = set_asset_folder(*folder); !set) {
        reply.reject(set.error());
        return;
    }
    reply.resolve(nullptr);
}

}  // namespace vellara::shell::gtk
