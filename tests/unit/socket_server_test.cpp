#include "link/socket_server.hpp"
#include "link/accept_backoff.hpp"
#include "link/relay.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace vellara::link {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

// A blocking client of the socket. Every wait is bounded so that a broken
// server fails the test instead of hanging it.
class Client {
public:
    explicit Client(const tcp::endpoint& server) : socket_(io_) { socket_.connect(server); }

    void write(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }
    // Writes from another thread while this one waits for the reply.
    bool write_raw(std::string_view bytes) {
        return ::send(socket_.native_handle(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    void shut_sending() { socket_.shutdown(tcp::socket::shutdown_send); }

    // True when a byte or the end of the reply is ready within `limit`.
    bool readable_within(std::chrono::milliseconds limit) {
        pollfd watched{socket_.native_handle(), POLLIN, 0};
        return ::poll(&watched, 1, static_cast<int>(limit.count())) > 0;
    }

    // The whole reply up to the server's close; an error text when the
    // server stays silent for `limit` or the connection breaks.
    std::expected<std::string, std::string> reply(std::chrono::milliseconds limit = 5000ms) {
        std::string text;
        for (;;) {
            if (!readable_within(limit)) {
                return std::unexpected("no reply within the limit; got so far: " + text);
            }
            char chunk[4096];
            asio::error_code error;
            const std::size_t size = socket_.read_some(asio::buffer(chunk), error);
            if (error == asio::error::eof) {
                return text;
            }
            if (error) {
                return std::unexpected("read failed: " + error.message());
            }
            text.append(chunk, size);
        }
    }

private:
    asio::io_context io_;
    tcp::socket socket_;
};

asio::awaitable<StoredMessages> snapshot(std::shared_ptr<MessageStore> store) {
    co_await store->mutex.lock();
    AsyncLockGuard guard(store->mutex);
    co_return store->messages;
}

// The server on an ephemeral loopback port, on a runtime of four threads.
// No relay runs: the test takes what was relayed from the channel itself.
class SocketServer : public testing::Test {
protected:
    void SetUp() override {
        tcp::acceptor listener(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        endpoint_ = listener.local_endpoint();
        asio::co_spawn(io_, run_socket_server(std::move(listener), channel_, store_, limits()), asio::detached);
        for (int index = 0; index < 4; ++index) {
            threads_.emplace_back([this] { io_.run(); });
        }
    }
    void TearDown() override {
        work_.reset();
        io_.stop();
        for (auto& thread : threads_) {
            thread.join();
        }
    }

    std::expected<std::string, std::string> send(std::string_view request) {
        Client client(endpoint_);
        client.write(request);
        return client.reply();
    }

    std::optional<SocketMessage> take_relayed() {
        std::optional<SocketMessage> taken;
        channel_->try_receive([&taken](asio::error_code, SocketMessage message) { taken = std::move(message); });
        return taken;
    }

    StoredMessages stored() { return asio::co_spawn(io_, snapshot(store_), asio::use_future).get(); }

    [[nodiscard]] virtual ServerLimits limits() const { return {}; }

    asio::io_context io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
    std::shared_ptr<MessageChannel> channel_ = std::make_shared<MessageChannel>(io_, message_channel_capacity);
    std::shared_ptr<MessageStore> store_ = std::make_shared<MessageStore>(io_.get_executor());
    tcp::endpoint endpoint_;
    std::vector<std::thread> threads_;
};

struct RequestCase {
    std::string name;
    std::vector<std::string> earlier_posts;  // answered and taken from the channel first
    std::vector<std::string> parts;          // written with a pause between them
    bool shut_sending = false;               // the client shuts its side after writing
    std::string reply;
    std::string printed;  // the line printed for the request, if any
    std::optional<SocketMessage> relayed;
    std::optional<std::pair<DataType, SocketMessage>> stored;  // none: the store is unchanged
};

void PrintTo(const RequestCase& request, std::ostream* out) { *out << request.name; }

class SocketRequest : public SocketServer, public testing::WithParamInterface<RequestCase> {};

TEST_P(SocketRequest, RepliesRelaysAndStoresAsTheTableSays) {
    const RequestCase& request = GetParam();
    for (const auto& post : request.earlier_posts) {
        ASSERT_EQ(send(post).value_or("no reply"), "数据已存储") << post;
        ASSERT_TRUE(take_relayed().has_value());
    }
    const StoredMessages before = stored();

    testing::internal::CaptureStdout();
    Client client(endpoint_);
    for (std::size_t index = 0; index < request.parts.size(); ++index) {
        if (index > 0) {
            std::this_thread::sleep_for(100ms);  // lets the server's first read return the first part alone
        }
        client.write(request.parts[index]);
    }
    if (request.shut_sending) {
        client.shut_sending();
    }
    const auto reply = client.reply();
    const std::string printed = testing::internal::GetCapturedStdout();

    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(*reply, request.reply);
    EXPECT_EQ(printed, request.printed.empty() ? "" : request.printed + "\n");
    EXPECT_EQ(take_relayed(), request.relayed);
    StoredMessages expected = before;
    if (request.stored) {
        expected.insert_or_assign(request.stored->first, request.stored->second);
    }
    EXPECT_EQ(stored(), expected);
}

const std::string selection_post = R"({"type_":"selectionBounds","data":"10,20,30,40"})";
const std::string long_data(3000, 'x');
const std::string long_post = R"({"type_":"saveImagePath","data":")" + long_data + R"("})";

INSTANTIATE_TEST_SUITE_P(
    Table, SocketRequest,
    testing::Values(
        RequestCase{"EmptyRequest",
                    {},
                    {},
                    true,
                    "无效的数据格式: EOF while parsing a value at line 1 column 0",
                    "Failed to parse received data: EOF while parsing a value at line 1 column 0"},
        RequestCase{"QueryStored", {selection_post}, {"GET_selectionBounds"}, false, "10,20,30,40"},
        RequestCase{"QuerySmallLetters", {selection_post}, {"GET_selectionbounds"}, false, "10,20,30,40"},
        RequestCase{"QueryCapitals", {selection_post}, {"GET_SELECTIONBOUNDS"}, false, "10,20,30,40"},
        RequestCase{"QueryEmptyData", {R"({"type_":"addimage","data":""})"}, {"GET_addimage"}, false, ""},
        RequestCase{"QueryNothingStored",
                    {},
                    {"GET_saveImagePath"},
                    false,
                    "请求的数据类型未找到: saveImagePath",
                    "No data found for type: saveImagePath"},
        RequestCase{"QueryNameAsDeclared",
                    {},
                    {"GET_ADDIMAGE"},
                    false,
                    "请求的数据类型未找到: addimage",
                    "No data found for type: addimage"},
        RequestCase{"SmallGetIsNoQuery",
                    {selection_post},
                    {"get_selectionBounds"},
                    false,
                    "无效的数据格式: expected value at line 1 column 1",
                    "Failed to parse received data: expected value at line 1 column 1"},
        RequestCase{
            "GetAlone", {}, {"GET_"}, false, "无效的数据类型: ", "Failed to parse data type: Unknown DataType: "},
        RequestCase{"KindWithLineEnd",
                    {R"({"type_":"addimage","data":"a"})"},
                    {"GET_addimage\n"},
                    false,
                    "无效的数据类型: addimage\n",
                    "Failed to parse data type: Unknown DataType: addimage\n"},
        RequestCase{"UnknownKind",
                    {},
                    {"GET_layerInfo"},
                    false,
                    "无效的数据类型: layerInfo",
                    "Failed to parse data type: Unknown DataType: layerInfo"},
        RequestCase{"InvalidUtf8Kind",
                    {},
                    {"GET_\xFF"},
                    false,
                    "无效的数据类型: \xEF\xBF\xBD",
                    "Failed to parse data type: Unknown DataType: \xEF\xBF\xBD"},
        RequestCase{"LayerInfoRelayedNotStored",
                    {},
                    {R"({"type_":"layerInfo","data":"{\"width\":5}"})"},
                    false,
                    "无效的数据类型，无法存储: layerInfo",
                    "Failed to parse data type: Unknown DataType: layerInfo",
                    SocketMessage{"layerInfo", "{\"width\":5}"}},
        RequestCase{"AddImageResultReplacesPost",
                    {R"({"type_":"addimage","data":"{\"url\":\"/a.png\",\"x\":1}"})"},
                    {R"({"type_":"addImage","data":"2000"})"},
                    false,
                    "数据已存储",
                    "",
                    SocketMessage{"addImage", "2000"},
                    std::pair{DataType::addimage, SocketMessage{"addImage", "2000"}}},
        RequestCase{"QueryAfterAddImageResult",
                    {R"({"type_":"addimage","data":"{\"url\":\"/a.png\"}"})", R"({"type_":"addImage","data":"2000"})"},
                    {"GET_addimage"},
                    false,
                    "2000"},
        RequestCase{"ExtraKeysSkipped",
                    {},
                    {R"({"type_":"saveImagePath","extra":{"n":[1,2]},"data":"/tmp/a"})"},
                    false,
                    "数据已存储",
                    "",
                    SocketMessage{"saveImagePath", "/tmp/a"},
                    std::pair{DataType::saveImagePath, SocketMessage{"saveImagePath", "/tmp/a"}}},
        RequestCase{"DataBeforeType",
                    {},
                    {R"({"data":"1,2,3,4","type_":"selectionBounds"})"},
                    false,
                    "数据已存储",
                    "",
                    SocketMessage{"selectionBounds", "1,2,3,4"},
                    std::pair{DataType::selectionBounds, SocketMessage{"selectionBounds", "1,2,3,4"}}},
        RequestCase{"TwoStringArray",
                    {},
                    {R"(["SELECTIONBOUNDS","5,6,7,8"])"},
                    false,
                    "数据已存储",
                    "",
                    SocketMessage{"SELECTIONBOUNDS", "5,6,7,8"},
                    std::pair{DataType::selectionBounds, SocketMessage{"SELECTIONBOUNDS", "5,6,7,8"}}},
        RequestCase{"DuplicateTypeRefused",
                    {},
                    {R"({"type_":"addimage","type_":"addimage","data":"d"})"},
                    false,
                    "无效的数据格式: duplicate field `type_` at line 1 column 27",
                    "Failed to parse received data: duplicate field `type_` at line 1 column 27"},
        RequestCase{
            "InvalidUtf8InData",
            {},
            {"{\"type_\":\"selectionBounds\",\"data\":\"a\xFF\xE4\xB8z\"}"},
            false,
            "数据已存储",
            "",
            SocketMessage{"selectionBounds", "a\xEF\xBF\xBD\xEF\xBF\xBDz"},
            std::pair{DataType::selectionBounds, SocketMessage{"selectionBounds", "a\xEF\xBF\xBD\xEF\xBF\xBDz"}}},
        RequestCase{"PostSplitAcrossWrites",
                    {},
                    {R"({"type_":"saveImagePath","da)", R"(ta":"/tmp/b.png"})"},
                    false,
                    "数据已存储",
                    "",
                    SocketMessage{"saveImagePath", "/tmp/b.png"},
                    std::pair{DataType::saveImagePath, SocketMessage{"saveImagePath", "/tmp/b.png"}}},
        RequestCase{"CharacterSplitAcrossWrites",
                    {},
                    {"[\"addimage\",\"\xE4\xB8", "\xAD\"]"},
                    false,
                    "数据已存储",
                    "",
                    SocketMessage{"addimage", "中"},
                    std::pair{DataType::addimage, SocketMessage{"addimage", "中"}}},
        RequestCase{"PostLongerThanFirstRead",
                    {},
                    {long_post},
                    false,
                    "数据已存储",
                    "",
                    SocketMessage{"saveImagePath", long_data},
                    std::pair{DataType::saveImagePath, SocketMessage{"saveImagePath", long_data}}},
        RequestCase{"UnfinishedWhenPeerShuts",
                    {},
                    {R"({"type_":"addimage")"},
                    true,
                    "无效的数据格式: EOF while parsing an object at line 1 column 19",
                    "Failed to parse received data: EOF while parsing an object at line 1 column 19"},
        RequestCase{"TrailingValueRefused",
                    {},
                    {R"({"type_":"addimage","data":"a"}{})"},
                    false,
                    "无效的数据格式: trailing characters at line 1 column 32",
                    "Failed to parse received data: trailing characters at line 1 column 32"}),
    [](const testing::TestParamInfo<RequestCase>& info) { return info.param.name; });

TEST_F(SocketServer, UnfinishedPostIsAnsweredAfterTheIdleLimit) {
    Client client(endpoint_);
    client.write(R"({"type_":"addimage","data":"a")");
    const auto reply = client.reply(request_idle_limit + 3000ms);
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(*reply, "无效的数据格式: EOF while parsing an object at line 1 column 30");
    EXPECT_FALSE(take_relayed().has_value());
}

TEST_F(SocketServer, PostIsCutAtTheSizeLimitAndTheReplyStillArrives) {
    Client client(endpoint_);
    const std::string head = R"({"type_":"saveImagePath","data":")";
    client.write(head + std::string(max_request_size + 8000 - head.size(), 'p'));
    const auto reply = client.reply();
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(*reply,
              "无效的数据格式: EOF while parsing a string at line 1 column " + std::to_string(max_request_size));
    EXPECT_FALSE(take_relayed().has_value());
}

TEST_F(SocketServer, SilentClientDelaysNobody) {
    Client silent(endpoint_);
    EXPECT_EQ(send(selection_post).value_or("no reply"), "数据已存储");
    EXPECT_EQ(send("GET_selectionBounds").value_or("no reply"), "10,20,30,40");
    EXPECT_FALSE(silent.readable_within(0ms));
}

std::string numbered_post(int number) {
    return R"({"type_":"selectionBounds","data":")" + std::to_string(number) + R"("})";
}

TEST_F(SocketServer, FullChannelHoldsTheStoreLockUntilTheRelayTakesOne) {
    for (int number = 1; number <= static_cast<int>(message_channel_capacity); ++number) {
        ASSERT_EQ(send(numbered_post(number)).value_or("no reply"), "数据已存储");
    }
    Client waiting_post(endpoint_);
    waiting_post.write(numbered_post(101));
    EXPECT_FALSE(waiting_post.readable_within(300ms)) << "the post must wait for room in the channel";
    Client waiting_query(endpoint_);
    waiting_query.write("GET_selectionBounds");
    EXPECT_FALSE(waiting_query.readable_within(300ms)) << "the query must wait for the store lock";

    ASSERT_EQ(take_relayed(), (SocketMessage{"selectionBounds", "1"}));
    EXPECT_EQ(waiting_post.reply().value_or("no reply"), "数据已存储");
    EXPECT_EQ(waiting_query.reply().value_or("no reply"), "101");
    for (int number = 2; number <= 101; ++number) {
        ASSERT_EQ(take_relayed(), (SocketMessage{"selectionBounds", std::to_string(number)})) << number;
    }
    EXPECT_FALSE(take_relayed().has_value());
}

TEST_F(SocketServer, PostsStillAnsweredWhenTheRelayIsGone) {
    channel_->close();
    EXPECT_EQ(send(selection_post).value_or("no reply"), "数据已存储");
    EXPECT_EQ(send("GET_selectionBounds").value_or("no reply"), "10,20,30,40");
}

// The server with small limits, so that what they bound shows quickly.
class LimitedSocketServer : public SocketServer {
protected:
    [[nodiscard]] ServerLimits limits() const override {
        ServerLimits small;
        small.max_connections = 3;
        small.request_time_limit = 1000ms;
        return small;
    }
};

TEST_F(LimitedSocketServer, ConnectionsBeyondTheCapWaitUntilOneEnds) {
    // Each holds its place with a request it has begun and not finished.
    std::vector<std::unique_ptr<Client>> unfinished;
    for (int index = 0; index < 3; ++index) {
        unfinished.push_back(std::make_unique<Client>(endpoint_));
        unfinished.back()->write(R"({"type_":"selectionBounds","data":")");
    }
    Client waiting(endpoint_);
    waiting.write(selection_post);
    EXPECT_FALSE(waiting.readable_within(300ms)) << "a fourth connection must wait for a free place";
    EXPECT_FALSE(take_relayed().has_value());

    unfinished.front().reset();  // its end frees a place
    EXPECT_EQ(waiting.reply().value_or("no reply"), "数据已存储");
    EXPECT_EQ(take_relayed(), (SocketMessage{"selectionBounds", "10,20,30,40"}));
}

// Connections that have sent nothing yet wait in the kernel until their
// first bytes arrive, so they take none of the places.
TEST_F(LimitedSocketServer, ConnectionsThatSayNothingTakeNoPlace) {
    std::vector<std::unique_ptr<Client>> silent;
    for (int index = 0; index < 5; ++index) {
        silent.push_back(std::make_unique<Client>(endpoint_));
    }
    Client poster(endpoint_);
    poster.write(selection_post);
    EXPECT_TRUE(poster.readable_within(300ms)) << "silent connections held every place";
    EXPECT_EQ(poster.reply().value_or("no reply"), "数据已存储");
}

TEST_F(LimitedSocketServer, SilentClientIsClosedWithoutAReplyAtTheRequestTimeLimit) {
    testing::internal::CaptureStdout();
    Client silent(endpoint_);
    const auto reply = silent.reply(5000ms);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(*reply, "");
    EXPECT_TRUE(printed.starts_with("无法读取数据: ")) << printed;
    EXPECT_FALSE(take_relayed().has_value());
}

TEST_F(LimitedSocketServer, TricklingPostIsCutAtTheRequestTimeLimit) {
    Client client(endpoint_);
    client.write(R"({"type_":"addimage","data":")");
    // One byte every 200 ms never reaches the idle limit; only the overall
    // limit ends the request.
    std::atomic<bool> stop = false;
    std::thread trickle([&client, &stop] {
        for (int sent = 0; sent < 150 && !stop; ++sent) {
            std::this_thread::sleep_for(200ms);
            if (!client.write_raw("x")) {
                return;
            }
        }
    });
    const auto reply = client.reply(5000ms);
    stop = true;
    trickle.join();
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_TRUE(reply->starts_with("无效的数据格式: EOF while parsing a string")) << *reply;
    EXPECT_FALSE(take_relayed().has_value());
}

TEST(AcceptBackoff, PausesLongerAfterEachFailureUpToTheCeilingAndReportsOncePerRun) {
    AcceptBackoff backoff(10ms, 1000ms);
    std::vector<std::pair<bool, long>> steps;
    for (int index = 0; index < 9; ++index) {
        const auto step = backoff.failed();
        steps.emplace_back(step.report, static_cast<long>(step.pause.count()));
    }
    const std::vector<std::pair<bool, long>> expected = {{true, 10},   {false, 20},   {false, 40},
                                                         {false, 80},  {false, 160},  {false, 320},
                                                         {false, 640}, {false, 1000}, {false, 1000}};
    EXPECT_EQ(steps, expected);
    backoff.succeeded();
    const auto after = backoff.failed();
    EXPECT_TRUE(after.report);
    EXPECT_EQ(after.pause, 10ms);
}

}  // namespace
}  // namespace vellara::link
