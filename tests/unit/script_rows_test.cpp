/*
 * Sends commands by name with JSON arguments through `dispatch_command`, as the shell would, and
 * checks the outcome that comes back. `call` builds a fresh fake app for each command, turns the
 * reply callback into a future and drains the app's task pool before returning. Script paths are
 * not injected here: they are resolved beside the running test executable, and
 * `script_beside_tests` rebuilds the same path for comparison. The cases cover successful starts,
 * both forms of rejection, refused arguments, and the image and folder commands.
 */
#include "commands/dispatch.hpp"
#include "fake_shell.hpp"
#include "link/exe_dir.hpp"
#include "script_test_support.hpp"
#include "test_limits.hpp"

#include <gtest/gtest.h>
#include <chrono>
#include <future>

namespace vellara::commands {
namespace {

using testing::FakeApp;
using testing::FakeEditor;
using testing::TempFolder;

// `value` holds the result when `ok` is true and the rejection text otherwise. A timeout is also
// reported as a failure, with the text "no outcome".
struct Outcome {
    bool ok = false;
    nlohmann::ordered_json value;
};

// Dispatches one call as the shell would and waits for its one outcome;
// then lets the task pool finish what the call started.
Outcome call(const std::string& name, const nlohmann::json& args) {
    auto app = std::make_shared<FakeApp>();
    // Shared with the reply callback, which may still be held or called after this function has
    // returned on a timeout.
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    shell::Invocation invocation;
    invocation.name = name;
    invocation.args = args;
    invocation.app = app;
    invocation.reply = shell::Reply([promise](bool ok, const nlohmann::ordered_json& value) {
        // A promise can be set only once, so a second reply to the same invocation would throw
        // here.
        promise->set_value({ok, value});
    });
    dispatch_command(std::move(invocation));
    if (future.wait_for(testing::hang_limit) != std::future_status::ready) {
        // Leaves without waiting explicitly for the pool, since the task that never replied might
        // keep that wait from ending.
        return {false, "no outcome"};
    }
    app->pool.wait();
    return future.get();
}

std::string script_beside_tests(const std::string& file) {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/resources/" + file;
}

TEST(ScriptRows, ScriptCommandsStartTheEditorAndReply200) {
    TempFolder temp;
    FakeEditor editor(temp.path());
    // The command name does not always suggest its script: `execute_add_image_jsx` runs
    // getLayerByResult.jsx, not addImage.jsx.
    const std::pair<std::string, std::string> commands[] = {
        {"execute_jsx", "getLayer.jsx"},
        {"execute_add_image_jsx", "getLayerByResult.jsx"},
        {"get_layer_info", "getLayerInfo.jsx"},
        {"export_mask", "exportMask.jsx"},
        {"export_selection", "exportSelection.jsx"},
        {"export_selection_bak", "exportSelectionBak.jsx"},
        {"draw_image", "placeImageAtCoordinate.jsx"},
        {"dram_image_mask", "placeImageAtMask.jsx"},
    };
    for (const auto& [name, file] : commands) {
        // Clears the previous command's record, so an editor that did not start shows up as no
        // record instead of a stale one.
        std::filesystem::remove(temp.path() / "argv.bin");
        ::testing::internal::CaptureStdout();
        // One argument set serves all the commands: `draw_image` and `dram_image_mask` need the
        // numbers, while a command such as `export_mask` works with `pspath` alone and accepts the
        // extra keys. The -5 shows that negative coordinates are allowed.
        const Outcome outcome =
            call(name, {{"pspath", editor.path()}, {"x", -5}, {"y", 0}, {"width", 10}, {"height", 20}});
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(outcome.ok) << name << ": " << outcome.value;
        // The reply is the JSON string "200", not the number 200.
        EXPECT_EQ(outcome.value, "200") << name;
        EXPECT_EQ(editor.recorded(), (std::vector<std::string>{editor.path(), "-execute",
                                                               "$.evalFile(\"" + script_beside_tests(file) + "\")"}))
            << name;
        // Every call prints one "exe_path:" line.
        const auto exe = std::filesystem::read_symlink("/proc/self/exe").string();
        EXPECT_EQ(printed, "exe_path:" + link::quoted_literal(exe) + "\n") << name;
    }
}

TEST(ScriptRows, AMissingEditorGivesTheWrappedAndThePlainRejection) {
    const std::string missing = "/nonexistent/vellara/Photoshop.exe";
    const std::string plain = "JSX execution failed: No such file or directory (os error 2)";
    // The two calls differ in form only: `execute_jsx` puts the script's path in front of the
    // error, while `export_mask` returns the bare error.
    Outcome wrapped = call("execute_jsx", {{"pspath", missing}});
    EXPECT_FALSE(wrapped.ok);
    EXPECT_EQ(wrapped.value, "Error executing JSX file '" + script_beside_tests("getLayer.jsx") + "': " + plain);
    Outcome export_mask = call("export_mask", {{"pspath", missing}});
    EXPECT_FALSE(export_mask.ok);
    EXPECT_EQ(export_mask.value, plain);
}

TEST(ScriptRows, ArgumentsAreRefusedBeforeAnythingStarts) {
    TempFolder temp;
    FakeEditor editor(temp.path());
    struct Case {
        std::string name;
        nlohmann::json args;
        std::string rejection;
    };
    // A key that is absent and a key that is present but null give different messages. The number
    // 10.5 is refused rather than rounded for an i32. In `{"a", 5}`, which becomes a JSON array,
    // one wrong element rejects the whole argument, and the message names the key `urls` without
    // the element's position.
    const Case cases[] = {
        {"draw_image",
         {{"x", 10.5}, {"y", 0}, {"width", 1}, {"height", 1}, {"pspath", editor.path()}},
         "invalid args `x` for command `draw_image`: invalid type: floating point `10.5`, expected i32"},
        {"dram_image_mask",
         {{"x", 1}, {"y", 0}, {"width", 1}, {"pspath", editor.path()}},
         "invalid args `height` for command `dram_image_mask`: command dram_image_mask missing required key height"},
        {"execute_jsx",
         {{"pspath", nullptr}},
         "invalid args `pspath` for command `execute_jsx`: invalid type: null, expected a string"},
        {"add_image",
         {{"x", 1}},
         "invalid args `url` for command `add_image`: command add_image missing required key url"},
        {"save_change_image",
         {{"urls", {"a", 5}}, {"savepath", temp.str()}},
         "invalid args `urls` for command `save_change_image`: invalid type: integer `5`, expected a string"},
        {"get_images_with_ybq", nlohmann::json::object(),
         "invalid args `folderpath` for command `get_images_with_ybq`: command get_images_with_ybq missing required "
         "key folderpath"},
        {"set_info_path",
         {{"content", 1}},
         "invalid args `content` for command `set_info_path`: invalid type: integer `1`, expected a string"},
    };
    for (const auto& c : cases) {
        const Outcome outcome = call(c.name, c.args);
        EXPECT_FALSE(outcome.ok) << c.name;
        EXPECT_EQ(outcome.value, c.rejection) << c.name;
    }
    // The first two cases pass a working editor, so a record would exist if either had gone on to
    // start it. `call` has already drained the pool, so no late start can slip past this check.
    EXPECT_FALSE(editor.recorded().has_value());
}

TEST(ScriptRows, ImagesAndFolders) {
    TempFolder temp;
    testing::write_file(temp.path() / "qmv_1_1111.png", "x");
    testing::write_file(temp.path() / "qmv_2_2222.jpg", "x");

    // An empty list counts as a failure, with the same message as when no image could be
    // downloaded, rather than as a success with nothing to do.
    Outcome empty = call("save_change_image", {{"urls", nlohmann::json::array()}, {"savepath", temp.str()}});
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.value, "所有图片下载失败");

    Outcome listed = call("get_images_with_ybq", {{"folderpath", temp.str()}});
    EXPECT_TRUE(listed.ok);
    // Arrays compare element by element, so the order is checked too: the 2222 file must come
    // before the 1111 one. The entries are full paths, and both .png and .jpg files are listed.
    EXPECT_EQ(listed.value, (nlohmann::ordered_json{temp.str() + "/qmv_2_2222.jpg", temp.str() + "/qmv_1_1111.png"}));

    // A folder that does not exist is rejected with the system's error instead of giving an empty
    // list.
    Outcome missing = call("get_images_with_ybq", {{"folderpath", temp.str() + "/none"}});
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.value, "No such file or directory (os error 2)");

    const auto exe = std::filesystem::read_symlink("/proc/self/exe");
    Outcome install = call("get_install_path", nlohmann::json::object());
    EXPECT_TRUE(install.ok);
    // Two levels up from the test executable: the first step drops the file name, the second its
    // folder.
    EXPECT_EQ(install.value, exe.parent_path().parent_path().string());
}

}  // namespace
}  // namespace vellara::commands
