// The places of the connections the message socket serves at once, and how
// far each of them has come. Any program on the machine may connect, so the
// places are capped; at the cap a newcomer does not wait in the listen queue
// behind slow or silent clients: the connection that has made the least
// progress gives way to it instead.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace vellara::link {

using ConnectionClock = std::chrono::steady_clock;

enum class ConnectionStage : std::uint8_t {
    reading,    // its request has not arrived whole
    waiting,    // its whole request waits for the store or the channel
    replying,   // its reply is still being written
    lingering,  // answered; what the client still sends is read and dropped
};

struct ConnectionProgress {
    ConnectionStage stage = ConnectionStage::reading;
    std::size_t bytes = 0;  // read and written so far
    ConnectionClock::time_point opened;
};

// Whether `a` gives way before `b` at `now`. A waiting connection never
// gives way: its request is whole and is served in its turn. A lingering
// one has had its reply and gives way first, the oldest first. Of the
// others, one past its first `grace` gives way before one within it: a
// newcomer's pace says little yet, and a whole post on its way must not be
// cut for the crowd that came before it. Among those past the grace, by
// their pace, bytes per second since the accept, the slowest first, and of
// equal paces the oldest; among those within it, by their bytes, the fewest
// first (their bytes counted over `grace`), and of equal bytes the latest.
bool gives_way_before(const ConnectionProgress& a, const ConnectionProgress& b, ConnectionClock::time_point now,
                      ConnectionClock::duration grace);

class ConnectionPlaces {
public:
    using Id = std::uint64_t;

    // `room_made` is called, from any thread, once room is made after
    // `has_room` found none.
    ConnectionPlaces(std::size_t cap, ConnectionClock::duration grace, std::function<void()> room_made);

    // True when a newcomer can have a place: one is free, or one can give
    // way. When false, `room_made` is called as soon as that changes.
    bool has_room();

    // Gives a connection a place. At the cap the connection that gives way
    // first among the others loses its place and its `give_way` is called;
    // the newcomer itself never does on entry. When every other connection
    // waits, none can give way and the newcomer is let in above the cap (so
    // the places never exceed the cap, nor the waiting ones and one more).
    Id enter(const ConnectionProgress& progress, std::function<void()> give_way);

    // Records how far a connection has come; false when it has given way.
    bool update(Id id, ConnectionStage stage, std::size_t bytes);

    void leave(Id id);

    [[nodiscard]] std::size_t size() const;

private:
    struct Place {
        ConnectionProgress progress;
        std::function<void()> give_way;
    };

    // With the lock held: whether room was waited for and is there now.
    bool room_awaited_and_made();

    const std::size_t cap_;
    const ConnectionClock::duration grace_;
    const std::function<void()> room_made_;
    mutable std::mutex mutex_;
    std::unordered_map<Id, Place> places_;
    std::size_t waiting_ = 0;  // places in the waiting stage
    Id next_id_ = 0;
    bool starved_ = false;  // `has_room` found none
};

// A connection's hold on its place, released when the connection ends.
// Without a table (a connection served on its own) it never gives way.
class PlaceTicket {
public:
    PlaceTicket() = default;
    PlaceTicket(std::shared_ptr<ConnectionPlaces> places, ConnectionPlaces::Id id)
        : places_(std::move(places)), id_(id) {}
    PlaceTicket(const PlaceTicket&) = delete;
    PlaceTicket& operator=(const PlaceTicket&) = delete;
    PlaceTicket(PlaceTicket&& other) noexcept : places_(std::move(other.places_)), id_(other.id_) {}
    PlaceTicket& operator=(PlaceTicket&&) = delete;
    ~PlaceTicket() {
        if (places_) {
            places_->leave(id_);
        }
    }

    // False once the connection has given way.
    bool update(ConnectionStage stage, std::size_t bytes) { return !places_ || places_->update(id_, stage, bytes); }

private:
    std::shared_ptr<ConnectionPlaces> places_;
    ConnectionPlaces::Id id_ = 0;
};

}  // namespace vellara::link
