#include "app/config.hpp"
#include "commands/args.hpp"
#include "commands/rows.hpp"
#include "journal/failed_requests.hpp"
#include "link/blocking_job.hpp"
#include "link/console.hpp"

#include <array>
#include <chrono>
#include <functional>

namespace vellara::commands {
namespace {

using nlohmann::ordered_json;

// ---- failed-request journal ----
//
// The file work runs as a blocking job, off the shell's task threads; the
// journal lock is a plain mutex taken inside that job. The jobs are built by
// plain functions, not lambdas inside the coroutines (GCC 12 mishandles
// capturing lambdas next to co_await).

std::uint64_t unix_seconds() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

Outcome null_outcome(const std::expected<void, std::string>& done) {
    if (!done) {
        return std::unexpected(done.error());
    }
    return ordered_json(nullptr);
}

Outcome texts_outcome(const std::expected<std::vector<std::string>, std::string>& texts) {
    if (!texts) {
        return std::unexpected(texts.error());
    }
    return ordered_json(*texts);
}

Outcome save_job(std::filesystem::path file, std::string params, std::uint64_t now,
                 std::shared_ptr<journal::JournalLock> lock) {
    return null_outcome(journal::save_failed_request(file, std::move(params), now, *lock, link::print_line));
}

Outcome list_job(std::filesystem::path file, std::shared_ptr<journal::JournalLock> lock) {
    return texts_outcome(journal::get_failed_requests(file, *lock, link::print_line));
}

Outcome remove_job(std::filesystem::path file, std::string params, std::shared_ptr<journal::JournalLock> lock) {
    return null_outcome(journal::remove_failed_request(file, params, *lock));
}

// The job's outcome, or the text of a job that could not run.
Outcome flatten(std::expected<Outcome, std::string> ran) {
    if (!ran) {
        return std::unexpected(std::move(ran.error()));
    }
    return std::move(*ran);
}

std::expected<std::shared_ptr<journal::JournalLock>, std::string> journal_lock(const shell::Invocation& call) {
    auto lock = call.app->state<journal::JournalLock>();
    if (!lock) {
        return std::unexpected(std::string("state not managed"));
    }
    return lock;
}

asio::awaitable<Outcome> save_failed_request_command(shell::Invocation call) {
    ArgReader args(call.name, call.args);
    std::string params = args.text("params");
    if (args.error()) {
        co_return std::unexpected(*args.error());
    }
    const std::uint64_t now = unix_seconds();
    auto file = journal::failed_requests_path(app::app_config().identifier);
    if (!file) {
        co_return std::unexpected(file.error());
    }
    auto lock = journal_lock(call);
    if (!lock) {
        co_return std::unexpected(lock.error());
    }
    std::function<Outcome()> job = std::bind(save_job, std::move(*file), std::move(params), now, std::move(*lock));
    auto ran = co_await link::run_blocking_job<Outcome>(std::move(job));
    co_return flatten(std::move(ran));
}

asio::awaitable<Outcome> get_failed_requests_command(shell::Invocation call) {
    auto file = journal::failed_requests_path(app::app_config().identifier);
    if (!file) {
        co_return std::unexpected(file.error());
    }
    auto lock = journal_lock(call);
    if (!lock) {
        co_return std::unexpected(lock.error());
    }
    std::function<Outcome()> job = std::bind(list_job, std::move(*file), std::move(*lock));
    auto ran = co_await link::run_blocking_job<Outcome>(std::move(job));
    co_return flatten(std::move(ran));
}

asio::awaitable<Outcome> remove_failed_request_command(shell::Invocation call) {
    ArgReader args(call.name, call.args);
    std::string params = args.text("params");
    if (args.error()) {
        co_return std::unexpected(*args.error());
    }
    auto file = journal::failed_requests_path(app::app_config().identifier);
    if (!file) {
        co_return std::unexpected(file.error());
    }
    auto lock = journal_lock(call);
    if (!lock) {
        co_return std::unexpected(lock.error());
    }
    std::function<Outcome()> job = std::bind(remove_job, std::move(*file), std::move(params), std::move(*lock));
    auto ran = co_await link::run_blocking_job<Outcome>(std::move(job));
    co_return flatten(std::move(ran));
}

constexpr std::array rows = {
    CommandRow{"save_failed_request", nullptr, save_failed_request_command},
    CommandRow{"get_failed_requests", nullptr, get_failed_requests_command},
    CommandRow{"remove_failed_request", nullptr, remove_failed_request_command},
};

}  // namespace

std::span<const CommandRow> journal_rows() { return rows; }

}  // namespace vellara::commands
