// The pause of the accept loop after a failed accept. A failure such as
// "too many open files" repeats at once as long as its cause lasts, so the
// loop waits before it tries again, longer after each failure up to a
// ceiling, and says so once per run of failures instead of once per try.
#pragma once

#include <algorithm>
#include <chrono>

namespace vellara::link {

class AcceptBackoff {
public:
    AcceptBackoff(std::chrono::milliseconds first, std::chrono::milliseconds ceiling)
        : first_(first), ceiling_(ceiling) {}

    struct Step {
        bool report;                      // the first failure of a run: print it
        std::chrono::milliseconds pause;  // wait this long before the next accept
    };

    // A failed accept.
    Step failed() {
        const bool report = !failing_;
        failing_ = true;
        const auto pause = std::min(next_, ceiling_);
        next_ = std::min(next_ * 2, ceiling_);
        return {report, pause};
    }

    // A successful accept ends the run.
    void succeeded() {
        failing_ = false;
        next_ = first_;
    }

private:
    std::chrono::milliseconds first_;
    std::chrono::milliseconds ceiling_;
    std::chrono::milliseconds next_ = first_;
    bool failing_ = false;
};

}  // namespace vellara::link
