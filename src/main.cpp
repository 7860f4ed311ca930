// Process entry: builds the program's runtime and runs the start-up body on
// the main thread.
#include "app/run_app.hpp"
#include "shell/gtk/gtk.shell.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <exception>
#include <iostream>
#include <thread>

namespace {

// The runtime serves the message socket and the relay, and nothing that
// blocks: each request is a few microseconds of parsing between socket
// calls. One thread keeps every connection, the store and the relay on one
// core, where a post wakes no other thread of the runtime; the shell's task
// pool and the blocking work run elsewhere.
constexpr int runtime_threads = 1;

}  // namespace

int main() {
    asio::io_context runtime(runtime_threads);
    auto work = asio::make_work_guard(runtime);
    std::jthread worker;
    try {
        worker = std::jthread([&runtime] { runtime.run(); });
    } catch (const std::exception& error) {
        std::cerr << "Failed building the Runtime: " << error.what() << std::endl;
        std::_Exit(1);
    }

    auto outcome = vellara::app::run_app(runtime, vellara::shell::gtk::run_shell);
    if (!outcome) {
        std::cerr << "Error: " << outcome.error() << std::endl;
        std::_Exit(1);
    }
    std::cout.flush();
    std::_Exit(0);
}
