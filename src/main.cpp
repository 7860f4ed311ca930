// Process entry: builds the program's runtime and runs the start-up body on
// the main thread.
#include "app/run_app.hpp"
#include "shell/gtk/gtk.shell.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <exception>
#include <iostream>
#include <thread>
#include <vector>

int main() {
    asio::io_context runtime;
    auto work = asio::make_work_guard(runtime);
    std::vector<std::jthread> workers;
    try {
        const unsigned count = std::max(2U, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < count; ++i) {
            workers.emplace_back([&runtime] { runtime.run(); });
        }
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
