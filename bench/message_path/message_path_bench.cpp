// Benchmark of the socket-to-page message path: the real program against two
// floors in the same run, each a process of its own.
//
//   program  the program itself (its socket server, relay and page bridge,
//            its main window's page listening for `new-data`) on 127.0.0.1:9313;
//   bare     bench/message_path/bare_relay: the least a program doing the same
//            job does: a GTK window with one web view; its main loop accepts,
//            parses the post, stores it as the latest of its kind, answers,
//            and hands it to the page with webkit_web_view_evaluate_javascript.
//            "× bare relay" is the program's own cost;
//   plain    bench/message_path/plain_server: blocking accept, read, reply,
//            close on one thread, no event loop. It neither parses, stores nor
//            relays: "× plain" is not the program's cost but how far the whole
//            job is from the loopback exchange alone.
//
// Each client posts a `selectionBounds` message the way the editor's side
// does: connect, write the JSON text, read the reply up to the server's
// close, close. The figures: round trip p50 and p99 with one client posting
// one message after another; posts per second with 8 clients posting side by
// side; CPU time per post of the server's whole process tree (its web
// processes included; counted after the tree has gone quiet again, so work
// left queued after the last reply is counted too, less what the tree uses
// when idle) and context switches per post. Rounds interleave the three servers; every figure is the median over
// the rounds. Prints figures and ratios; asserts nothing.
//
// The program binds the fixed port 9313: run this in a private network
// namespace (bench/message_path/run.sh does), under Xvfb.
//
// usage: message_path_bench --program PATH --plain PATH --bare PATH
//                           [--rounds N] [--posts N] [--seconds S]
//        message_path_bench --drive PORT [--seconds S]
// The second form only posts from 8 clients to a server already running (to
// profile it meanwhile) and prints the posts per second.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view post_text =
    R"({"type_":"selectionBounds","data":"{\"left\":10,\"top\":20,\"right\":110,\"bottom\":220}"})";
constexpr std::string_view expected_reply = "数据已存储";
constexpr unsigned short program_port = 9313;
constexpr int side_by_side_clients = 8;

struct Options {
    unsigned short drive_port = 0;  // --drive: only load this port
    std::string program;
    std::string plain;
    std::string bare;
    int rounds = 5;
    int posts = 2000;
    double seconds = 2.0;
};

[[noreturn]] void fail(const std::string& text) {
    std::fprintf(stderr, "message_path_bench: %s\n", text.c_str());
    std::exit(1);
}

// One post, as the editor's side makes it. False when the server refused the
// connection or answered something else.
bool post_once(unsigned short port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool answered = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, post_text.data(), post_text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(post_text.size())) {
        std::array<char, 256> reply{};
        std::size_t got = 0;
        for (;;) {
            const ssize_t size = ::read(fd, reply.data() + got, reply.size() - got);
            if (size <= 0) {
                answered = size == 0 && std::string_view(reply.data(), got) == expected_reply;
                break;
            }
            got += static_cast<std::size_t>(size);
            if (got == reply.size()) {
                break;
            }
        }
    }
    ::close(fd);
    return answered;
}

// ---- the servers, each a child process -------------------------------------

struct Server {
    std::string name;
    pid_t pid = -1;
    unsigned short port = 0;
    int output = -1;  // the child's standard output
    std::thread drain;
};

