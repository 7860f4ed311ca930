// Handing journal records to one resending page at a time.
#include "journal/resend_leases.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vellara::journal::PageId;
using vellara::journal::ResendLeases;
using Texts = std::vector<std::string>;
using Pages = std::vector<PageId>;

namespace {

// The order counts: results are compared as whole vectors, so records must come back as the
// journal lists them.
const Texts records{"a", "b", "c"};

}  // namespace

TEST(ResendLeases, EachRecordGoesToOnePageWhileItIsShown) {
    ResendLeases leases;
    // The arguments are the journal's records, the asking page and the pages now shown. What comes
    // back is what that page may resend, and it is leased to it.
    EXPECT_EQ(leases.hand_out(records, 1, Pages{1, 2}), records);
    // The chooser (page 2) opened during the main window's resend.
    EXPECT_EQ(leases.hand_out(records, 2, Pages{1, 2}), Texts{});
    // A record saved meanwhile is free.
    EXPECT_EQ(leases.hand_out(Texts{"a", "b", "c", "d"}, 2, Pages{1, 2}), Texts{"d"});
    EXPECT_EQ(leases.holder("a"), 1U);
    EXPECT_EQ(leases.holder("d"), 2U);
}

TEST(ResendLeases, RecordsComeFreeWhenTheirPageEndsItsResendOrGoes) {
    struct Case {
        const char* name;
        // Runs between page 1's hand-out and page 2's request. An empty body means that only the
        // list of shown pages can free the records.
        void (*end)(ResendLeases& leases);
        Pages shown_after;  // pages shown when page 2 asks
        Texts page2_gets;
    };
    const std::vector<Case> cases{
        {"resend still running", [](ResendLeases&) {}, {1, 2}, {}},
        {"resend ended", [](ResendLeases& leases) { leases.release(1); }, {1, 2}, records},
        {"another page's release", [](ResendLeases& leases) { leases.release(3); }, {1, 2}, {}},
        {"page reloaded (page 1 replaced by 3)", [](ResendLeases&) {}, {3, 2}, records},
        {"window closed", [](ResendLeases&) {}, {2}, records},
        {"one record removed, the rest released",
         [](ResendLeases& leases) {
             // This ends the lease on "b" and the release those on "a" and "c". Page 2 gets all
             // three, as the list passed to hand_out still has "b".
             leases.removed("b");
             leases.release(1);
         },
         {1, 2},
         records},
    };
    for (const Case& test : cases) {
        ResendLeases leases;
        ASSERT_EQ(leases.hand_out(records, 1, Pages{1, 2}), records) << test.name;
        test.end(leases);
        EXPECT_EQ(leases.hand_out(records, 2, test.shown_after), test.page2_gets) << test.name;
    }
}

TEST(ResendLeases, APageGetsItsOwnRecordsAgain) {
    ResendLeases leases;
    ASSERT_EQ(leases.hand_out(records, 1, Pages{1}), records);
    // A page's own lease does not stand in its way, so it can ask again without a release in
    // between.
    EXPECT_EQ(leases.hand_out(records, 1, Pages{1}), records);
}

TEST(ResendLeases, ARemovedRecordSavedAgainIsFree) {
    ResendLeases leases;
    ASSERT_EQ(leases.hand_out(records, 1, Pages{1, 2}), records);
    leases.removed("a");
    EXPECT_EQ(leases.holder("a"), 0U);
    // The list still has "a", which stands for the record saved again. "b" and "c" stay with page
    // 1.
    EXPECT_EQ(leases.hand_out(records, 2, Pages{1, 2}), Texts{"a"});
}

TEST(ResendLeases, LeasesOfRecordsNoLongerInTheJournalEnd) {
    ResendLeases leases;
    ASSERT_EQ(leases.hand_out(records, 1, Pages{1, 2}), records);
    // The file lost "b" by other means (replaced by hand, say).
    EXPECT_EQ(leases.hand_out(Texts{"a", "c"}, 2, Pages{1, 2}), Texts{});
    // Page 2's request ended this lease of page 1, because "b" was not in the list it passed.
    EXPECT_EQ(leases.holder("b"), 0U);
}

TEST(ResendLeases, ACallFromNoPageTakesNoLease) {
    ResendLeases leases;
    // Page 0 stands for no page, and holder gives the same 0 for a free record. Such a call sees
    // the free records but leaves them free, so page 1 still gets them all; after that it sees
    // none.
    EXPECT_EQ(leases.hand_out(records, 0, Pages{1}), records);
    EXPECT_EQ(leases.holder("a"), 0U);
    EXPECT_EQ(leases.hand_out(records, 1, Pages{1}), records);
    EXPECT_EQ(leases.hand_out(records, 0, Pages{1}), Texts{});
}

TEST(ResendLeases, EqualRecordsAreListedAsTheJournalHoldsThem) {
    ResendLeases leases;
    const Texts twice{"a", "x", "a"};
    // Leases go by the record's text: both copies of "a" go to page 1 in their places, and neither
    // is left for page 2.
    EXPECT_EQ(leases.hand_out(twice, 1, Pages{1, 2}), twice);
    EXPECT_EQ(leases.hand_out(twice, 2, Pages{1, 2}), Texts{});
}
