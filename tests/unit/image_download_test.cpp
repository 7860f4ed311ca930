/*
 * Runs the image download code against a loopback server and checks the saved files, the returned
 * texts and the printed lines. Most tests share one handler, which chooses its answer by the start
 * of the path, so an address such as "/slow.png" selects both a server behaviour and a file
 * extension. Good answers carry the requested target in their body, which lets a test prove which
 * address a file came from. The tests go from single downloads and lists of them up to the
 * coroutine that also posts the saved paths to a local socket.
 */
#include "link/image_download.hpp"
#include "http_test_server.hpp"
#include "link/image_listing.hpp"
#include "link/save_change_image.hpp"
#include "script_test_support.hpp"
#include "test_limits.hpp"

#include <gtest/gtest.h>
#include <algorithm>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

namespace vellara::link {
namespace {

using namespace std::chrono_literals;
using testing::folder_names;
using testing::hang_limit;
using testing::http_answer;
using testing::HttpConnection;
using testing::HttpRequest;
using testing::MessageRecorder;
using testing::read_file;
using testing::run_coroutine;
using testing::TempFolder;
using testing::TestHttpServer;
using Text = std::expected<std::string, std::string>;

const std::string png_start("\x89PNG\r\n\x1a\n", 8);
const std::string jpeg_start("\xff\xd8\xff\xe0", 4);

// What a picture address answers: the signature of the type its extension
// names (PNG for any other), then the target, so each saved file shows
// where it came from.
std::string picture(const std::string& target) {
    // Query and fragment are cut off and the rest is lowercased just to choose the signature, so
    // "/a.JPEG?name=b.txt" answers as a JPEG. The body still carries the target unchanged.
    std::string path = target.substr(0, target.find_first_of("?#"));
    std::ranges::transform(path, path.begin(), [](unsigned char c) { return std::tolower(c); });
    const bool jpeg = path.ends_with(".jpg") || path.ends_with(".jpeg");
    return (jpeg ? jpeg_start : png_start) + "image " + target;
}

// Shared handler. The branches match prefixes, so whatever follows, usually an extension, is free
// for the test to choose; a path that matches none of them gets a good picture.
void images(const HttpRequest& request, HttpConnection& connection) {
    const std::string path = request.path();
    if (path.starts_with("/missing")) {
        connection.write(http_answer(404, "Not Found", "none"));
    } else if (path.starts_with("/slow")) {
        // The head and part of the body, then nothing for a long time.
        connection.write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n" + png_start +
                         std::string(5000, 's'));
        // The 40 s are an upper bound: the stall ends as soon as the client drops the connection
        // or the server is destroyed.
        connection.stall(40s);
    } else if (path.starts_with("/html")) {
        connection.write(http_answer(200, "OK", "<!DOCTYPE html><html><body>Not here</body></html>"));
    } else if (path.starts_with("/as-png")) {
        // Sends PNG bytes whatever the extension, so "/as-png.jpg" has a valid picture of the
        // wrong type.
        connection.write(http_answer(200, "OK", png_start + "image " + request.target));
    } else if (path.starts_with("/empty")) {
        connection.write(http_answer(200, "OK", ""));
    } else if (path.starts_with("/huge")) {
        // Announces 2 GiB and sends a picture's start, then waits for the
        // rest to be asked for.
        connection.write("HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\nConnection: close\r\n\r\n" + png_start);
        connection.stall(40s);
    } else if (path.starts_with("/stream")) {
        // A picture's start, then 1 MiB more, its length never announced.
        connection.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + png_start);
        const std::string chunk(64 * 1024, 'p');
        // The write is part of the condition: 16 chunks of 64 KiB make 1 MiB, and the loop stops
        // early once the client has hung up.
        for (int sent = 0; sent < 16 && connection.write(chunk); ++sent) {
        }
    } else {
        connection.write(http_answer(200, "OK", picture(request.target)));
    }
}

// Collects printed lines. The sink holds a pointer to this object, so the object must stay in
// place while the sink is in use. Each line is copied, as the view may not outlive the call.
struct Lines {
    std::vector<std::string> lines;
    LineSink sink() {
        return [this](std::string_view line) { lines.emplace_back(line); };
    }
};