// Starts `argv` with its standard output on a pipe and waits for the line
// that says it is ready; the rest of its output is read and dropped, as a
// terminal would take it, so a chatty server is never held up by its pipe.
Server start_server(const std::string& name, const std::vector<std::string>& argv, const std::string& ready_text,
                    std::optional<unsigned short> fixed_port) {
    std::array<int, 2> pipe_ends{};
    if (::pipe2(pipe_ends.data(), O_CLOEXEC) != 0) {
        fail("pipe: " + std::string(std::strerror(errno)));
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_ends[1], STDOUT_FILENO);
        std::vector<char*> args;
        for (const auto& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipe_ends[1]);
    Server server{name, pid, fixed_port.value_or(0), pipe_ends[0], {}};

    std::string pending;
    const auto deadline = Clock::now() + 60s;
    for (;;) {
        if (Clock::now() > deadline) {
            fail(name + " did not get ready");
        }
        std::array<char, 512> chunk{};
        const ssize_t size = ::read(server.output, chunk.data(), chunk.size());
        if (size <= 0) {
            fail(name + " ended before it was ready");
        }
        pending.append(chunk.data(), static_cast<std::size_t>(size));
        const auto found = pending.find(ready_text);
        if (found != std::string::npos && pending.find('\n', found) != std::string::npos) {
            if (!fixed_port) {
                server.port = static_cast<unsigned short>(std::stoul(pending.substr(found + ready_text.size())));
            }
            break;
        }
    }
    server.drain = std::thread([fd = server.output] {
        std::array<char, 65536> chunk{};
        while (::read(fd, chunk.data(), chunk.size()) > 0) {
        }
    });
    return server;
}

void stop_server(Server& server) {
    if (server.pid > 0) {
        ::kill(server.pid, SIGTERM);
        ::waitpid(server.pid, nullptr, 0);
        server.pid = -1;
    }
    if (server.drain.joinable()) {
        server.drain.join();
    }
    ::close(server.output);
}

// ---- what the kernel counts for a process tree -----------------------------

struct ProcessCounts {
    long long cpu_ticks = 0;
    long long context_switches = 0;
    std::map<std::string, long long> ticks_by_process;  // by command name
};

// Parent of every process, from /proc/<pid>/stat.
std::map<pid_t, pid_t> parents() {
    std::map<pid_t, pid_t> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0])) == 0) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        const auto close = text.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream fields(text.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        fields >> state >> parent;
        out[static_cast<pid_t>(std::stol(name))] = parent;
    }
    return out;
}

ProcessCounts counts_of(pid_t pid) {
    ProcessCounts counts;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        return counts;
    }
    // Fields after the command: state is field 3; utime and stime are 14, 15.
    const auto open = text.find('(');
    const std::string command = open == std::string::npos ? "?" : text.substr(open + 1, close - open - 1);
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14 || index == 15) {
            counts.cpu_ticks += std::stoll(field);
        }
    }
    counts.ticks_by_process[command] = counts.cpu_ticks;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:")) {
                counts.context_switches += std::stoll(line.substr(line.find(':') + 1));
            }
        }
    }
    return counts;
}

// The process and all its descendants (its web and network processes).
ProcessCounts tree_counts(pid_t root) {
    const auto parent_of = parents();
    std::vector<pid_t> tree{root};
    for (std::size_t index = 0; index < tree.size(); ++index) {
        for (const auto& [pid, parent] : parent_of) {
            if (parent == tree[index]) {
                tree.push_back(pid);
            }
        }
    }
    ProcessCounts total;
    for (const pid_t pid : tree) {
        const auto counts = counts_of(pid);
        total.cpu_ticks += counts.cpu_ticks;
        total.context_switches += counts.context_switches;
        for (const auto& [command, ticks] : counts.ticks_by_process) {
            total.ticks_by_process[command] += ticks;
        }
    }
    return total;
}

// Waits until the tree has used no CPU for a while: whatever a server left
// queued after its last reply (events on their way to the page) is done.
ProcessCounts counts_when_quiet(pid_t root) {
    ProcessCounts last = tree_counts(root);
    int quiet = 0;
    for (const auto deadline = Clock::now() + 10s; quiet < 3 && Clock::now() < deadline;) {
        std::this_thread::sleep_for(100ms);
        const ProcessCounts now = tree_counts(root);
        quiet = now.cpu_ticks - last.cpu_ticks <= 1 ? quiet + 1 : 0;
        last = now;
    }
    return last;
}

// ---- the measurements ------------------------------------------------------

