/*
 * Works out the moment a request's reading must end, as the earliest of up to three deadlines.
 */
#include "link/server_limits.hpp"

#include <algorithm>

namespace vellara::link {

std::chrono::steady_clock::time_point request_read_end(const ServerLimits& limits,
                                                       std::chrono::steady_clock::time_point opened, std::size_t bytes,
                                                       std::chrono::steady_clock::time_point now) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point end = opened + limits.request_time_limit;
    if (bytes > 0) {
        end = std::min(end, now + limits.request_idle_limit);
    }
    if (limits.min_request_pace > 0) {
        const std::chrono::duration<double> earned(static_cast<double>(bytes) /
                                                   static_cast<double>(limits.min_request_pace));
        // With the default limits, 2048 bytes earn 2 s on top of the 1 s grace, so reading ends 3
        // s after opening at the latest; with no bytes, after 1 s.
        end = std::min(end, opened + limits.pace_grace + std::chrono::duration_cast<Clock::duration>(earned));
    }
    return end;
}

}  // namespace vellara::link
