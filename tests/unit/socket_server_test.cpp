#include "link/socket_server.hpp"
#include "link/accept_backoff.hpp"
#include "link/relay.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <ostream>
#include <stop_token>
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
    // Writes every byte before it looks for a reply, as most clients do;
    // the write's failure, if any.
    asio::error_code write_all(std::string_view bytes) {
        asio::error_code error;
        asio::write(socket_, asio::buffer(bytes), error);
        return error;
    }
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
class SocketServer : public ::testing::Test {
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

class SocketRequest : public SocketServer, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(SocketRequest, RepliesRelaysAndStoresAsTheTableSays) {
    const RequestCase& request = GetParam();
    for (const auto& post : request.earlier_posts) {
        ASSERT_EQ(send(post).value_or("no reply"), "数据已存储") << post;
        ASSERT_TRUE(take_relayed().has_value());
    }
    const StoredMessages before = stored();

    ::testing::internal::CaptureStdout();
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
    const std::string printed = ::testing::internal::GetCapturedStdout();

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
    ::testing::Values(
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
    [](const ::testing::TestParamInfo<RequestCase>& info) { return info.param.name; });

TEST_F(SocketServer, UnfinishedPostThatStallsIsAnswered) {
    Client client(endpoint_);
    client.write(R"({"type_":"addimage","data":"a")");
    const auto reply = client.reply(30000ms);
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

// A refused post that the server stops reading before its end. Its client
// writes the request as it produces it: the part up to `split` first, the
// rest once the server has answered, in pieces a few milliseconds apart (so
// the rest arrives after the answer, as the bytes of a slow writer do);
// every write must go through and the reply must reach it.
struct RefusedCase {
    std::string name;
    std::string request;
    std::size_t split;
    std::string fault;  // the reader's description, in the reply and the printed line
};

void PrintTo(const RefusedCase& refused, std::ostream* out) { *out << refused.name; }

// Lingers after a reply far longer than a client needs to finish writing.
class RefusedLongPost : public SocketServer, public ::testing::WithParamInterface<RefusedCase> {
protected:
    [[nodiscard]] ServerLimits limits() const override {
        ServerLimits patient;
        patient.linger_time_limit = 120s;
        return patient;
    }
};

TEST_P(RefusedLongPost, ReplyReachesAClientStillWriting) {
    const RefusedCase& refused = GetParam();
    const std::string_view request = refused.request;
    ::testing::internal::CaptureStdout();
    Client client(endpoint_);
    const asio::error_code first_written = client.write_all(request.substr(0, refused.split));
    const bool answered = client.readable_within(10000ms);
    asio::error_code rest_written;
    const std::string_view rest = request.substr(refused.split);
    const std::size_t piece = rest.size() / 20 + 1;
    for (std::size_t offset = 0; offset < rest.size() && !rest_written; offset += piece) {
        std::this_thread::sleep_for(10ms);
        rest_written = client.write_all(rest.substr(offset, piece));
    }
    const auto reply = client.reply();
    const std::string printed = ::testing::internal::GetCapturedStdout();

    EXPECT_FALSE(first_written) << first_written.message();
    EXPECT_TRUE(answered) << "no answer once the server had read what it reads";
    EXPECT_FALSE(rest_written) << rest_written.message();
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(*reply, "无效的数据格式: " + refused.fault);
    EXPECT_EQ(printed, "Failed to parse received data: " + refused.fault + "\n");
    EXPECT_FALSE(take_relayed().has_value());
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (std::size_t index = 0; index < times; ++index) {
        text += piece;
    }
    return text;
}

const std::string save_path_head = R"({"type_":"saveImagePath","data":")";

// The data of a `saveImagePath` post of `size` bytes.
std::string data_of_post_of_size(std::size_t size) { return std::string(size - save_path_head.size() - 2, 'p'); }

std::string post_of_size(std::size_t size) { return save_path_head + data_of_post_of_size(size) + R"("})"; }

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedLongPost,
    ::testing::Values(RefusedCase{"Post70KB", post_of_size(std::size_t{70} * 1024), max_request_size + 1024,
                                  "EOF while parsing a string at line 1 column " + std::to_string(max_request_size)},
                      RefusedCase{"ArraysNested1500Deep", repeated("[", 1500), first_read_size + 76,
                                  "recursion limit exceeded at line 1 column 129"},
                      RefusedCase{"ArraysNested100000Deep", repeated("[", 100000), 2048,
                                  "recursion limit exceeded at line 1 column 129"},
                      RefusedCase{"ObjectsNested20000Deep", repeated(R"({"a":)", 20000), 2048,
                                  "recursion limit exceeded at line 1 column 641"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// After the reply the server reads what the client still sends, but not for
// ever: a client that goes on writing is cut off in the end.
TEST_F(SocketServer, ReadingOnAfterTheReplyEnds) {
    Client client(endpoint_);
    ASSERT_FALSE(client.write_all(repeated("[", 1500)));
    const auto reply = client.reply();
    ASSERT_TRUE(reply.has_value()) << reply.error();
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    bool cut = false;
    while (!cut && std::chrono::steady_clock::now() < give_up) {
        cut = !client.write_raw(std::string(4096, ' '));
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(cut) << "the server still reads after a minute";
}

// Requests may take far longer to arrive, and pause far longer, than these
// tests wait: only their pace can cut them.
class PatientSocketServer : public SocketServer {
protected:
    [[nodiscard]] ServerLimits limits() const override {
        ServerLimits patient;
        patient.request_time_limit = 120s;
        patient.request_idle_limit = 120s;
        return patient;
    }
};

TEST_F(PatientSocketServer, PostThatFallsBehindTheMinimumPaceIsCut) {
    Client client(endpoint_);
    client.write(R"({"type_":"addimage","data":")");
    std::atomic<bool> stop = false;
    std::thread trickle([&client, &stop] {
        for (int sent = 0; sent < 300 && !stop; ++sent) {
            std::this_thread::sleep_for(200ms);
            if (!client.write_raw("x")) {
                return;
            }
        }
    });
    const auto reply = client.reply(30000ms);
    stop = true;
    trickle.join();
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_TRUE(reply->starts_with("无效的数据格式: EOF while parsing a string")) << *reply;
    EXPECT_FALSE(take_relayed().has_value());
}

// Clients each holding a connection with an unfinished post to which it
// adds, every `tick`, what `pace` (bytes a second) owes since it opened the
// connection, on plain descriptors (a Client each would open an event loop
// each). A connection the server answers or cuts is opened again, as a
// hostile program would.
class TricklingCrowd {
public:
    TricklingCrowd(const tcp::endpoint& server, std::size_t size, std::chrono::milliseconds tick, double pace)
        : port_(server.port()), tick_(tick), pace_(pace) {
        for (std::size_t index = 0; index < size; ++index) {
            connections_.push_back(open_one());
        }
        thread_ = std::jthread([this](const std::stop_token& stop) { run(stop); });
    }
    TricklingCrowd(const TricklingCrowd&) = delete;
    TricklingCrowd& operator=(const TricklingCrowd&) = delete;
    ~TricklingCrowd() {
        thread_.request_stop();
        thread_.join();
        for (const Connection& connection : connections_) {
            if (connection.descriptor >= 0) {
                ::close(connection.descriptor);
            }
        }
    }

    [[nodiscard]] bool all_open() const {
        return std::ranges::none_of(connections_,
                                    [](const Connection& connection) { return connection.descriptor < 0; });
    }

    // Waits until the server has answered or cut at least one of them.
    bool wait_until_one_is_cut(std::chrono::milliseconds limit) const {
        const auto give_up = std::chrono::steady_clock::now() + limit;
        while (reopened_ == 0 && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(20ms);
        }
        return reopened_ > 0;
    }

private:
    static constexpr std::string_view head = R"({"type_":"selectionBounds","data":")";

    struct Connection {
        int descriptor = -1;
        std::chrono::steady_clock::time_point opened;
        std::size_t sent = 0;  // after the head
    };

    [[nodiscard]] Connection open_one() const { return {open_descriptor(), std::chrono::steady_clock::now(), 0}; }

    [[nodiscard]] int open_descriptor() const {
        const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (descriptor < 0 || ::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::send(descriptor, head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size())) {
            if (descriptor >= 0) {
                ::close(descriptor);
            }
            return -1;
        }
        return descriptor;
    }

    // Sends what the connection's pace owes; false when the server is done
    // with it.
    [[nodiscard]] bool add_owed(Connection& connection) const {
        static const std::string filler(4096, 'x');
        const std::chrono::duration<double> age = std::chrono::steady_clock::now() - connection.opened;
        const auto owed = static_cast<std::size_t>(pace_ * age.count());
        if (owed <= connection.sent) {
            return true;
        }
        const ssize_t sent = ::send(connection.descriptor, filler.data(),
                                    std::min(owed - connection.sent, filler.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            connection.sent += static_cast<std::size_t>(sent);
        }
        return sent > 0 || errno == EAGAIN || errno == EWOULDBLOCK;
    }

    void run(const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            std::this_thread::sleep_for(tick_);
            for (Connection& connection : connections_) {
                pollfd watched{connection.descriptor, POLLIN, 0};
                const bool answered = connection.descriptor < 0 || ::poll(&watched, 1, 0) != 0;
                if (answered || !add_owed(connection)) {
                    if (connection.descriptor >= 0) {
                        ::close(connection.descriptor);
                    }
                    connection = open_one();
                    ++reopened_;
                }
            }
        }
    }

    unsigned short port_;
    std::chrono::milliseconds tick_;
    double pace_;
    std::vector<Connection> connections_;
    std::atomic<std::size_t> reopened_ = 0;
    std::jthread thread_;
};

struct ProbeCase {
    std::string name;
    std::string post;
    SocketMessage relayed;
};

void PrintTo(const ProbeCase& probe, std::ostream* out) { *out << probe.name; }

// The server with its default cap of open connections, request time and
// idle limits far beyond any wait here and no minimum pace: a place is freed
// for a newcomer by the server's choice at the cap, not by a slow client's
// deadline.
class CrowdedSocketServer : public SocketServer, public ::testing::WithParamInterface<ProbeCase> {
protected:
    [[nodiscard]] ServerLimits limits() const override {
        ServerLimits crowded;
        crowded.request_time_limit = 120s;
        crowded.request_idle_limit = 120s;
        crowded.min_request_pace = 0;
        return crowded;
    }
};

TEST_P(CrowdedSocketServer, PostIsAnsweredWhileTricklingClientsHoldEveryPlace) {
    const ProbeCase& probe = GetParam();
    ::testing::internal::CaptureStdout();  // the refusals of the crowd's posts
    std::optional<TricklingCrowd> crowd(std::in_place, endpoint_, 300, 500ms, 2.0);  // a byte every 500 ms
    const bool all_open = crowd->all_open();
    std::this_thread::sleep_for(1s);  // a few rounds of trickling

    Client client(endpoint_);
    client.write(probe.post);
    const auto reply = client.reply(10000ms);
    const bool crowd_was_cut = crowd->wait_until_one_is_cut(10000ms);
    crowd.reset();
    (void)::testing::internal::GetCapturedStdout();

    ASSERT_TRUE(all_open);
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(*reply, "数据已存储");
    EXPECT_EQ(take_relayed(), probe.relayed);
    EXPECT_FALSE(take_relayed().has_value());
    EXPECT_TRUE(crowd_was_cut) << "the crowd never filled the places";
}

INSTANTIATE_TEST_SUITE_P(Probes, CrowdedSocketServer,
                         ::testing::Values(ProbeCase{"Short", selection_post, {"selectionBounds", "10,20,30,40"}},
                                           ProbeCase{
                                               "LongerThanTheFirstRead", long_post, {"saveImagePath", long_data}}),
                         [](const ::testing::TestParamInfo<ProbeCase>& info) { return info.param.name; });

// A crowd pacing unfinished posts at 1 KiB/s or 5 KiB/s, at or above the
// minimum pace, in more connections than the server's places (lowered to
// eight), the server's other limits as in the program: it holds every place
// with connections past their first second, and its own newcomers push one
// another out. A post written in one piece beside it, short or long, is
// stored whole: what sits in its socket is read before its progress is
// judged, and it is not the one to give way on entry nor in its first second.
class PacingCrowd : public SocketServer, public ::testing::WithParamInterface<double> {
protected:
    [[nodiscard]] ServerLimits limits() const override {
        ServerLimits capped;
        capped.max_connections = 8;
        return capped;
    }
};

TEST_P(PacingCrowd, PostsWrittenInOnePieceAreStoredWhole) {
    ::testing::internal::CaptureStdout();  // the refusals of the crowd's posts
    std::optional<TricklingCrowd> crowd(std::in_place, endpoint_, 12, 50ms, GetParam());
    const bool all_open = crowd->all_open();
    std::this_thread::sleep_for(1500ms);  // the crowd's first connections past their first second

    struct Outcome {
        std::size_t size;
        bool written;
        std::string reply;
        bool relayed_whole;
    };
    std::vector<Outcome> outcomes;
    for (int round = 0; round < 3; ++round) {
        for (const std::size_t size : {std::size_t{200}, std::size_t{5000}, std::size_t{64000}}) {
            Client client(endpoint_);
            const bool written = client.write_raw(post_of_size(size));
            const auto reply = client.reply(10000ms);
            const auto relayed = take_relayed();
            const SocketMessage whole{"saveImagePath", data_of_post_of_size(size)};
            outcomes.push_back({size, written, reply.value_or(reply.error()), relayed == whole});
        }
    }
    crowd.reset();
    (void)::testing::internal::GetCapturedStdout();

    ASSERT_TRUE(all_open);
    for (const Outcome& outcome : outcomes) {
        EXPECT_TRUE(outcome.written) << outcome.size;
        EXPECT_EQ(outcome.reply, "数据已存储") << outcome.size << " bytes";
        EXPECT_TRUE(outcome.relayed_whole) << outcome.size << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(Paces, PacingCrowd, ::testing::Values(1024.0, 5120.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                             return std::to_string(static_cast<int>(info.param) / 1024) + "KiBPerSecond";
                         });

// The server with a cap of three places, request time and idle limits far
// beyond any wait here and no minimum pace.
class CappedSocketServer : public SocketServer {
protected:
    [[nodiscard]] ServerLimits limits() const override {
        ServerLimits capped;
        capped.max_connections = 3;
        capped.request_time_limit = 120s;
        capped.request_idle_limit = 120s;
        capped.min_request_pace = 0;
        return capped;
    }
};

// The one that gives way is closed without a reply: what it sent is no
// request, and answering it would refuse a post the client may be writing
// still.
TEST_F(CappedSocketServer, AtTheCapTheConnectionWithTheLeastProgressGivesWay) {
    const std::string head = R"({"type_":"selectionBounds","data":")";
    ::testing::internal::CaptureStdout();
    Client least(endpoint_);
    least.write("[");
    Client second(endpoint_);
    second.write(head);
    Client third(endpoint_);
    third.write(head);
    Client newcomer(endpoint_);
    newcomer.write(head);

    const auto refused = least.reply(10000ms);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(refused.value_or("read failed"), "") << "closed without a reply";
    EXPECT_TRUE(printed.starts_with("无法读取数据: ")) << printed;
    EXPECT_FALSE(take_relayed().has_value());
    EXPECT_FALSE(second.readable_within(300ms));
    EXPECT_FALSE(third.readable_within(0ms));
    EXPECT_FALSE(newcomer.readable_within(0ms));

    newcomer.write(R"(1,2,3,4"})");
    EXPECT_EQ(newcomer.reply().value_or("no reply"), "数据已存储");
    EXPECT_EQ(take_relayed(), (SocketMessage{"selectionBounds", "1,2,3,4"}));
    second.write(R"(5,6,7,8"})");
    EXPECT_EQ(second.reply().value_or("no reply"), "数据已存储");
    EXPECT_EQ(take_relayed(), (SocketMessage{"selectionBounds", "5,6,7,8"}));
}

// Posts waiting for room in the channel have their whole request and cannot
// give way: with every place taken by them, a further connection is not
// taken until one of them ends.
TEST_F(CappedSocketServer, ConnectionsBeyondTheCapWaitWhenNoPlaceCanGiveWay) {
    for (int number = 1; number <= static_cast<int>(message_channel_capacity); ++number) {
        ASSERT_EQ(send(numbered_post(number)).value_or("no reply"), "数据已存储");
    }
    std::vector<std::unique_ptr<Client>> waiting;
    for (int number = 101; number <= 103; ++number) {
        waiting.push_back(std::make_unique<Client>(endpoint_));
        waiting.back()->write(numbered_post(number));
    }
    // Refused without the store, so answered at once once it is taken.
    Client further(endpoint_);
    further.write("oops");
    EXPECT_FALSE(further.readable_within(300ms)) << "a fourth connection must wait for a free place";

    for (int number = 1; number <= 4; ++number) {
        ASSERT_EQ(take_relayed(), (SocketMessage{"selectionBounds", std::to_string(number)}));
    }
    EXPECT_EQ(further.reply().value_or("no reply"), "无效的数据格式: expected value at line 1 column 1");
    for (const auto& client : waiting) {
        EXPECT_EQ(client->reply().value_or("no reply"), "数据已存储");
    }
}

// Connections that have sent nothing hold up nobody: they wait in the
// kernel until their first bytes arrive, and one taken all the same (before
// the server asked the kernel to hold them, or after that wait) has made no
// progress and gives way first at the cap.
TEST_F(CappedSocketServer, ConnectionsThatSayNothingHoldUpNobody) {
    std::vector<std::unique_ptr<Client>> silent;
    for (int index = 0; index < 5; ++index) {
        silent.push_back(std::make_unique<Client>(endpoint_));
    }
    Client poster(endpoint_);
    poster.write(selection_post);
    EXPECT_EQ(poster.reply(10000ms).value_or("no reply"), "数据已存储");
}

// The server with small limits, so that what they bound shows quickly.
class LimitedSocketServer : public SocketServer {
protected:
    [[nodiscard]] ServerLimits limits() const override {
        ServerLimits small;
        small.max_connections = 3;
        small.request_time_limit = 1000ms;
        small.min_request_pace = 0;
        return small;
    }
};

TEST_F(LimitedSocketServer, SilentClientIsClosedWithoutAReplyAtTheRequestTimeLimit) {
    ::testing::internal::CaptureStdout();
    Client silent(endpoint_);
    const auto reply = silent.reply(30000ms);
    const std::string printed = ::testing::internal::GetCapturedStdout();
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
    const auto reply = client.reply(30000ms);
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
