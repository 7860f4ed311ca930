/*
 * Runs the HTTP client against a local server whose handler picks the answer by path. The fetch
 * tests look at status, headers, redirects, error kinds and the limit on a body held in memory;
 * the download tests look at what is on disk after success and after failure. A second handler
 * sends its body byte by byte, for the check on a body's first bytes. The last tests use TempFile
 * and status_text without a server. Servers and folders belong to one test each, so nothing
 * carries over.
 */
#include "http/client.hpp"
#include "http_test_server.hpp"
#include "script_test_support.hpp"
#include "test_limits.hpp"

#include <gtest/gtest.h>
#include <thread>

namespace vellara::http {
namespace {

using namespace std::chrono_literals;
using testing::folder_names;
using testing::hang_limit;
using testing::http_answer;
using testing::HttpConnection;
using testing::HttpRequest;
using testing::read_file;
using testing::TempFolder;
using testing::TestHttpServer;

// Answers by path: the routes every test here shares.
void routes(const HttpRequest& request, HttpConnection& connection) {
    const std::string path = request.path();
    if (path == "/json") {
        // X-Echo sends the request's Accept header back, so a test can see in the response that
        // the client really sent it.
        connection.write(http_answer(200, "OK", R"({"ok":true})",
                                     {"Content-Type: application/json", "X-Echo: " + request.header("Accept")}));
    } else if (path == "/missing") {
        connection.write(http_answer(404, "Nope", "no such thing"));
    } else if (path == "/odd") {
        // 599 has no standard reason text, so the error has to fall back on the words sent here.
        connection.write(http_answer(599, "Odd Status", ""));
    } else if (path == "/moved") {
        // The Location is relative, so the client has to resolve it against the address it asked
        // for.
        connection.write(http_answer(302, "Found", "", {"Location: /json"}));
    } else if (path == "/to-file") {
        connection.write(http_answer(302, "Found", "", {"Location: file:///etc/passwd"}));
    } else if (path == "/loop") {
        connection.write(http_answer(302, "Found", "", {"Location: /loop"}));
    } else if (path == "/empty") {
        connection.write(http_answer(200, "OK", ""));
    } else if (path == "/big") {
        connection.write(http_answer(200, "OK", std::string(5000, 'x')));
    } else if (path == "/cut") {
        // Promises more than it sends, then closes.
        connection.write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n" +
                         std::string(1000, 'c'));
    } else if (path == "/stall") {
        // Like /cut, this sends 1000 of 100000 announced bytes, but then holds the connection
        // open, so only the client's time-out ends the transfer.
        connection.write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n" +
                         std::string(1000, 's'));
        // Far longer than the time-outs of the tests that use it, so the client gives up first.
        connection.stall(20s);
    } else if (path == "/silent") {
        // Not even a status line is sent, so the time-out has to cover the wait for the head as
        // well.
        connection.stall(20s);
    } else {
        // The body names its path, which lets each test work out the content: /fresh gives "body
        // of /fresh".
        connection.write(http_answer(200, "OK", "body of " + path));
    }
}

TEST(HttpFetch, GivesStatusHeadersAndBodyAndSendsTheRequestHeaders) {
    TestHttpServer server(routes);
    Request request{server.url("/json"), {{"Accept", "application/json"}}};
    auto response = fetch(request);
    ASSERT_TRUE(response.has_value()) << response.error().text;
    EXPECT_EQ(response->head.status, 200);
    EXPECT_EQ(response->head.reason, "OK");
    // The server wrote the name as Content-Type, so this also shows that header names are looked
    // up without regard to case.
    EXPECT_EQ(response->head.header("content-type"), "application/json");
    EXPECT_EQ(response->head.header("X-Echo"), "application/json");
    EXPECT_EQ(response->body, R"({"ok":true})");
    EXPECT_EQ(server.requests().at(0).method, "GET");
}

TEST(HttpFetch, FollowsRedirectsToTheFinalAnswer) {
    TestHttpServer server(routes);
    auto response = fetch(Request{server.url("/moved")});
    ASSERT_TRUE(response.has_value()) << response.error().text;
    EXPECT_EQ(response->body, R"({"ok":true})");
    // The head carries the address that finally answered, not the one first asked for.
    EXPECT_EQ(response->head.url, server.url("/json"));
    EXPECT_EQ(response->head.header("Location"), std::nullopt) << "headers are the final answer's";
}

