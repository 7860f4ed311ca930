#include "link/connection_places.hpp"
#include "link/server_limits.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace vellara::link {
namespace {

using namespace std::chrono_literals;
using Stage = ConnectionStage;

const ConnectionClock::time_point now = ConnectionClock::now();
constexpr auto grace = 1s;

struct OrderCase {
    std::string name;
    ConnectionProgress first;
    ConnectionProgress second;
    bool first_gives_way;
};

void PrintTo(const OrderCase& order, std::ostream* out) { *out << order.name; }

class GivingWayOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(GivingWayOrder, FollowsStageThenPaceThenAge) {
    const OrderCase& order = GetParam();
    EXPECT_EQ(gives_way_before(order.first, order.second, now, grace), order.first_gives_way);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GivingWayOrder,
    ::testing::Values(
        OrderCase{"LingeringBeforeReading", {Stage::lingering, 5000, now - 1s}, {Stage::reading, 1, now - 5s}, true},
        OrderCase{"ReadingAfterLingering", {Stage::reading, 1, now - 5s}, {Stage::lingering, 5000, now - 1s}, false},
        OrderCase{"OlderLingeringFirst", {Stage::lingering, 900, now - 3s}, {Stage::lingering, 0, now - 1s}, true},
        OrderCase{"SlowerPaceFirst", {Stage::reading, 10, now - 10s}, {Stage::reading, 40, now - 10s}, true},
        OrderCase{"FasterPaceLater", {Stage::reading, 40, now - 10s}, {Stage::reading, 10, now - 10s}, false},
        // Within the grace bytes count, not the few milliseconds they took.
        OrderCase{
            "NewcomerWithFewerBytesFirst", {Stage::reading, 36, now - 1ms}, {Stage::reading, 1024, now - 500ms}, true},
        OrderCase{
            "NewcomerWithMoreBytesLater", {Stage::reading, 1024, now - 1ms}, {Stage::reading, 36, now - 500ms}, false},
        // A trickle's pace falls as it ages: 100 bytes in 100 s is slower
        // than 36 bytes within the grace.
        OrderCase{"OldTrickleBeforeNewcomer", {Stage::reading, 100, now - 100s}, {Stage::reading, 36, now - 1ms}, true},
        OrderCase{"ReplyingByItsPaceToo", {Stage::replying, 10, now - 10s}, {Stage::reading, 40, now - 10s}, true},
        // Within its first second a newcomer gives way only after everyone
        // past it, however little it has brought yet.
        OrderCase{"PastTheGraceBeforeNewcomer", {Stage::reading, 9000, now - 2s}, {Stage::reading, 1, now - 1ms}, true},
        OrderCase{"NewcomerAfterPastTheGrace", {Stage::reading, 1, now - 1ms}, {Stage::reading, 9000, now - 2s}, false},
        OrderCase{"SamePaceOlderFirst", {Stage::reading, 10, now - 2s}, {Stage::reading, 5, now - 1s}, true},
        OrderCase{"SamePaceYoungerLater", {Stage::reading, 5, now - 1s}, {Stage::reading, 10, now - 2s}, false},
        // Of newcomers with as many bytes, the latest gives way.
        OrderCase{
            "SameBytesLatestNewcomerFirst", {Stage::reading, 35, now - 1ms}, {Stage::reading, 35, now - 300ms}, true},
        OrderCase{"SameBytesEarlierNewcomerLater",
                  {Stage::reading, 35, now - 300ms},
                  {Stage::reading, 35, now - 1ms},
                  false}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

// A table of places with a record of who was told to give way and how often
// room was reported.
class Places : public ::testing::Test {
protected:
    ConnectionPlaces::Id enter(Stage stage, std::size_t bytes, ConnectionClock::duration age, const std::string& name) {
        return places_.enter({stage, bytes, ConnectionClock::now() - age}, [this, name] { gave_way_.push_back(name); });
    }

    std::vector<std::string> gave_way_;
    int rooms_made_ = 0;
    ConnectionPlaces places_{3, grace, [this] { ++rooms_made_; }};
};

TEST_F(Places, AtTheCapTheConnectionWithTheLeastProgressGivesWay) {
    const auto slow = enter(Stage::reading, 40, 10s, "slow");
    const auto fast = enter(Stage::reading, 900, 2s, "fast");
    const auto answered = enter(Stage::waiting, 30, 20s, "answered");
    EXPECT_TRUE(gave_way_.empty()) << "below the cap nobody gives way";

    const auto newcomer = enter(Stage::reading, 300, 0s, "newcomer");
    EXPECT_EQ(gave_way_, std::vector<std::string>{"slow"});
    EXPECT_EQ(places_.size(), 3U);
    EXPECT_FALSE(places_.update(slow, Stage::reading, 41)) << "the one that gave way has no place left";
    EXPECT_TRUE(places_.update(fast, Stage::reading, 1000));
    EXPECT_TRUE(places_.update(answered, Stage::waiting, 30));
    EXPECT_TRUE(places_.update(newcomer, Stage::reading, 400));

    // A newcomer never gives way on entry, however little it brings, and
    // one within its first second only after those past it.
    const auto trickle = enter(Stage::reading, 1, 0s, "trickle");
    EXPECT_EQ(gave_way_, (std::vector<std::string>{"slow", "fast"}));
    EXPECT_TRUE(places_.update(trickle, Stage::reading, 2));
    EXPECT_TRUE(places_.update(newcomer, Stage::reading, 400));

    // An answered connection that lingers gives way before any other.
    EXPECT_TRUE(places_.update(answered, Stage::lingering, 30));
    enter(Stage::reading, 1, 0s, "another trickle");
    EXPECT_EQ(gave_way_, (std::vector<std::string>{"slow", "fast", "answered"}));

    // Among newcomers, the one that has brought the least.
    enter(Stage::reading, 0, 0s, "silent");
    EXPECT_EQ(gave_way_, (std::vector<std::string>{"slow", "fast", "answered", "another trickle"}));
    EXPECT_EQ(places_.size(), 3U);
}

TEST_F(Places, NewcomerIsLetInAboveTheCapWhenEveryOtherWaits) {
    enter(Stage::waiting, 30, 1s, "first");
    enter(Stage::waiting, 30, 1s, "second");
    enter(Stage::waiting, 30, 1s, "third");
    EXPECT_FALSE(places_.has_room());
    const auto reading = enter(Stage::reading, 1, 0s, "reading");
    EXPECT_TRUE(gave_way_.empty());
    EXPECT_EQ(places_.size(), 4U);

    // It can give way to the next newcomer, so the places stay within the
    // waiting ones and one more.
    EXPECT_TRUE(places_.has_room());
    enter(Stage::reading, 5, 0s, "next");
    EXPECT_EQ(gave_way_, std::vector<std::string>{"reading"});
    EXPECT_FALSE(places_.update(reading, Stage::reading, 2));
    EXPECT_EQ(places_.size(), 4U);
}

TEST_F(Places, WaitingConnectionsNeverGiveWayAndRoomIsReportedWhenOneEnds) {
    const auto first = enter(Stage::waiting, 30, 1s, "first");
    const auto second = enter(Stage::waiting, 30, 1s, "second");
    EXPECT_TRUE(places_.has_room());
    const auto third = enter(Stage::waiting, 30, 1s, "third");
    EXPECT_FALSE(places_.has_room());

    // Let in above the cap when nobody can give way.
    const auto fourth = enter(Stage::waiting, 30, 0s, "fourth");
    EXPECT_TRUE(gave_way_.empty());
    EXPECT_EQ(places_.size(), 4U);

    EXPECT_EQ(rooms_made_, 0);
    places_.leave(fourth);
    EXPECT_EQ(rooms_made_, 0) << "still full of waiting connections";
    places_.leave(first);
    EXPECT_EQ(rooms_made_, 1);
    places_.leave(second);
    EXPECT_EQ(rooms_made_, 1) << "room is reported once per wait for it";
    places_.leave(third);
}

TEST_F(Places, RoomIsReportedWhenAWaitingConnectionCanGiveWayAgain) {
    const auto first = enter(Stage::waiting, 30, 1s, "first");
    enter(Stage::waiting, 30, 1s, "second");
    enter(Stage::waiting, 30, 1s, "third");
    EXPECT_FALSE(places_.has_room());
    EXPECT_TRUE(places_.update(first, Stage::lingering, 30));
    EXPECT_EQ(rooms_made_, 1);
    EXPECT_TRUE(places_.has_room());
}

struct ReadEndCase {
    std::string name;
    bool pace = true;
    std::size_t bytes;
    ConnectionClock::duration since_opened;  // now, after the accept
    ConnectionClock::duration end;           // after the accept
};

void PrintTo(const ReadEndCase& read, std::ostream* out) { *out << read.name; }

class RequestReadEnd : public ::testing::TestWithParam<ReadEndCase> {};

TEST_P(RequestReadEnd, IsTheEarliestOfTimeIdleAndPace) {
    const ReadEndCase& read = GetParam();
    ServerLimits limits;  // 10 s in all, 2 s idle, 1 KiB a second after 1 s
    if (!read.pace) {
        limits.min_request_pace = 0;
    }
    const auto opened = ConnectionClock::now();
    EXPECT_EQ(request_read_end(limits, opened, read.bytes, opened + read.since_opened) - opened, read.end);
}

INSTANTIATE_TEST_SUITE_P(Cases, RequestReadEnd,
                         ::testing::Values(ReadEndCase{"NothingYetHasTheGrace", true, 0, 0s, 1s},
                                           ReadEndCase{"NothingYetWithoutPaceHasTheTimeLimit", false, 0, 0s, 10s},
                                           ReadEndCase{"FewBytesFallBehindThePace", true, 100, 500ms, 1s + 97656250ns},
                                           ReadEndCase{"ManyBytesWaitForTheIdleLimit", true, 8192, 3s, 5s},
                                           ReadEndCase{"IdleLimitWithoutPace", false, 100, 500ms, 2500ms},
                                           ReadEndCase{"TimeLimitLast", true, 65536, 9s, 10s}),
                         [](const ::testing::TestParamInfo<ReadEndCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vellara::link