// Every saved file and nothing else: no temporary file left over.
void expect_only(const std::filesystem::path& folder, const std::vector<std::string>& paths) {
    std::vector<std::string> names;
    for (const auto& path : paths) {
        names.push_back(std::filesystem::path(path).filename().string());
    }
    // Paths come in download order, while the folder listing is compared by name.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(folder_names(folder), names);
}

// Splits the joined result at ';'. For "a;b" it takes "a", moves to index 2 and takes the rest. An
// empty string gives one empty part, not none, so the size checks in the tests don't mistake it
// for an empty list.
std::vector<std::string> split(const std::string& joined) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (;;) {
        const auto end = joined.find(';', at);
        parts.push_back(joined.substr(at, end - at));
        if (end == std::string::npos) {
            return parts;
        }
        at = end + 1;
    }
}

TEST(ImageDownload, ExtensionComesFromThePathsLastSegment) {
    // A dot counts just in the last segment and needs something after it: "/dir.v2/image" and
    // "/a." both have no extension, and "/a.tar.gz" has "gz".
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"/results/a.png", "png"}, {"/a.tar.gz", "gz"},   {"/a.webp", "webp"},  {"/dir.v2/image", std::nullopt},
        {"/", std::nullopt},       {"/a.", std::nullopt}, {"/a", std::nullopt}, {"/%E5%9B%BE.jpg", "jpg"},
    };
    for (const auto& [path, extension] : cases) {
        EXPECT_EQ(image_extension(path), extension) << path;
    }
    EXPECT_EQ(image_file_path("/out", 1728900000, 4821, "png"), "/out/qmv_1728900000_4821.png");
    // The folder is joined as given with a slash added, so a trailing slash is doubled rather than
    // normalized.
    EXPECT_EQ(image_file_path("/out/", 1728900000, 4821, "png"), "/out//qmv_1728900000_4821.png");
}