TEST(HttpFetch, FailuresComeAsKindsAndTexts) {
    TestHttpServer server(routes);
    struct Case {
        std::string url;
        ErrorKind kind;
        std::string text_start;
    };
    // Texts are compared by their start, and an empty start matches anything; the last check in
    // the loop then still asks for some text. The 404 case expects "Not Found" although the server
    // says "Nope", because the standard reason goes first.
    const Case cases[] = {
        {server.url("/missing"), ErrorKind::refused, "404 Not Found"},
        {server.url("/odd"), ErrorKind::refused, "599 Odd Status"},
        {"ftp://127.0.0.1/a.png", ErrorKind::address, "unsupported address scheme \"ftp\""},
        {"file:///etc/passwd", ErrorKind::address, "unsupported address scheme \"file\""},
        {"not an address", ErrorKind::address, ""},
        {"/relative/a.png", ErrorKind::address, ""},
        // A redirect may not leave http and https either.
        {server.url("/to-file"), ErrorKind::transport, ""},
        {server.url("/loop"), ErrorKind::transport, "Number of redirects hit maximum amount"},
        {"http://127.0.0.1:" + std::to_string(testing::unused_port()) + "/a", ErrorKind::transport,
         "Couldn't connect to server"},
        {server.url("/silent"), ErrorKind::timed_out, "Timeout was reached"},
    };
    for (const auto& c : cases) {
        Request request{c.url};
        // Only the silent server is waited out; every other answer comes at
        // once, and a busy machine must not turn it into a time-out.
        request.timeout = c.kind == ErrorKind::timed_out ? std::chrono::milliseconds(500) : hang_limit;
        // Small, so that /loop, which redirects to itself, ends after a few rounds.
        request.max_redirects = 3;
        auto response = fetch(request);
        ASSERT_FALSE(response.has_value()) << c.url;
        EXPECT_EQ(response.error().kind, c.kind) << c.url << ": " << response.error().text;
        EXPECT_TRUE(response.error().text.starts_with(c.text_start)) << c.url << ": " << response.error().text;
        EXPECT_FALSE(response.error().text.empty()) << c.url;
    }
}

TEST(HttpFetch, AnotherHeadCheckCanTakeAnyStatusAndTheBodyIsBounded) {
    TestHttpServer server(routes);
    FetchOptions any_status;
    // Without a check no status is refused, so the 404 comes back as an ordinary response with its
    // body.
    any_status.check = nullptr;
    auto missing = fetch(Request{server.url("/missing")}, any_status);
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->head.status, 404);
    EXPECT_EQ(missing->body, "no such thing");

    FetchOptions small;
    // /big sends 5000 bytes. A limit of 4999 is one too few and 5000 is just enough, so the bound
    // is inclusive.
    small.max_body = 4999;
    auto big = fetch(Request{server.url("/big")}, small);
    ASSERT_FALSE(big.has_value());
    EXPECT_EQ(big.error().kind, ErrorKind::body_limit);
    small.max_body = 5000;
    EXPECT_EQ(fetch(Request{server.url("/big")}, small).value().body.size(), 5000u);
}

TEST(HttpDownload, StreamsIntoTheTargetReplacingAnOldFile) {
    TestHttpServer server(routes);
    TempFolder folder;
    const auto target = folder.path() / "package.zip";
    // The old text has 26 bytes and the new body 14, so writing over the old file without cutting
    // it would leave a visible tail.
    testing::write_file(target, "old content that is longer");
    auto head = download_to_file(Request{server.url("/fresh")}, target);
    ASSERT_TRUE(head.has_value()) << head.error().text;
    EXPECT_EQ(read_file(target), "body of /fresh");
    // Only the target is left in the folder; a temporary file that stayed behind would be listed
    // too.
    EXPECT_EQ(folder_names(folder.path()), std::vector<std::string>{"package.zip"});

    // An empty body is a complete download as well: it replaces the old content with an empty
    // file.
    ASSERT_TRUE(download_to_file(Request{server.url("/empty")}, target).has_value());
    EXPECT_EQ(read_file(target), "");
}

