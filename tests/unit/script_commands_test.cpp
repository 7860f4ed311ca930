#include "link/script_commands.hpp"
#include "link/exe_dir.hpp"
#include "script_test_support.hpp"
#include "test_limits.hpp"

#include <gtest/gtest.h>

namespace vellara::link {
namespace {

using namespace std::chrono_literals;
using testing::FakeEditor;
using testing::hang_limit;
using testing::MessageRecorder;
using testing::read_file;
using testing::run_coroutine;
using testing::TempFolder;

using Reply = std::expected<std::string, std::string>;

ScriptLocator scripts_beside(const std::filesystem::path& exe_folder) {
    return [exe_folder](std::string_view file) { return script_path_in(exe_folder, file); };
}

// Mixes wrapped and plain scripts, so one loop can check both forms of rejection by reading each
// entry's `wrapped` flag.
const EditorScript all_scripts[] = {
    editor_scripts::get_layer,           editor_scripts::get_layer_by_result, editor_scripts::get_layer_info,
    editor_scripts::export_mask,         editor_scripts::export_selection,    editor_scripts::export_selection_bak,
    editor_scripts::place_at_coordinate, editor_scripts::place_at_mask,       editor_scripts::add_image,
};

TEST(ScriptCommands, StartTheEditorWithExactlyTheTwoArgumentsAndReply200) {
    TempFolder temp;
    FakeEditor editor(temp.path());
    // The fake editor exits with code 1 and writes on both streams: still "200".
    for (const std::string folder_name : {"app", "my app", "it's \"quoted\" app"}) {
        // Spaces and quotes in the folder name would split or alter the argument if the command
        // line passed through a shell. Three recorded entries therefore show that the arguments
        // arrive whole.
        const auto exe_folder = temp.path() / folder_name;
        auto reply =
            run_coroutine(run_editor_script(editor_scripts::get_layer, editor.path(), scripts_beside(exe_folder)));
        // Has to stop the test here, because the next line dereferences the optional, which is
        // empty after a timeout.
        ASSERT_TRUE(reply.has_value()) << folder_name;
        EXPECT_EQ(*reply, Reply("200")) << folder_name;
        const std::string script = exe_folder.string() + "/resources/getLayer.jsx";
        // The record is not deleted between rounds, but the script path differs each time, so a
        // record left from the previous round cannot match.
        EXPECT_EQ(editor.recorded(),
                  (std::vector<std::string>{editor.path(), "-execute", "$.evalFile(\"" + script + "\")"}))
            << folder_name;
    }
}

TEST(ScriptCommands, EachScriptRunsItsOwnFile) {
    TempFolder temp;
    FakeEditor editor(temp.path());
    const std::pair<EditorScript, std::string> files[] = {
        {editor_scripts::get_layer, "getLayer.jsx"},
        {editor_scripts::get_layer_by_result, "getLayerByResult.jsx"},
        {editor_scripts::get_layer_info, "getLayerInfo.jsx"},
        {editor_scripts::export_mask, "exportMask.jsx"},
        {editor_scripts::export_selection, "exportSelection.jsx"},
        {editor_scripts::export_selection_bak, "exportSelectionBak.jsx"},
        {editor_scripts::place_at_coordinate, "placeImageAtCoordinate.jsx"},
        {editor_scripts::place_at_mask, "placeImageAtMask.jsx"},
        {editor_scripts::add_image, "addImage.jsx"},
    };
    for (const auto& [script, file] : files) {
        auto reply = run_coroutine(run_editor_script(script, editor.path(), scripts_beside("/opt/app")));
        ASSERT_EQ(reply, std::optional<Reply>("200")) << file;
        // Index 0 is the program itself and index 1 is `-execute`, so the script expression is at
        // index 2. `value()` throws if the editor left no record.
        EXPECT_EQ(editor.recorded().value().at(2), "$.evalFile(\"/opt/app/resources/" + file + "\")");
    }
}

TEST(ScriptCommands, AMissingEditorGivesTheWrappedOrThePlainRejection) {
    const std::string missing = "/nonexistent/vellara/Photoshop.exe";
    for (const auto& script : all_scripts) {
        auto reply = run_coroutine(run_editor_script(script, missing, scripts_beside("/opt/app")));
        ASSERT_TRUE(reply.has_value()) << script.file;
        ASSERT_FALSE(reply->has_value()) << script.file;
        const std::string plain = "JSX execution failed: No such file or directory (os error 2)";
        // With getLayer.jsx, which is wrapped, this gives "Error executing JSX file
        // '/opt/app/resources/getLayer.jsx': JSX execution failed: No such file or directory (os
        // error 2)". A plain script gives only the part from "JSX execution failed" on.
        const std::string expected =
            script.wrapped ? "Error executing JSX file '/opt/app/resources/" + std::string(script.file) + "': " + plain
                           : plain;
        EXPECT_EQ(reply->error(), expected) << script.file;
    }
    // The two wrapped ones are those of execute_jsx and execute_add_image_jsx.
    EXPECT_TRUE(editor_scripts::get_layer.wrapped);
    EXPECT_TRUE(editor_scripts::get_layer_by_result.wrapped);
}

TEST(ScriptCommands, ALocatorFailureStartsNothing) {
    TempFolder temp;
    FakeEditor editor(temp.path());
    ScriptLocator failing = [](std::string_view) -> std::expected<std::string, std::string> {
        return std::unexpected(std::string("Invalid path"));
    };
    // The editor exists and could run, so the missing record below can only come from the
    // locator's error ending the command first. That error is passed on unchanged, without the
    // "Error executing" wrapping, even for a wrapped script.
    auto reply = run_coroutine(run_editor_script(editor_scripts::get_layer, editor.path(), failing));
    EXPECT_EQ(reply, std::optional<Reply>(std::unexpected(std::string("Invalid path"))));
    EXPECT_FALSE(editor.recorded().has_value());
    // The byte 0xFF cannot occur in UTF-8, so this folder has no valid text form and is refused.
    EXPECT_EQ(script_path_in("/opt/\xff", "getLayer.jsx").error(), "Invalid path");
    // A root folder must not yield a doubled slash, as in "//resources".
    EXPECT_EQ(script_path_in("/", "getLayer.jsx").value(), "/resources/getLayer.jsx");
}

TEST(AddImage, PostsThePlacementAndWaitsForTheStoreBeforeTheEditorStarts) {
    TempFolder temp;
    const auto store = temp.path() / "store.txt";
    const auto seen = temp.path() / "seen.txt";
    // The recorder stores the message only after 400 ms, then replies; the
    // editor copies what is stored the moment it starts.
    MessageRecorder recorder(store, 400ms);
    // The prologue runs before the arguments are recorded. If the editor started before the store
    // was written, `cat` would fail quietly and leave `seen` empty, and the comparison with the
    // message would fail.
    FakeEditor editor(temp.path(), "cat '" + store.string() + "' > '" + seen.string() + "' 2>/dev/null");
    ImagePlacement placement{"D:/out/a.png", 10, -20, 300, 400};
    auto reply = run_coroutine(
        add_image(placement, editor.path(), SocketPostTarget{recorder.port(), hang_limit}, scripts_beside("/opt/app")));
    ASSERT_EQ(reply, std::optional<Reply>("200"));
    const std::string message = R"({"type_":"addimage","data":"D:/out/a.png,10,-20,300,400"})";
    // Comparing the whole vector also proves that the message was posted exactly once.
    EXPECT_EQ(recorder.messages(), std::vector<std::string>{message});
    EXPECT_EQ(read_file(seen), message);
    EXPECT_EQ(editor.recorded().value().at(2), "$.evalFile(\"/opt/app/resources/addImage.jsx\")");
}

TEST(AddImage, EscapesOnlyInsideTheJsonText) {
    const std::pair<ImagePlacement, std::string> cases[] = {
        {{"D:\\out\\a \"b\".png", 1, 2, 3, 4}, R"({"type_":"addimage","data":"D:\\out\\a \"b\".png,1,2,3,4"})"},
        {{"/out/a,b/图片.png", -2147483648, 2147483647, 0, 0},
         R"({"type_":"addimage","data":"/out/a,b/图片.png,-2147483648,2147483647,0,0"})"},
        {{"tab\there", 0, 0, 0, 0}, R"({"type_":"addimage","data":"tab\there,0,0,0,0"})"},
    };
    for (const auto& [placement, json] : cases) {
        EXPECT_EQ(compact_message_text("addimage", add_image_data(placement)), json);
    }
    // The data itself keeps single backslashes and bare quotes. Escaping belongs to
    // `compact_message_text` alone; doing it here as well would double it.
    EXPECT_EQ(add_image_data({"D:\\out\\a \"b\".png", 1, 2, 3, 4}), "D:\\out\\a \"b\".png,1,2,3,4");
}

TEST(AddImage, RunsTheScriptWhenTheSocketIsAbsentOrSilent) {
    TempFolder temp;
    FakeEditor editor(temp.path());
    // Nothing listens: no message, the script runs, "200".
    auto reply = run_coroutine(add_image({"a.png", 1, 2, 3, 4}, editor.path(),
                                         SocketPostTarget{testing::unused_port(), 2000ms}, scripts_beside("/opt")));
    EXPECT_EQ(reply, std::optional<Reply>("200"));
    EXPECT_TRUE(editor.recorded().has_value());

    // A server that stores but never replies holds the command only for the
    // reply wait: it keeps the connection open until the client gives up, so
    // a wait past the limit would never end, and run_coroutine would give up
    // on the command instead.
    std::filesystem::remove(temp.path() / "argv.bin");
    // The empty store path means no file is written, and `true` keeps the recorder from ever
    // replying.
    MessageRecorder silent({}, 0ms, true);
    reply = run_coroutine(add_image({"a.png", 1, 2, 3, 4}, editor.path(), SocketPostTarget{silent.port(), 300ms},
                                    scripts_beside("/opt")));
    EXPECT_EQ(reply, std::optional<Reply>("200"));
    // The earlier record was removed before this call, so one found here proves that the editor
    // ran a second time.
    EXPECT_TRUE(editor.recorded().has_value());
    // The recorder stores the message on its own thread, possibly after the command has finished,
    // hence the waiting form instead of `messages()`.
    EXPECT_EQ(silent.messages_once(1).size(), 1u);
}

TEST(ExeDir, QuotedLiteralEscapesQuotesBackslashesAndUnprintables) {
    const std::pair<std::string, std::string> cases[] = {
        {"C:\\Tools\\App\\app.exe", R"("C:\\Tools\\App\\app.exe")"},
        {"/home/O'Brien/app", R"("/home/O\'Brien/app")"},
        {"/a \"b\"/app", R"("/a \"b\"/app")"},
        {"/tab\there/new\nline", R"("/tab\u{9}here/new\u{a}line")"},
        {"/del\x7f/zw\u200b", R"("/del\u{7f}/zw\u{200b}")"},
        {"/图片/app", R"("/图片/app")"},
        {"/bad\xff/app", R"("/bad\xff/app")"},
    };
    for (const auto& [path, literal] : cases) {
        EXPECT_EQ(quoted_literal(path), literal);
    }
}

TEST(ExeDir, PrintsTheExecutablesPathAndGivesItsFolder) {
    ::testing::internal::CaptureStdout();
    auto folder = exe_dir();
    // Ends the capture before the first assertion, since an early return would otherwise leave
    // standard output redirected for later tests.
    const std::string printed = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(folder.has_value());
    const auto exe = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(*folder, exe.parent_path());
    EXPECT_EQ(printed, "exe_path:" + quoted_literal(exe.string()) + "\n");
}

}  // namespace
}  // namespace vellara::link
