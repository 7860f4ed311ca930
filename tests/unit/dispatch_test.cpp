/*
 * Drives commands::dispatch_command with a fake application and window, and pins the exact JSON
 * text each call answers with. A Call bundles the fakes with a promise and a settle counter; its
 * run() gives the reply callback a share in both, waits for the promise, and the tests then
 * compare outcome and counter. They wait for the pool before reading the counter or the built
 * windows, because a command may still be working there after it has replied. The last test leaves
 * dispatch out and checks shell::Reply by itself.
 */
#include "commands/dispatch.hpp"
#include "fake_shell.hpp"
#include "test_limits.hpp"

#include <gtest/gtest.h>
#include <chrono>
#include <future>

using namespace vellara;
using vellara::testing::FakeApp;
using vellara::testing::FakeWindow;

namespace {

struct CallOutcome {
    bool ok = false;
    std::string value;  // JSON text
};

struct Call {
    std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
    std::shared_ptr<FakeWindow> main_window =
        app->add(std::make_shared<FakeWindow>("main", shell::PhysicalSize{400, 850}));
    // Held by shared pointer, like the counter below, because the reply callback keeps its own
    // copies: a reply that comes after run() has given up still writes to live objects.
    std::shared_ptr<std::promise<CallOutcome>> promise = std::make_shared<std::promise<CallOutcome>>();
    std::shared_ptr<int> settles = std::make_shared<int>(0);

    // Dispatches `name` with the argument object given as JSON text and
    // waits for its one outcome.
    CallOutcome run(const std::string& name, const std::string& args_json) {
        shell::Invocation call;
        call.name = name;
        call.args = nlohmann::json::parse(args_json);
        call.window = main_window;
        call.app = app;
        // Only the first outcome reaches the promise, since a second set_value would throw. Later
        // ones are just counted, so the test can report them.
        call.reply = shell::Reply([promise = promise, settles = settles](bool ok, const nlohmann::ordered_json& v) {
            if (++*settles == 1) {
                promise->set_value({ok, v.dump()});
            }
        });
        commands::dispatch_command(std::move(call));
        auto future = promise->get_future();
        // The bounded wait turns a reply that never comes into a failed comparison instead of a
        // hung test run.
        if (future.wait_for(vellara::testing::hang_limit) != std::future_status::ready) {
            return {false, "no outcome"};
        }
        return future.get();
    }
};

}  // namespace

TEST(Dispatch, RejectsOrAnswersEachCallExactlyOnce) {
    struct Case {
        std::string name;
        std::string args;
        bool ok;
        std::string value;
    };
    // Names must match exactly: a capital letter or a trailing space makes an unknown command.
    // Values are JSON text, so an error message carries its own quotes and the scale stays 1.0.
    // Unknown argument keys are ignored, while a missing key, null or a wrong type is an error.
    const Case cases[] = {
        {"Get_screen_info", "{}", false, R"("command Get_screen_info not found")"},
        {"", "{}", false, R"("command  not found")"},
        {"get_screen_info ", "{}", false, R"("command get_screen_info  not found")"},
        {"get_screen_info", R"({"unknown":1,"app":2,"state":3})", true,
         R"({"width":1920,"height":1080,"scale_factor":1.0})"},
        {"close_all_windows", "{}", false,
         R"("invalid args `excludeMain` for command `close_all_windows`: command close_all_windows missing required key excludeMain")"},
        {"close_all_windows", R"({"excludeMain":1})", false,
         R"("invalid args `excludeMain` for command `close_all_windows`: invalid type: integer `1`, expected a boolean")"},
        {"close_all_windows", R"({"excludeMain":"false"})", false,
         R"("invalid args `excludeMain` for command `close_all_windows`: invalid type: string \"false\", expected a boolean")"},
        {"close_all_windows", R"({"excludeMain":true})", true, "null"},
        {"open_new_window", R"({"title":null})", false,
         R"("invalid args `title` for command `open_new_window`: invalid type: null, expected a string")"},
        {"close_splashscreen", R"({"anything":true})", true, "null"},
    };
    for (const auto& c : cases) {
        Call call;
        const CallOutcome outcome = call.run(c.name, c.args);
        EXPECT_EQ(outcome.ok, c.ok) << c.name << " " << c.args;
        EXPECT_EQ(outcome.value, c.value) << c.name << " " << c.args;
        // Let pool work finish first, or a second outcome sent from there could arrive after the
        // count is read.
        call.app->pool.wait();
        EXPECT_EQ(*call.settles, 1) << c.name;
    }
}

TEST(Dispatch, OpenNewWindowRepliesAtOnceAndBuildsOnThePool) {
    Call call;
    const CallOutcome outcome = call.run("open_new_window", R"({"title":"基础模型"})");
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.value, "null");
    // The reply comes before the window exists, so the list is read only once the pool is done.
    call.app->pool.wait();
    ASSERT_EQ(call.app->built.size(), 1U);
    EXPECT_EQ(call.app->built[0].title, "基础模型");
}

TEST(Reply, ACallDroppedWithoutAnOutcomeIsRejectedOnce) {
    int settles = 0;
    bool ok = true;
    {
        shell::Reply reply([&](bool success, const nlohmann::ordered_json&) {
            ++settles;
            ok = success;
        });
        // Both handles go out of scope without an outcome, yet the callback must run once, with
        // false, and not once for each copy.
        shell::Reply copy = reply;
    }
    EXPECT_EQ(settles, 1);
    EXPECT_FALSE(ok);

    settles = 0;
    {
        shell::Reply reply([&](bool, const nlohmann::ordered_json&) { ++settles; });
        // The first outcome wins: neither the reject nor the end of the scope may run the callback
        // again.
        reply.resolve("first");
        reply.reject("second");
    }
    EXPECT_EQ(settles, 1);
}
