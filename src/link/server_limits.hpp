// What one local program can tie up of the message socket. Every other
// program on the machine may connect, so a connection that sends nothing,
// or a byte now and then, must not hold its place for long, and the open
// connections are counted.
#pragma once

#include <chrono>
#include <cstddef>

namespace vellara::link {

// The first read takes at most this much; a request that fits it and is
// complete (or plainly broken) is handled from that one read.
constexpr std::size_t first_read_size = 1024;
// A post whose first read ends inside an unfinished JSON value is read on
// until the value ends, the peer shuts its side, this much has arrived, or
// its time is up (see `ServerLimits`). Larger posts are cut there.
constexpr std::size_t max_request_size = std::size_t{64} * 1024;

struct ServerLimits {
    // Connections served at once. At the cap the one that has made the least
    // progress gives way to a newcomer: never the newcomer itself, and one
    // within its first `pace_grace` only after every connection past it. One
    // that gives way before its request is whole is closed without a reply.
    // While every place waits for the store or the channel, further
    // connections wait in the listen queue.
    std::size_t max_connections = 256;
    // From the accept to the end of the request, whatever the pace of its
    // bytes. A client that has sent nothing by then is closed without a
    // reply; one that has sent part of a post gets the reply for what came.
    std::chrono::milliseconds request_time_limit{std::chrono::seconds(10)};
    // Once a request has begun, no byte for this long ends its reading.
    std::chrono::milliseconds request_idle_limit{std::chrono::seconds(2)};
    // Once `pace_grace` has passed since the accept, a request that has not
    // arrived whole must have brought this many bytes a second on average,
    // or its reading ends as at the time limit. The clients of this socket
    // write each request in one piece, so only a trickling client falls
    // behind. Zero: no minimum.
    std::size_t min_request_pace = 1024;
    std::chrono::milliseconds pace_grace{1000};
    // Writing the reply, for a peer that takes no bytes.
    std::chrono::milliseconds reply_time_limit{std::chrono::seconds(10)};
    // After a reply to a request that was not read to its end, what the
    // client still sends is read and dropped until it closes, at most this
    // much for at most this long: closing with unread bytes would reset the
    // connection, and the client could lose the reply.
    std::size_t linger_bytes = std::size_t{1024} * 1024;
    std::chrono::milliseconds linger_time_limit{std::chrono::seconds(2)};
    // After a failed accept (no descriptor left, say) the loop pauses before
    // it tries again: this long at first, twice as long after each further
    // failure, at most `accept_retry_max`. The failure is printed once for
    // the whole run of failures.
    std::chrono::milliseconds accept_retry_first{10};
    std::chrono::milliseconds accept_retry_max{1000};
};

// When the reading of a request must end if no further byte arrives, given
// the `bytes` that came since the connection was `opened`: at the time
// limit; the idle limit after `now` once the request has begun; and
// when its bytes fall behind the minimum pace.
std::chrono::steady_clock::time_point request_read_end(const ServerLimits& limits,
                                                       std::chrono::steady_clock::time_point opened, std::size_t bytes,
                                                       std::chrono::steady_clock::time_point now);

}  // namespace vellara::link
