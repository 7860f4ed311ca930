/*
 * Keeps a table of connections under one mutex and picks which one loses its place when the table
 * grows past its cap. Entering, updating and leaving all keep a running count of waiting entries,
 * which tells without a scan whether another connection could give way. When has_room finds no
 * room it leaves a flag, and the next update or leave that makes room clears it and calls
 * room_made_. Both kinds of callback run after the mutex is released.
 */
#include "link/connection_places.hpp"

#include <algorithm>
#include <utility>

namespace vellara::link {
namespace {

using Microseconds = std::chrono::microseconds;

// The time a connection's pace is counted over: its age, at least `grace`.
std::int64_t pace_span(const ConnectionProgress& progress, ConnectionClock::time_point now,
                       ConnectionClock::duration grace) {
    // With a grace of 5 s, a connection 2 s old is counted over 5 s and one 8 s old over 8 s.
    return std::chrono::duration_cast<Microseconds>(std::max(now - progress.opened, grace)).count();
}

}  // namespace

bool gives_way_before(const ConnectionProgress& a, const ConnectionProgress& b, ConnectionClock::time_point now,
                      ConnectionClock::duration grace) {
    const bool a_lingers = a.stage == ConnectionStage::lingering;
    const bool b_lingers = b.stage == ConnectionStage::lingering;
    if (a_lingers != b_lingers) {
        return a_lingers;
    }
    if (!a_lingers) {
        const bool a_new = now - a.opened < grace;
        const bool b_new = now - b.opened < grace;
        if (a_new != b_new) {
            return b_new;
        }
        // a.bytes / span(a) < b.bytes / span(b), without division. Bytes stay
        // below a few megabytes and spans below hours, so the products fit.
        const auto a_pace = static_cast<std::int64_t>(a.bytes) * pace_span(b, now, grace);
        // Each side's bytes are multiplied by the other's span: 1000 bytes over 2 s against 3000
        // over 10 s compares 1000 * 10 with 3000 * 2, so b is the slower. Two newcomers share the
        // same span, which leaves their bytes to decide.
        const auto b_pace = static_cast<std::int64_t>(b.bytes) * pace_span(a, now, grace);
        if (a_pace != b_pace) {
            return a_pace < b_pace;
        }
        if (a_new) {
            // Of newcomers that brought as much, the latest: the places stay
            // with those that came first, and the one that goes has seldom
            // begun to wait for bytes, so its going costs little.
            return a.opened > b.opened;
        }
    }
    // Reached by two lingering connections, or by two past the grace with equal pace.
    return a.opened < b.opened;
}

// A cap of 0 becomes 1; otherwise an empty table would report no room, with no entry whose update
// or leave could change that.
ConnectionPlaces::ConnectionPlaces(std::size_t cap, ConnectionClock::duration grace, std::function<void()> room_made)
    : cap_(std::max<std::size_t>(cap, 1)), grace_(grace), room_made_(std::move(room_made)) {}

bool ConnectionPlaces::has_room() {
    const std::lock_guard lock(mutex_);
    // With a cap of 4 and 4 places, 3 waiting still leaves one that can give way; 4 waiting leaves
    // none.
    const bool room = places_.size() < cap_ || waiting_ < places_.size();
    // Written on each call, so a later call that finds room withdraws the pending room_made_ call.
    starved_ = !room;
    return room;
}

ConnectionPlaces::Id ConnectionPlaces::enter(const ConnectionProgress& progress, std::function<void()> give_way) {
    // Carries the callback out of the locked block: the mutex is not recursive, so a callback that
    // used this table under the lock would deadlock.
    std::function<void()> giving_way;
    Id id = 0;
    {
        const std::lock_guard lock(mutex_);
        id = next_id_++;
        places_.emplace(id, Place{progress, std::move(give_way)});
        if (progress.stage == ConnectionStage::waiting) {
            ++waiting_;
        }
        if (places_.size() > cap_) {
            // One time for the whole scan, so that all candidates are ranked by the same clock
            // reading.
            const auto now = ConnectionClock::now();
            auto first = places_.end();
            for (auto place = places_.begin(); place != places_.end(); ++place) {
                if (place->first == id || place->second.progress.stage == ConnectionStage::waiting) {
                    continue;
                }
                if (first == places_.end() ||
                    gives_way_before(place->second.progress, first->second.progress, now, grace_)) {
                    first = place;
                }
            }
            if (first != places_.end()) {
                giving_way = std::move(first->second.give_way);
                // The erased entry is not a waiting one, so waiting_ needs no change. From here
                // update returns false for its id and leave does nothing.
                places_.erase(first);
            }
        }
    }
    if (giving_way) {
        giving_way();
    }
    return id;
}

bool ConnectionPlaces::update(Id id, ConnectionStage stage, std::size_t bytes) {
    bool room = false;
    {
        const std::lock_guard lock(mutex_);
        const auto place = places_.find(id);
        if (place == places_.end()) {
            return false;
        }
        ConnectionProgress& progress = place->second.progress;
        if (progress.stage == ConnectionStage::waiting && stage != ConnectionStage::waiting) {
            --waiting_;
        } else if (progress.stage != ConnectionStage::waiting && stage == ConnectionStage::waiting) {
            ++waiting_;
        }
        progress.stage = stage;
        progress.bytes = bytes;
        room = room_awaited_and_made();
    }
    if (room) {
        room_made_();
    }
    return true;
}

void ConnectionPlaces::leave(Id id) {
    bool room = false;
    {
        const std::lock_guard lock(mutex_);
        const auto place = places_.find(id);
        if (place == places_.end()) {
            return;
        }
        if (place->second.progress.stage == ConnectionStage::waiting) {
            --waiting_;
        }
        places_.erase(place);
        room = room_awaited_and_made();
    }
    if (room) {
        room_made_();
    }
}

std::size_t ConnectionPlaces::size() const {
    const std::lock_guard lock(mutex_);
    return places_.size();
}

bool ConnectionPlaces::room_awaited_and_made() {
    // The negation of has_room's test. With a cap of 4 and 5 waiting places, one leaving still
    // gives 4 of 4 waiting, so no call is due yet.
    if (!starved_ || (places_.size() >= cap_ && waiting_ == places_.size())) {
        return false;
    }
    // Cleared under the lock, so one failed has_room leads to at most one room_made_ call.
    starved_ = false;
    return true;
}

}  // namespace vellara::link
