/*
 * Pins two tests on a process listing that differ in strictness. The listing comes from a
 * callable, so the cases supply plain text or an error without asking the system.
 */
#include "link/editor_status.hpp"

#include <gtest/gtest.h>

using namespace vellara;

TEST(EditorStatus, OnlyTheExactProcessNameCountsAsTheRunningEditor) {
    struct Case {
        std::string listing;
        bool not_running;        // get_ps_status
        bool installer_refuses;  // download_file's broader test
    };
    // PhotoshopHelper.exe tells the two apart: it lacks the full name but contains the looser
    // part. Both are case-sensitive, and "node Photoshop.exe" shows that the name need not fill
    // its line.
    const Case cases[] = {
        {"init\nPhotoshop.exe\nbash\n", false, true},
        {"init\nphotoshop.exe\n", true, false},
        {"PhotoshopHelper.exe\n", true, true},
        {"node Photoshop.exe\n", false, true},
        {"", true, false},
        {"PHOTOSHOP.EXE\n", true, false},
    };
    for (const Case& c : cases) {
        auto listing = [&c] { return std::expected<std::string, std::string>(c.listing); };
        EXPECT_EQ(link::get_ps_status(listing), c.not_running) << c.listing;
        EXPECT_EQ(link::listing_mentions(c.listing, link::editor_name_part), c.installer_refuses) << c.listing;
    }
}

TEST(EditorStatus, AProcessListThatCannotBeMadeRejects) {
    auto failing = [] {
        return std::expected<std::string, std::string>(std::unexpected("Permission denied (os error 13)"));
    };
    EXPECT_EQ(link::get_ps_status(failing), std::unexpected(std::string("Permission denied (os error 13)")));
}
