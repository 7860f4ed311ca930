/*
 * Checks that a text is a complete RFC 3339 date and time, without converting it to a time value.
 * One cursor is handed by reference through the checks for date, separator, time and offset, and
 * each starts where the one before stopped, so their order is the order of the text. The first
 * step that does not fit ends the check with its reason. Text left over after the offset is a
 * fault too.
 */
#include "updater/rfc3339.hpp"

#include <array>

namespace vellara::updater {
namespace {

// Reads the text from left to right; each step names the part it expected
// when the text does not fit.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    // Reads exactly `count` digits and builds the number from the left: "2024" goes 2, 20, 202,
    // 2024. Callers ask for at most four, so an int is ample. Positions in messages count from 1.
    std::expected<int, std::string> digits(std::size_t count, std::string_view part) {
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (pos_ >= text_.size()) {
                return std::unexpected("the text ends before the " + std::string(part));
            }
            const char c = text_[pos_];
            if (c < '0' || c > '9') {
                return std::unexpected("expected a digit of the " + std::string(part) + " at position " +
                                       std::to_string(pos_ + 1));
            }
            value = value * 10 + (c - '0');
            ++pos_;
        }
        return value;
    }

    // Accepts one character out of the set `allowed`; `what` is only the wording for the message.
    // On a fault the cursor stays where it was.
    std::expected<void, std::string> literal(std::string_view allowed, std::string_view what) {
        if (pos_ >= text_.size()) {
            return std::unexpected("the text ends where " + std::string(what) + " was expected");
        }
        if (allowed.find(text_[pos_]) == std::string_view::npos) {
            return std::unexpected("expected " + std::string(what) + " at position " + std::to_string(pos_ + 1));
        }
        ++pos_;
        return {};
    }

    [[nodiscard]] bool done() const { return pos_ >= text_.size(); }
    // Gives '\0' at the end, which matches none of the characters callers compare with, so they
    // need no separate test for the end.
    [[nodiscard]] char peek() const { return done() ? '\0' : text_[pos_]; }
    [[nodiscard]] std::size_t position() const { return pos_; }
    // Moves on without a bounds test, so it may only follow a peek that saw a real character.
    void skip() { ++pos_; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Century years count only when divisible by 400: 2000 is a leap year, 1900 is not.
bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must already be known to lie in 1 to 12, since it is used as an index after
// subtracting 1.
int days_in_month(int year, int month) {
    static constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : days.at(static_cast<std::size_t>(month - 1));
}

std::expected<void, std::string> in_range(int value, int low, int high, std::string_view part) {
    if (value < low || value > high) {
        return std::unexpected("the " + std::string(part) + " " + std::to_string(value) + " is out of range");
    }
    return {};
}

// "YYYY-MM-DD" with a day that exists in its month.
std::expected<void, std::string> check_date(Cursor& cursor) {
    std::expected<void, std::string> step;
    const auto year = cursor.digits(4, "year");
    if (!year) {
        return std::unexpected(year.error());
    }
    if (step = cursor.literal("-", "'-'"); !step) {
        return step;
    }
    const auto month = cursor.digits(2, "month");
    if (!month) {
        return std::unexpected(month.error());
    }
    // Has to come before the day's test, because days_in_month cannot take a month such as 00 or
    // 13.
    if (step = in_range(*month, 1, 12, "month"); !step) {
        return step;
    }
    if (step = cursor.literal("-", "'-'"); !step) {
        return step;
    }
    const auto day = cursor.digits(2, "day");
    if (!day) {
        return std::unexpected(day.error());
    }
    // The limit depends on year and month: 2024-02-29 passes, while 2023-02-29 fails because 29 is
    // above 28.
    if (*day < 1 || *day > days_in_month(*year, *month)) {
        return std::unexpected("the day " + std::to_string(*day) + " is out of range for month " +
                               std::to_string(*month));
    }
    return {};
}

// Two digits within [low, high].
std::expected<void, std::string> check_field(Cursor& cursor, std::string_view name, int low, int high) {
    const auto value = cursor.digits(2, name);
    if (!value) {
        return std::unexpected(value.error());
    }
    return in_range(*value, low, high, name);
}

// "hh:mm:ss" with an optional fraction of a second (a leap second 60 is
// allowed).
std::expected<void, std::string> check_time(Cursor& cursor) {
    std::expected<void, std::string> step;
    if (step = check_field(cursor, "hour", 0, 23); !step) {
        return step;
    }
    if (step = cursor.literal(":", "':'"); !step) {
        return step;
    }
    if (step = check_field(cursor, "minute", 0, 59); !step) {
        return step;
    }
    if (step = cursor.literal(":", "':'"); !step) {
        return step;
    }
    // Second 60 is accepted in any minute; whether a leap second really took place then is not
    // checked.
    if (step = check_field(cursor, "second", 0, 60); !step) {
        return step;
    }
    if (cursor.peek() == '.') {
        cursor.skip();
        // At least one digit must follow the point, so "12:30:00.Z" is refused. Further digits are
        // skipped without being added up, so a fraction of any length cannot overflow.
        if (auto first = cursor.digits(1, "fraction of a second"); !first) {
            return std::unexpected(first.error());
        }
        while (cursor.peek() >= '0' && cursor.peek() <= '9') {
            cursor.skip();
        }
    }
    return {};
}

// "Z" or "+hh:mm" / "-hh:mm".
std::expected<void, std::string> check_offset(Cursor& cursor) {
    if (cursor.peek() == 'Z' || cursor.peek() == 'z') {
        cursor.skip();
        return {};
    }
    std::expected<void, std::string> step;
    // A text without an offset fails here, as local time alone is not accepted. The colon below is
    // required as well, so "+0800" is refused.
    if (step = cursor.literal("+-", "'Z' or a UTC offset"); !step) {
        return step;
    }
    if (step = check_field(cursor, "UTC offset hour", 0, 23); !step) {
        return step;
    }
    if (step = cursor.literal(":", "':' in the UTC offset"); !step) {
        return step;
    }
    return check_field(cursor, "UTC offset minute", 0, 59);
}

}  // namespace

std::expected<void, std::string> check_rfc3339(std::string_view text) {
    Cursor cursor(text);
    std::expected<void, std::string> step;
    if (step = check_date(cursor); !step) {
        return step;
    }
    if (step = cursor.literal("Tt ", "'T' between date and time"); !step) {
        return step;
    }
    if (step = check_time(cursor); !step) {
        return step;
    }
    if (step = check_offset(cursor); !step) {
        return step;
    }
    // Without this test, text after a valid offset would pass. "2024-05-01T12:30:00Z" has 20
    // characters, so a blank behind it is reported at position 21.
    if (!cursor.done()) {
        return std::unexpected("unexpected text after the date and time at position " +
                               std::to_string(cursor.position() + 1));
    }
    return {};
}

}  // namespace vellara::updater