double percentile(std::vector<double> values, double share) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    return values[index];
}

double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

struct RoundFigures {
    double p50_us = 0;
    double p99_us = 0;
    double posts_per_second = 0;
    double cpu_us_per_post = 0;
    double switches_per_post = 0;
    std::map<std::string, double> cpu_us_per_post_by_process;
};

struct Load {
    long posted = 0;
    long refused = 0;
    double seconds = 0;
};

// Posts from `side_by_side_clients` clients at once for `seconds`.
Load side_by_side(unsigned short port, double seconds) {
    std::atomic<long> posted{0};
    std::atomic<long> refused{0};
    const auto start = Clock::now();
    const auto stop = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::thread> clients;
    for (int client = 0; client < side_by_side_clients; ++client) {
        clients.emplace_back([&] {
            while (Clock::now() < stop) {
                (post_once(port) ? posted : refused).fetch_add(1);
            }
        });
    }
    for (auto& client : clients) {
        client.join();
    }
    return {posted.load(), refused.load(), std::chrono::duration<double>(Clock::now() - start).count()};
}

RoundFigures measure(const Server& server, const Options& options) {
    RoundFigures figures;
    for (int warm = 0; warm < 100; ++warm) {
        post_once(server.port);
    }
    std::vector<double> round_trips;
    round_trips.reserve(static_cast<std::size_t>(options.posts));
    for (int index = 0; index < options.posts; ++index) {
        const auto start = Clock::now();
        if (!post_once(server.port)) {
            fail(server.name + " did not answer a post");
        }
        round_trips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    figures.p50_us = percentile(round_trips, 0.5);
    figures.p99_us = percentile(round_trips, 0.99);

    // What the tree spends when nobody posts (timers, the page's own
    // work) is taken off the figure for the time it was measured over.
    const ProcessCounts idle_start = counts_when_quiet(server.pid);
    const auto idle_from = Clock::now();
    std::this_thread::sleep_for(500ms);
    const ProcessCounts before = tree_counts(server.pid);
    const auto measured_from = Clock::now();
    const double idle_ticks_per_second = static_cast<double>(before.cpu_ticks - idle_start.cpu_ticks) /
                                         std::chrono::duration<double>(measured_from - idle_from).count();
    const Load load = side_by_side(server.port, options.seconds);
    if (load.refused > 0) {
        fail(server.name + " did not answer " + std::to_string(load.refused) + " posts");
    }
    const ProcessCounts after = counts_when_quiet(server.pid);
    const double measured_seconds = std::chrono::duration<double>(Clock::now() - measured_from).count();
    const auto posts = static_cast<double>(load.posted);
    figures.posts_per_second = posts / load.seconds;
    const double tick_us = 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    const double busy_ticks =
        static_cast<double>(after.cpu_ticks - before.cpu_ticks) - idle_ticks_per_second * measured_seconds;
    figures.cpu_us_per_post = std::max(0.0, busy_ticks) * tick_us / posts;
    figures.switches_per_post = static_cast<double>(after.context_switches - before.context_switches) / posts;
    for (const auto& [command, ticks] : after.ticks_by_process) {
        const auto earlier = before.ticks_by_process.find(command);
        const long long spent = ticks - (earlier == before.ticks_by_process.end() ? 0 : earlier->second);
        figures.cpu_us_per_post_by_process[command] = static_cast<double>(spent) * tick_us / posts;
    }
    return figures;
}

Options parse(int argc, char** argv) {
    Options options;
    for (int index = 1; index + 1 < argc; index += 2) {
        const std::string key = argv[index];
        const std::string value = argv[index + 1];
        if (key == "--program") {
            options.program = value;
        } else if (key == "--plain") {
            options.plain = value;
        } else if (key == "--bare") {
            options.bare = value;
        } else if (key == "--drive") {
            options.drive_port = static_cast<unsigned short>(std::stoul(value));
        } else if (key == "--rounds") {
            options.rounds = std::max(1, std::stoi(value));
        } else if (key == "--posts") {
            options.posts = std::max(10, std::stoi(value));
        } else if (key == "--seconds") {
            options.seconds = std::max(0.2, std::stod(value));
        } else {
            fail("unknown option " + key);
        }
    }
    if (options.drive_port == 0 && (options.program.empty() || options.plain.empty() || options.bare.empty())) {
        fail(
            "usage: message_path_bench --program PATH --plain PATH --bare PATH [--rounds N] [--posts N] [--seconds S]");
    }
    return options;
}

void print_row(const char* figure, const char* unit, double program, double bare, double plain) {
    std::printf("%-30s %10.1f %10.1f %10.1f %8.2f %8.2f  %s\n", figure, program, bare, plain,
                bare > 0 ? program / bare : 0.0, plain > 0 ? program / plain : 0.0, unit);
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    const Options options = parse(argc, argv);
    if (options.drive_port != 0) {
        const Load load = side_by_side(options.drive_port, options.seconds);
        std::printf("%.0f posts/s, %ld refused\n", static_cast<double>(load.posted) / load.seconds, load.refused);
        return 0;
    }

    std::vector<Server> servers;
    servers.push_back(start_server("plain", {options.plain}, "port ", std::nullopt));
    servers.push_back(start_server("bare", {options.bare}, "port ", std::nullopt));
    // The program says "Done initializing." once its splash time is over;
    // its main page has loaded by then.
    servers.push_back(start_server("program", {options.program}, "Done initializing.", program_port));
    std::this_thread::sleep_for(1s);

    std::map<std::string, std::vector<RoundFigures>> rounds;
    for (int round = 0; round < options.rounds; ++round) {
        for (std::size_t turn = 0; turn < servers.size(); ++turn) {
            const Server& server = servers[(turn + static_cast<std::size_t>(round)) % servers.size()];
            rounds[server.name].push_back(measure(server, options));
        }
        std::fprintf(stderr, "round %d of %d done\n", round + 1, options.rounds);
    }
    for (auto& server : servers) {
        stop_server(server);
    }

    auto figure = [&rounds](const std::string& name, double RoundFigures::*field) {
        std::vector<double> values;
        for (const auto& round : rounds[name]) {
            values.push_back(round.*field);
        }
        return median(values);
    };
    std::printf("message path, medians of %d interleaved rounds (%d sequential posts; %d clients for %.1f s)\n",
                options.rounds, options.posts, side_by_side_clients, options.seconds);
    std::printf(
        "× bare: the program's own cost, against a bare relay that parses, stores and relays each post on its GUI\n"
        "thread; × plain: against a server that neither parses, stores nor relays (the loopback exchange alone)\n");
    std::printf("%-30s %10s %10s %10s %8s %8s\n", "figure", "program", "bare", "plain", "×bare", "×plain");
    const std::array<std::tuple<const char*, const char*, double RoundFigures::*>, 5> rows = {{
        {"round trip p50, 1 client", "µs", &RoundFigures::p50_us},
        {"round trip p99, 1 client", "µs", &RoundFigures::p99_us},
        {"posts/s, 8 clients", "posts/s", &RoundFigures::posts_per_second},
        {"CPU per post, process tree", "µs", &RoundFigures::cpu_us_per_post},
        {"context switches per post", "", &RoundFigures::switches_per_post},
    }};
    for (const auto& [label, unit, field] : rows) {
        print_row(label, unit, figure("program", field), figure("bare", field), figure("plain", field));
    }
    // Where each tree's CPU time goes, by process (last round).
    for (const auto& server : servers) {
        std::printf("CPU per post by process, %s:", server.name.c_str());
        for (const auto& [command, spent] : rounds[server.name].back().cpu_us_per_post_by_process) {
            std::printf(" %s %.1f µs;", command.c_str(), spent);
        }
        std::printf("\n");
    }
    return 0;
}
