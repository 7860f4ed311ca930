// One page call of a command as the shell hands it to the command handler,
// with the reply handle that settles the page's promise exactly once.
#pragma once

#include "shell/shell.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace vellara::shell {

// Settles a page call once. Copies share one state: the first resolve or
// reject wins, later ones are ignored, and a call that is dropped without an
// outcome is rejected so the page's promise never stays pending.
class Reply {
public:
    using Sink = std::function<void(bool ok, const nlohmann::ordered_json& value)>;

    Reply() = default;
    explicit Reply(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

    void resolve(const nlohmann::ordered_json& value) const { settle(true, value); }
    void reject(const nlohmann::ordered_json& value) const { settle(false, value); }
    [[nodiscard]] bool settled() const { return !state_ || state_->done.load(); }

private:
    struct State {
        explicit State(Sink s) : sink(std::move(s)) {}
        State(const State&) = delete;
        State& operator=(const State&) = delete;
        ~State() {
            if (!done.exchange(true) && sink) {
                sink(false, "the command ended without a reply");
            }
        }
        Sink sink;
        std::atomic<bool> done{false};
    };

    void settle(bool ok, const nlohmann::ordered_json& value) const {
        if (state_ && !state_->done.exchange(true) && state_->sink) {
            state_->sink(ok, value);
        }
    }

    std::shared_ptr<State> state_;
};

struct Invocation {
    std::string name;
    nlohmann::json args = nlohmann::json::object();
    WindowPtr window;        // the calling window
    std::uint64_t page = 0;  // the page load of `window` that made the call (Window::page)
    AppPtr app;
    Reply reply;
};

using CommandHandler = std::function<void(Invocation)>;

}  // namespace vellara::shell
