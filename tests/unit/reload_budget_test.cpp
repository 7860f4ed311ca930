// How often a window loads its page again after the page's web process died,
// and the built-in page it shows once it stops.
#include "shell/reload_budget.hpp"
#include "shell/recovery_page.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using std::chrono::seconds;
using vellara::shell::recovery_page_html;
using vellara::shell::ReloadBudget;

TEST(ReloadBudget, AFewLoadsWithinTheSpanThenNoneUntilTheOldestHasLeftIt) {
    struct Case {
        const char* name;
        std::vector<int> deaths;  // seconds from the start
        std::vector<bool> loaded;
    };
    const std::vector<Case> cases{
        {"a page that dies at every load", {0, 2, 4, 6, 8, 10}, {true, true, true, false, false, false}},
        {"deaths further apart than the span", {0, 100, 200, 300, 400}, {true, true, true, true, true}},
        {"the oldest load leaves the span",
         {0, 10, 20, 30, 119, 120, 121},
         {true, true, true, false, false, true, false}},
        // A refused death takes nothing: the budget comes back as soon as
        // the loads allowed have left the span, however often it died since.
        {"refused deaths are not counted",
         {0, 1, 2, 3, 60, 90, 121, 122},
         {true, true, true, false, false, false, true, true}},
    };
    for (const Case& test : cases) {
        ReloadBudget budget(3, std::chrono::minutes(2));
        const auto start = ReloadBudget::Clock::time_point{} + std::chrono::hours(1);
        std::vector<bool> loaded;
        for (const int death : test.deaths) {
            loaded.push_back(budget.take(start + seconds(death)));
        }
        EXPECT_EQ(loaded, test.loaded) << test.name;
    }
}

TEST(RecoveryPage, SaysWhatHappenedAndOffersReloadAndClose) {
    const std::string framed = recovery_page_html("vellara://localhost/index.html#/modelAndLora", false);
    for (const char* text : {"页面已停止运行", "id=\"recovery-reload\">重新加载<", "id=\"recovery-close\">关闭<",
                             "\"vellara://localhost/index.html#/modelAndLora\""}) {
        EXPECT_NE(framed.find(text), std::string::npos) << text;
    }
    // Only a window without a frame gets the bar to move it by.
    EXPECT_EQ(framed.find("<div id=\"recovery-bar\""), std::string::npos);
    EXPECT_NE(recovery_page_html("vellara://localhost/index.html", true).find("<div id=\"recovery-bar\""),
              std::string::npos);
}

TEST(RecoveryPage, AnAddressStaysOneScriptString) {
    const std::string page = recovery_page_html("vellara://localhost/a\"b</script><script>alert(1)//@TITLE@", true);
    EXPECT_NE(page.find(R"(var address = "vellara://localhost/a\"b\u003c/script>\u003cscript>alert(1)//@TITLE@";)"),
              std::string::npos);
    EXPECT_EQ(page.find("alert(1)//页面"), std::string::npos);
    // The page's own script element is the only one that ends.
    std::size_t ends = 0;
    for (auto at = page.find("</script>"); at != std::string::npos; at = page.find("</script>", at + 1)) {
        ++ends;
    }
    EXPECT_EQ(ends, 1U);
}
