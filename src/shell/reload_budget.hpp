// How often a window loads a page again by itself after the page's web
// process died. A process ended for want of memory or by an engine crash
// comes back with a fresh load; a page that dies at every load must not be
// loaded for ever, each load starting a new web process.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace vellara::shell {

class ReloadBudget {
public:
    using Clock = std::chrono::steady_clock;

    // At most `most` loads within any `span`.
    ReloadBudget(std::size_t most, Clock::duration span) : most_(most), span_(span) {}

    // A page died at `now`: whether it may be loaded again. A load that is
    // allowed counts against the budget; one refused does not.
    bool take(Clock::time_point now);

    [[nodiscard]] std::size_t most() const { return most_; }
    [[nodiscard]] Clock::duration span() const { return span_; }

private:
    std::size_t most_;
    Clock::duration span_;
    std::deque<Clock::time_point> taken_;  // the loads allowed within the span, oldest first
};

}  // namespace vellara::shell