TEST(ImageDownload, ThreeAddressesWithTheSecondMissing) {
    TestHttpServer server(images);
    TempFolder temp;
    Lines printed;
    auto joined = download_images({server.url("/a.png"), server.url("/missing.png"), server.url("/c.jpg")}, temp.str(),
                                  hang_limit, printed.sink());
    // One failed address doesn't fail the call: the others are still saved, and their paths come
    // back in the order of the addresses.
    ASSERT_TRUE(joined.has_value()) << joined.error();
    const auto paths = split(*joined);
    ASSERT_EQ(paths.size(), 2u);
    // The folder goes into the pattern literally, so its special characters are escaped first:
    // "$&" stands for the match, which turns "." into "\.". The number after the last underscore
    // must lie between 1000 and 9999.
    const std::regex name(std::regex_replace(temp.str(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                          R"(/qmv_\d+_[1-9]\d{3}\.(png|jpg))");
    EXPECT_TRUE(std::regex_match(paths[0], name)) << paths[0];
    EXPECT_TRUE(paths[0].ends_with(".png"));
    EXPECT_TRUE(paths[1].ends_with(".jpg"));
    EXPECT_EQ(read_file(paths[0]), picture("/a.png"));
    EXPECT_EQ(read_file(paths[1]), picture("/c.jpg"));
    // The prefix appears twice because the error text already starts with it, as
    // FailuresCreateNothing shows, and the printed line puts it in front again.
    EXPECT_EQ(printed.lines, std::vector<std::string>{"下载图片失败: 下载图片失败: 404 Not Found"});
    expect_only(temp.path(), paths);
}

TEST(ImageDownload, ASlowAddressIsAbandonedAtTheLimitWithNoPartialFile) {
    TestHttpServer server(images);
    TempFolder temp;
    Lines printed;
    // Short enough to abandon the stalled address soon, and still far above
    // what the other, answered at once, needs on a busy machine.
    constexpr auto limit = 5s;
    const auto started = std::chrono::steady_clock::now();
    auto joined = download_images({server.url("/slow.png"), server.url("/b.png")}, temp.str(), limit, printed.sink());
    ASSERT_TRUE(joined.has_value()) << joined.error();
    // Shows that the stalled address was really waited for until the limit. An early failure could
    // otherwise pass for a timeout.
    EXPECT_GE(std::chrono::steady_clock::now() - started, limit);
    EXPECT_EQ(printed.lines, std::vector<std::string>{"下载图片超时"});
    expect_only(temp.path(), split(*joined));
    // With a single saved image the joined text has no ';' and is itself the path.
    EXPECT_EQ(read_file(*joined), picture("/b.png"));
}

TEST(ImageDownload, QueryAndFragmentPlayNoPartInTheExtension) {
    TestHttpServer server(images);
    TempFolder temp;
    struct Case {
        std::string target;
        std::string extension;
    };
    // Dots in a query or fragment must not win: "sig=abc.def" and "#frag.gif" leave ".jpg" in
    // place. The third case also shows that the extension keeps its upper case in the saved name.
    const Case cases[] = {
        {"/a.png?x=1", ".png"},
        {"/a.jpg?sig=abc.def&t=1#frag.gif", ".jpg"},
        {"/a.JPEG?name=b.txt", ".JPEG"},
    };
    for (const auto& c : cases) {
        auto saved = download_image(server.url(c.target), temp.str(), hang_limit);
        ASSERT_TRUE(saved.has_value()) << c.target << ": " << saved.error().text;
        EXPECT_TRUE(saved->ends_with(c.extension)) << *saved;
        // The fragment never leaves the client.
        EXPECT_EQ(read_file(*saved), picture(c.target.substr(0, c.target.find('#'))));
    }
}

TEST(ImageDownload, FailuresCreateNothing) {
    TestHttpServer server(images);
    TempFolder temp;
    // The save folder does not exist: a failed address must not create it.
    const std::string folder = (temp.path() / "new" / "out").string();
    struct Case {
        std::string url;
        std::string text;
    };
    // The first three addresses have no extension in their path, either because the dot is in the
    // query or in a folder name, or because there is no path at all. They get the bare text
    // without a reason.
    const Case cases[] = {
        {server.url("/a?x=y.png"), "保存图片失败"},
        {server.url(""), "保存图片失败"},
        {server.url("/dir.v2/image"), "保存图片失败"},
        {server.url("/missing.png"), "下载图片失败: 404 Not Found"},
        {"ftp://127.0.0.1/a.png", "unsupported address scheme \"ftp\": only http and https addresses are fetched"},
        // Only pictures the editor opens are saved, whatever the body holds.
        {server.url("/tool.jsx"), "保存图片失败: 扩展名 \"jsx\" 不是可保存的图片类型 (png、jpg、jpeg)"},
        {server.url("/app.desktop"), "保存图片失败: 扩展名 \"desktop\" 不是可保存的图片类型 (png、jpg、jpeg)"},
        {server.url("/a.webp"), "保存图片失败: 扩展名 \"webp\" 不是可保存的图片类型 (png、jpg、jpeg)"},
        // The body must be a picture of the type the address names.
        {server.url("/html.png"), "保存图片失败: 内容不是 PNG 图片"},
        {server.url("/as-png.jpg"), "保存图片失败: 内容不是 JPEG 图片"},
        {server.url("/empty.png"), "保存图片失败: 内容不是 PNG 图片"},
        // A body announced beyond the limit is refused before any of it is kept.
        {server.url("/huge.png"), "保存图片失败: 图片大于 256 MiB"},
    };
    for (const auto& c : cases) {
        auto saved = download_image(c.url, folder, hang_limit);
        if (saved.has_value()) {
            ADD_FAILURE() << c.url << " was saved as " << *saved;
            // After an unexpected success the folder is removed, so that the following cases and
            // the check for an empty folder aren't spoiled by this one.
            std::filesystem::remove_all(temp.path() / "new");
            continue;
        }
        EXPECT_EQ(saved.error().text, c.text) << c.url;
        // Marks these as refusals: none may be reported as a timeout, although "/huge.png" stalls
        // after its first bytes.
        EXPECT_FALSE(saved.error().timed_out);
    }
    auto unparsable = download_image("not an address", folder, hang_limit);
    ASSERT_FALSE(unparsable.has_value());
    // The exact wording is left open here; it just has to say something.
    EXPECT_FALSE(unparsable.error().text.empty());
    // The parent is checked, not the save folder, so even an empty "new" left behind would fail
    // the test.
    EXPECT_EQ(folder_names(temp.path()), std::vector<std::string>{});

    // The first saved image creates the folder with its parents.
    auto saved = download_image(server.url("/a.png"), folder, hang_limit);
    ASSERT_TRUE(saved.has_value()) << saved.error().text;
    EXPECT_EQ(std::filesystem::path(*saved).parent_path(), folder);
}

TEST(ImageDownload, ATakenNameIsNeverOverwritten) {
    TestHttpServer server(images);
    TempFolder temp;
    testing::write_file(temp.path() / "qmv_100_1234.png", "older image");
    // The first two draws hit the existing file, and the third is free, so the download has to
    // draw again twice.
    std::vector<NameDraw> draws = {{100, 1234}, {100, 1234}, {100, 5678}};
    std::size_t next = 0;
    // The index is held at the last draw, so further calls repeat 5678 instead of making at()
    // throw.
    NameSource names = [&] { return draws.at(std::min(next++, draws.size() - 1)); };
    auto saved = download_image(server.url("/a.png"), temp.str(), hang_limit, names);
    ASSERT_TRUE(saved.has_value()) << saved.error().text;
    EXPECT_EQ(*saved, temp.str() + "/qmv_100_5678.png");
    EXPECT_EQ(read_file(temp.path() / "qmv_100_1234.png"), "older image");
    EXPECT_EQ(read_file(*saved), picture("/a.png"));

    // A name that stays taken fails instead of replacing the file.
    NameSource always_taken = [] { return NameDraw{100, 1234}; };
    auto refused = download_image(server.url("/b.png"), temp.str(), hang_limit, always_taken);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text, "File exists (os error 17)");
    EXPECT_EQ(read_file(temp.path() / "qmv_100_1234.png"), "older image");
    EXPECT_EQ(folder_names(temp.path()), (std::vector<std::string>{"qmv_100_1234.png", "qmv_100_5678.png"}));
}

TEST(ImageDownload, ABodyBeyondTheLimitIsRefusedWithNoPartialFile) {
    TestHttpServer server(images);
    TempFolder temp;
    // The empty name source leaves the naming to the download, and the limit is lowered to 256
    // KiB. The server sends 1 MiB without announcing a length, so the excess can be noticed only
    // by counting the bytes as they arrive.
    auto saved = download_image(server.url("/stream.png"), temp.str(), hang_limit, {}, 256 * 1024);
    ASSERT_FALSE(saved.has_value()) << *saved;
    EXPECT_EQ(saved.error().text, "保存图片失败: 图片大于 256 KiB");
    EXPECT_FALSE(saved.error().timed_out);
    EXPECT_EQ(folder_names(temp.path()), std::vector<std::string>{});
}

TEST(ImageDownload, TwoImagesInOneSecondAreBothKeptAndListed) {
    TestHttpServer server(images);
    TempFolder temp;
    Lines printed;
    // The same address twice gives the same extension, and both downloads usually fall in the same
    // second, so the two names differ by their drawn number.
    auto joined = download_images({server.url("/a.png"), server.url("/a.png")}, temp.str(), hang_limit, printed.sink());
    ASSERT_TRUE(joined.has_value());
    const auto paths = split(*joined);
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_NE(paths[0], paths[1]);
    auto listed = get_images_with_ybq(temp.str()).value();
    // Both lists are sorted because the test makes no claim about the order of the listing.
    std::sort(listed.begin(), listed.end());
    auto saved = paths;
    std::sort(saved.begin(), saved.end());
    EXPECT_EQ(listed, saved);
}

// Reads the process's peak resident memory in KiB. The label "VmHWM:" has 6 characters; stoul
// skips the blanks after it and stops at the unit. Gives 0 where the file or the line is absent.
std::size_t peak_memory_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) {
            return std::stoul(line.substr(6));
        }
    }
    return 0;
}

