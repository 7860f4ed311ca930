#include "app/run_app.hpp"

#include "app/config.hpp"
#include "app/single_instance.hpp"
#include "app/startup_windows.hpp"
#include "app/wait_for_port.hpp"
#include "commands/dispatch.hpp"
#include "journal/failed_requests.hpp"
#include "json/utf8.hpp"
#include "link/extension_installer.hpp"
#include "link/shared_state.hpp"
#include "link/socket_server.hpp"
#include "platform/folders.hpp"
#include "platform/users_root.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <cstdlib>
#include <iostream>

namespace vellara::app {
namespace {

constexpr unsigned short message_port = 9313;

// APP_DEBUG set to any text (the empty text too) skips the lock. A value
// that is not valid UTF-8 is no text and counts as unset.
bool development_switch_set() {
    const char* value = std::getenv("APP_DEBUG");
    return value != nullptr && json::is_valid_utf8(value);
}

}  // namespace

std::expected<StartOutcome, std::string> run_app(asio::io_context& runtime, const shell::ShellRunner& run_shell) {
    platform::InstanceLock lock;
    if (development_switch_set()) {
        std::cout << "开发环境中运行，跳过锁文件检查。" << std::endl;
    } else {
        auto checked = check_single_instance(lock);
        if (!checked) {
            return std::unexpected(checked.error());
        }
        if (*checked == platform::InstanceLock::Outcome::held_elsewhere) {
            std::cout << "程序已经在运行中。" << std::endl;
            return StartOutcome::second_instance;
        }
    }

    // What killed runs left in the program's own folders goes before anything
    // new is written there; what another live instance writes stays.
    if (auto temp_dir = platform::private_temp_dir()) {
        link::remove_install_leftovers(*temp_dir, platform::users_root());
    }

    asio::ip::tcp::acceptor listener = wait_for_port(runtime, message_port);

    auto channel = std::make_shared<link::MessageChannel>(runtime.get_executor(), link::message_channel_capacity);
    auto store = std::make_shared<link::MessageStore>(runtime.get_executor());
    auto last_received = std::make_shared<link::LastReceived>();
    asio::co_spawn(runtime, link::run_socket_server(std::move(listener), channel, std::move(store)), asio::detached);

    const AppConfig& config = app_config();
    shell::ShellSpec spec;
    spec.identifier = config.identifier;
    spec.version = config.version;
    spec.developer_tools = development_switch_set();
    spec.windows = config.windows;
    spec.handler = commands::dispatch_command;
    asio::any_io_executor runtime_executor = runtime.get_executor();
    spec.setup = [channel, runtime_executor](const shell::AppPtr& app) {
        return setup_app(app, channel, runtime_executor);
    };
    spec.manage = [last_received](shell::App& app) {
        app.manage(last_received);
        app.manage(std::make_shared<journal::JournalLock>());
    };

    // `channel` stays referenced here for the life of the process, so the
    // relay never sees every sender gone.
    const std::string failure = run_shell(std::move(spec));
    std::cerr << "error while building the shell: " << failure << std::endl;
    std::_Exit(1);
}

}  // namespace vellara::app