TEST(HttpDownload, AFailedDownloadLeavesNothingBehind) {
    TestHttpServer server(routes);
    TempFolder folder;
    const auto target = folder.path() / "package.zip";
    testing::write_file(target, "previous");
    // The three paths fail at different stages: /missing at the status, /cut when the connection
    // closes early, /stall by time-out after part of the body. Each time the previous file must
    // survive and no partial one may stay.
    for (const std::string path : {"/missing", "/cut", "/stall"}) {
        Request request{server.url(path)};
        request.timeout = path == "/stall" ? std::chrono::milliseconds(700) : hang_limit;
        auto head = download_to_file(request, target);
        ASSERT_FALSE(head.has_value()) << path;
        EXPECT_EQ(read_file(target), "previous") << path;
        EXPECT_EQ(folder_names(folder.path()), std::vector<std::string>{"package.zip"}) << path;
    }
}

TEST(HttpDownload, ARefusedAnswerCreatesNoFolder) {
    TestHttpServer server(routes);
    TempFolder folder;
    DownloadOptions options;
    options.create_folder = true;
    const auto inner = folder.path() / "a" / "b";
    EXPECT_FALSE(download_to_folder(Request{server.url("/missing")}, inner, options).has_value());
    // Checks the outer folder, because looking for "a/b" alone would miss an "a" that had been
    // created on the way. The same options then succeed with an accepted answer, so the refusal is
    // what kept the folder away.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "a"));
    auto downloaded = download_to_folder(Request{server.url("/x")}, inner, options);
    ASSERT_TRUE(downloaded.has_value()) << downloaded.error().text;
    EXPECT_EQ(downloaded->file.size(), std::string("body of /x").size());
}

// The body "abcdefgh" sent a byte at a time, so libcurl hands it over in
// pieces shorter than the start the check asks for.
void trickle(const HttpRequest& request, HttpConnection& connection) {
    const std::string body = request.path() == "/short" ? "ab" : "abcdefgh";
    connection.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nConnection: close\r\n\r\n");
    for (const char byte : body) {
        // The pause keeps the bytes from being gathered into one larger piece on the way.
        std::this_thread::sleep_for(5ms);
        // A failed write means the client is gone, as it may be once its check has refused the
        // start, so the rest is not sent.
        if (!connection.write(std::string_view(&byte, 1))) {
            return;
        }
    }
}

TEST(HttpDownload, TheStartCheckSeesTheFirstBytesBeforeAnythingIsCreated) {
    TestHttpServer server(trickle);
    struct Case {
        std::string path;
        std::string refuse;  // the start the check refuses; empty: none
        std::string seen;    // what the check was given
        std::string saved;   // the file's content; empty: refused
    };
    // With a start length of 4, /long is checked at "abcd" while the rest is still to come. /short
    // ends after two bytes, so the check gets "ab" when the body is over. A start that passes must
    // still be part of the saved file.
    const Case cases[] = {
        {"/long", "", "abcd", "abcdefgh"},
        {"/short", "", "ab", "ab"},
        {"/long", "abcd", "abcd", ""},
        {"/short", "ab", "ab", ""},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        std::vector<std::string> seen;
        DownloadOptions options;
        options.create_folder = true;
        options.start_length = 4;
        options.check_start = [&](std::string_view start) -> std::expected<void, std::string> {
            // Every call is noted, so comparing with a list of one entry also proves that the
            // check runs just once, however many pieces arrive.
            seen.emplace_back(start);
            if (start == c.refuse) {
                return std::unexpected(std::string("not wanted"));
            }
            return {};
        };
        const auto inner = folder.path() / "a";
        auto downloaded = download_to_folder(Request{server.url(c.path)}, inner, options);
        EXPECT_EQ(seen, std::vector<std::string>{c.seen}) << c.path;
        if (c.saved.empty()) {
            ASSERT_FALSE(downloaded.has_value()) << c.path;
            EXPECT_EQ(downloaded.error().kind, ErrorKind::refused);
            EXPECT_EQ(downloaded.error().text, "not wanted");
            // The folder may be created only after the check has passed, even though create_folder
            // is set.
            EXPECT_FALSE(std::filesystem::exists(inner)) << c.path;
            continue;
        }
        ASSERT_TRUE(downloaded.has_value()) << c.path << ": " << downloaded.error().text;
        // A finished download is still a temporary file; publish_new gives it its name. The value
        // is true when that name was free.
        ASSERT_TRUE(downloaded->file.publish_new(inner / "saved").value());
        EXPECT_EQ(read_file(inner / "saved"), c.saved) << c.path;
    }
}