// Looks at unfinished downloads, recognized by ".part". The error code keeps a folder that can't
// be opened from throwing; the result is then 0.
std::uintmax_t largest_temporary_file(const std::filesystem::path& folder) {
    std::uintmax_t largest = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".part") {
            largest = std::max(largest, entry.file_size(error));
        }
    }
    return largest;
}

TEST(ImageDownload, ALargeBodyStreamsToDisk) {
    TempFolder temp;
    constexpr std::size_t total = 100u * 1024 * 1024;
    constexpr std::size_t half = total / 2;
    // Declared before the server, as is `temp`. Destruction runs in reverse order, and the
    // server's destructor joins the handler thread, so both outlive the handler that refers to
    // them.
    std::atomic<bool> on_disk_midway{false};
    // Sends half the body, then waits until that much (less what socket
    // buffers may still hold) is on disk before it sends the rest: a body
    // held in memory until its end would never show up there.
    TestHttpServer server([&](const HttpRequest&, HttpConnection& connection) {
        const std::string chunk(1024 * 1024, 'p');
        // The signature replaces the first bytes of the chunk instead of being added, so each
        // chunk stays exactly 1 MiB and 100 of them match the announced length.
        const std::string first = png_start + chunk.substr(png_start.size());
        connection.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(total) + "\r\n\r\n");
        for (std::size_t sent = 0; sent < half; sent += chunk.size()) {
            if (!connection.write(sent == 0 ? first : chunk)) {
                return;
            }
        }
        // The wait is bounded, and the second half is sent even when it runs out. A download that
        // buffers in memory can then still finish, and the test fails on the flag rather than
        // hanging.
        const auto end = std::chrono::steady_clock::now() + hang_limit;
        while (std::chrono::steady_clock::now() < end && !connection.stopping()) {
            // The threshold is 50 - 16 = 34 MiB.
            if (largest_temporary_file(temp.path()) >= half - 16 * 1024 * 1024) {
                on_disk_midway = true;
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        for (std::size_t sent = half; sent < total; sent += chunk.size()) {
            if (!connection.write(chunk)) {
                return;
            }
        }
    });
    const std::size_t peak_before = peak_memory_kib();
    // A larger limit than usual, because the handler may itself spend up to hang_limit waiting
    // midway.
    auto saved = download_image(server.url("/big.png"), temp.str(), 5 * hang_limit);
    ASSERT_TRUE(saved.has_value()) << saved.error().text;
    EXPECT_TRUE(on_disk_midway);
    EXPECT_EQ(std::filesystem::file_size(*saved), total);
    // Recorded but not asserted: the peak covers the whole process, including the server's own
    // chunks and whatever earlier tests used.
    RecordProperty("peak_memory_growth_kib", std::to_string(peak_memory_kib() - peak_before));
}

TEST(SaveChangeImage, PostsTheSavedPathsAndReplies200) {
    TestHttpServer server(images);
    TempFolder temp;
    MessageRecorder recorder;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto reply = run_coroutine(
        save_change_image({server.url("/a.png"), server.url("/missing.png"), server.url("/c.jpg")}, temp.str(),
                          SaveImagesOptions{hang_limit, SocketPostTarget{recorder.port(), hang_limit}}));
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(reply.has_value());
    // There are two layers: the optional tells whether the coroutine gave a result, and the Text
    // inside holds either the reply or the rejection.
    ASSERT_EQ(*reply, Text("200"));
    ASSERT_EQ(recorder.messages().size(), 1u);
    const auto message = nlohmann::json::parse(recorder.messages()[0]);
    // rfind() from position 0 is a test for a prefix. It checks the raw text, since the parsed
    // JSON would not show the order of the keys.
    EXPECT_EQ(recorder.messages()[0].rfind(R"({"type_":"saveImagePath","data":")", 0), 0u) << recorder.messages()[0];
    const auto paths = split(message["data"].get<std::string>());
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(read_file(paths[0]), picture("/a.png"));
    EXPECT_EQ(read_file(paths[1]), picture("/c.jpg"));
    // Success and failure go to different streams: the joined paths to stdout, the reason for the
    // missing image to stderr.
    EXPECT_NE(out.find("path: " + paths[0] + ";" + paths[1] + "\n"), std::string::npos) << out;
    EXPECT_NE(err.find("下载图片失败: 下载图片失败: 404 Not Found\n"), std::string::npos) << err;
}

TEST(SaveChangeImage, NothingSavedRejectsWithTheReasonsAndPostsNothing) {
    TestHttpServer server(images);
    TempFolder temp;
    MessageRecorder recorder;
    struct Case {
        std::vector<std::string> urls;
        std::string rejection;
    };
    // With no addresses the rejection has no reasons and no colon. Several reasons are joined with
    // "; " in the order of the addresses.
    const Case cases[] = {
        {{}, "所有图片下载失败"},
        {{server.url("/missing.png")}, "所有图片下载失败: 下载图片失败: 404 Not Found"},
        {{server.url("/tool.jsx"), server.url("/html.png")},
         "所有图片下载失败: 保存图片失败: 扩展名 \"jsx\" 不是可保存的图片类型 (png、jpg、jpeg); "
         "保存图片失败: 内容不是 PNG 图片"},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        auto reply = run_coroutine(save_change_image(
            c.urls, temp.str(), SaveImagesOptions{hang_limit, SocketPostTarget{recorder.port(), hang_limit}}));
        ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(reply.has_value());
        ASSERT_FALSE(reply->has_value()) << "replied " << **reply;
        EXPECT_EQ(reply->error(), c.rejection);
    }
    // Checked after the loop, so it covers all three cases with one recorder.
    EXPECT_TRUE(recorder.messages().empty());
    EXPECT_EQ(folder_names(temp.path()), std::vector<std::string>{});
}

TEST(SaveChangeImage, WithoutTheSocketTheImagesStayAndTheReplyIs200) {
    TestHttpServer server(images);
    TempFolder temp;
    ::testing::internal::CaptureStdout();
    // Nothing listens on the port, so posting fails after the image has been saved. The file must
    // remain and the reply must still be "200"; just the "path: " line is missing from the output.
    auto reply = run_coroutine(save_change_image(
        {server.url("/a.png")}, temp.str(), SaveImagesOptions{hang_limit, SocketPostTarget{testing::unused_port()}}));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(reply, std::optional<Text>("200"));
    EXPECT_EQ(out.find("path: "), std::string::npos) << out;
    EXPECT_EQ(folder_names(temp.path()).size(), 1u);
}

// Sets the flag after 100 ms, provided that the caller's context is free to run the timer. The
// shared pointer is taken by value, so the coroutine keeps the flag alive by itself.
asio::awaitable<void> note_tick(std::shared_ptr<std::atomic<bool>> ticked) {
    asio::steady_timer timer(co_await asio::this_coro::executor, 100ms);
    co_await timer.async_wait(asio::use_awaitable);
    *ticked = true;
}

TEST(SaveChangeImage, DownloadsHoldNoThreadOfTheCallersContext) {
    auto ticked = std::make_shared<std::atomic<bool>>(false);
    // Holds the download until the caller's context has ticked, then cuts it
    // short: a download that held the context's one thread would be waiting
    // for a tick that cannot come, until its limit gives up.
    TestHttpServer server([ticked](const HttpRequest&, HttpConnection& connection) {
        connection.write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n" + png_start +
                         std::string(5000, 's'));
        // Once the tick is seen the handler returns, and the server closes the connection after
        // 5008 of the announced 100000 bytes. That ends the download, whose outcome doesn't matter
        // here.
        while (!*ticked && !connection.stopping()) {
            std::this_thread::sleep_for(10ms);
        }
    });
    TempFolder temp;
    asio::io_context io;  // one thread: the caller's whole context
    bool ticked_before_reply = false;
    asio::co_spawn(io,
                   save_change_image({server.url("/held.png")}, temp.str(),
                                     SaveImagesOptions{hang_limit, {testing::unused_port()}}),
                   [&](const std::exception_ptr&, Text) { ticked_before_reply = *ticked; });
    asio::co_spawn(io, note_tick(ticked), [](const std::exception_ptr&) {});
    // Returns early once both coroutines are done. Twice the limit leaves room for a blocked
    // download to give up and reply, so the failure shows as a false flag.
    io.run_for(2 * hang_limit);
    EXPECT_TRUE(ticked_before_reply);
}

}  // namespace
}  // namespace vellara::link
