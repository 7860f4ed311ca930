/*
 * Keeps a sliding window: loads a full span old or older are dropped before the rest are counted.
 */
#include "shell/reload_budget.hpp"

namespace vellara::shell {

bool ReloadBudget::take(Clock::time_point now) {
    while (!taken_.empty() && now - taken_.front() >= span_) {
        taken_.pop_front();
    }
    if (taken_.size() >= most_) {
        return false;
    }
    taken_.push_back(now);
    return true;
}

}  // namespace vellara::shell