TEST(HttpDownload, ABodyAnnouncedBeyondItsLimitIsRefusedBeforeAnyByteIsKept) {
    TestHttpServer server(routes);
    TempFolder folder;
    struct Case {
        std::string path;  // "/big" sends its 5000 bytes, "/cut" 1000 of 100000 announced
        std::uintmax_t limit;
        bool whole;
    };
    // With /cut only 1000 bytes ever arrive, far below 99999, so counting received bytes could not
    // reach the limit. A body_limit error there shows that the announced length is what was
    // judged.
    const Case cases[] = {{"/big", 4999, false}, {"/cut", 99999, false}, {"/big", 5000, true}};
    for (const auto& c : cases) {
        DownloadOptions options;
        options.max_body = c.limit;
        auto downloaded = download_to_folder(Request{server.url(c.path)}, folder.path(), options);
        if (c.whole) {
            ASSERT_TRUE(downloaded.has_value()) << c.path << ": " << downloaded.error().text;
            EXPECT_EQ(downloaded->file.size(), 5000U);
            continue;
        }
        ASSERT_FALSE(downloaded.has_value()) << c.path;
        EXPECT_EQ(downloaded.error().kind, ErrorKind::body_limit) << c.path;
        EXPECT_EQ(downloaded.error().text, "the answer is larger than " + std::to_string(c.limit) + " bytes");
        // The folder existed before, so an empty listing means that no temporary file was left in
        // it.
        EXPECT_EQ(folder_names(folder.path()), std::vector<std::string>{}) << c.path;
    }
}

TEST(HttpTempFile, PublishNewNeverReplacesAnExistingFile) {
    TempFolder folder;
    const auto taken = folder.path() / "taken.png";
    testing::write_file(taken, "keep me");
    auto file = TempFile::create(folder.path(), "download");
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(file->write("new").has_value());
    // A taken name gives false, not an error, and the temporary file stays usable: the second call
    // publishes the same content under a free name.
    EXPECT_EQ(file->publish_new(taken), false);
    EXPECT_EQ(read_file(taken), "keep me");
    EXPECT_EQ(file->publish_new(folder.path() / "free.png"), true);
    EXPECT_EQ(read_file(folder.path() / "free.png"), "new");
    // The temporary name is gone after publishing, so just the two final names are listed.
    EXPECT_EQ(folder_names(folder.path()), (std::vector<std::string>{"free.png", "taken.png"}));
}

TEST(HttpTempFile, IsRemovedWhenDroppedUnpublished) {
    TempFolder folder;
    {
        // The inner scope ends the file's life before the folder is looked at again; its
        // destructor has to remove what was written.
        auto file = TempFile::create(folder.path(), "download");
        ASSERT_TRUE(file.has_value());
        ASSERT_TRUE(file->write("partial").has_value());
        // While it is being written, the temporary file lies in the given folder itself.
        EXPECT_EQ(folder_names(folder.path()).size(), 1u);
    }
    EXPECT_TRUE(folder_names(folder.path()).empty());
    // create() does not make a missing folder but passes on the system's error.
    EXPECT_EQ(TempFile::create(folder.path() / "missing", "x").error(), "No such file or directory (os error 2)");
}

TEST(HttpStatus, TextUsesTheStandardReasonThenTheServersOwn) {
    struct Case {
        long status;
        std::string reason;
        std::string text;
    };
    // A known status ignores the server's words: 404 with "Nope" is "404 Not Found". An unknown
    // one uses them, and with none it is the bare number, without a trailing space.
    const Case cases[] = {
        {404, "Nope", "404 Not Found"},
        {500, "", "500 Internal Server Error"},
        {599, "Odd", "599 Odd"},
        {599, "", "599"},
    };
    for (const auto& c : cases) {
        Head head;
        head.status = c.status;
        head.reason = c.reason;
        EXPECT_EQ(status_text(head), c.text);
    }
}

}  // namespace
}  // namespace vellara::http
