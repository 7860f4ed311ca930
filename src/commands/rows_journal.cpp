#include "build_info/build_info.hpp"
#include "commands/args.hpp"
#include "commands/rows.hpp"
#include "journal/failed_requests.hpp"
#include "link/blocking_job.hpp"
#include "link/console.hpp"

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace vellara::commands {
namespace {

using nlohmann::ordered_json;

// ---- failed-request journal ----
//
// The file work runs as a blocking job on the journal's own worker thread,
// off the shell's task threads; the journal lock is a plain mutex taken
// inside that job. The jobs are built by plain functions, not lambdas inside
// the coroutines (GCC 12 mishandles capturing lambdas next to co_await).
//
// A removal replies once the record is gone from what the journal keeps;
// its rewrite of the file follows `removal_write_delay` later, together
// with every removal that came meanwhile, so resending a journal of n
// records writes the file a few times instead of n times. Should the
// program end before that write, the records stay in the file and are sent
// once more at the next start, as after any removal that failed.
//
// A listing hands the records to the calling page (journal/resend_leases.hpp),
// so two windows resending at once never post the same record; the page
// releases what is left when its resend ends.

constexpr std::chrono::milliseconds removal_write_delay{500};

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

Outcome save_job(const std::filesystem::path& file, std::string params, std::uint64_t now,
                 const std::shared_ptr<journal::JournalLock>& lock) {
    return null_outcome(journal::save_failed_request(file, std::move(params), now, *lock, link::print_line));
}

Outcome hand_out_job(const std::filesystem::path& file, const std::shared_ptr<journal::JournalLock>& lock,
                     journal::PageId page, const std::vector<journal::PageId>& shown) {
    return texts_outcome(journal::hand_out_failed_requests(file, *lock, link::print_line, page, shown));
}

Outcome release_job(const std::shared_ptr<journal::JournalLock>& lock, journal::PageId page) {
    journal::release_failed_requests(*lock, page);
    return ordered_json(nullptr);
}

// Whether a write of the removals must be arranged, or the rejection.
std::expected<bool, std::string> drop_job(const std::filesystem::path& file, const std::string& params,
                                          const std::shared_ptr<journal::JournalLock>& lock) {
    return journal::drop_failed_request(file, params, *lock);
}

Outcome write_removals_job(const std::filesystem::path& file, const std::shared_ptr<journal::JournalLock>& lock) {
    return null_outcome(journal::write_pending_removals(file, *lock));
}

// The job's outcome, or the text of a job that could not run.
Outcome flatten(std::expected<Outcome, std::string> ran) {
    if (!ran) {
        return std::unexpected(std::move(ran.error()));
    }
    return std::move(*ran);
}

// Waits, then writes the removals gathered by then. A failure is printed:
// the removals stay pending and go with the next write.
asio::awaitable<void> write_removals_later(std::filesystem::path file, std::shared_ptr<journal::JournalLock> lock) {
    asio::steady_timer timer(co_await asio::this_coro::executor, removal_write_delay);
    asio::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    auto pool = lock->worker.get_executor();
    std::function<Outcome()> job = std::bind(write_removals_job, std::move(file), std::move(lock));
    auto ran = flatten(co_await link::run_blocking_job<Outcome>(pool, std::move(job)));
    if (!ran) {
        link::print_line(ran.error());
    }
}

// What every journal command works with: the journal's path, its lock (with
// the worker) from the managed state.
struct JournalAccess {
    std::filesystem::path file;
    std::shared_ptr<journal::JournalLock> lock;
};

std::expected<JournalAccess, std::string> journal_access(const shell::Invocation& call) {
    auto file = journal::failed_requests_path(build_info::identifier);
    if (!file) {
        return std::unexpected(file.error());
    }
    auto lock = call.app->state<journal::JournalLock>();
    if (!lock) {
        return std::unexpected(std::string("state not managed"));
    }
    return JournalAccess{std::move(*file), std::move(lock)};
}

asio::awaitable<Outcome> save_failed_request_command(shell::Invocation call) {
    ArgReader args(call.name, call.args);
    std::string params = args.text("params");
    if (const auto& error = args.error()) {
        co_return std::unexpected(*error);
    }
    const std::uint64_t now = unix_seconds();
    auto access = journal_access(call);
    if (!access) {
        co_return std::unexpected(access.error());
    }
    auto pool = access->lock->worker.get_executor();
    std::function<Outcome()> job = std::bind(save_job, std::move(access->file), std::move(params), now, access->lock);
    auto ran = co_await link::run_blocking_job<Outcome>(pool, std::move(job));
    co_return flatten(std::move(ran));
}

// The pages the windows show now: a record handed to a page that is not
// among them (its window closed or loaded anew) is free again.
std::vector<journal::PageId> shown_pages(shell::App& app) {
    std::vector<journal::PageId> shown;
    for (const shell::WindowPtr& window : app.windows()) {
        if (const std::uint64_t page = window->page(); page != 0) {
            shown.push_back(page);
        }
    }
    return shown;
}

// Lists the journal for the calling page to resend, less what another page
// is resending; what it lists is the caller's until it removes or releases
// it, or its page goes.
asio::awaitable<Outcome> get_failed_requests_command(shell::Invocation call) {
    auto access = journal_access(call);
    if (!access) {
        co_return std::unexpected(access.error());
    }
    std::vector<journal::PageId> shown = shown_pages(*call.app);
    auto pool = access->lock->worker.get_executor();
    std::function<Outcome()> job =
        std::bind(hand_out_job, std::move(access->file), access->lock, call.page, std::move(shown));
    auto ran = co_await link::run_blocking_job<Outcome>(pool, std::move(job));
    co_return flatten(std::move(ran));
}

asio::awaitable<Outcome> remove_failed_request_command(shell::Invocation call) {
    ArgReader args(call.name, call.args);
    std::string params = args.text("params");
    if (const auto& error = args.error()) {
        co_return std::unexpected(*error);
    }
    auto access = journal_access(call);
    if (!access) {
        co_return std::unexpected(access.error());
    }
    auto pool = access->lock->worker.get_executor();
    using Dropped = std::expected<bool, std::string>;
    std::function<Dropped()> job = std::bind(drop_job, access->file, std::move(params), access->lock);
    auto ran = co_await link::run_blocking_job<Dropped>(pool, std::move(job));
    if (!ran) {
        co_return std::unexpected(std::move(ran.error()));
    }
    if (!*ran) {
        co_return std::unexpected(std::move(ran->error()));
    }
    if (**ran) {
        asio::co_spawn(co_await asio::this_coro::executor,
                       write_removals_later(std::move(access->file), std::move(access->lock)), asio::detached);
    }
    co_return ordered_json(nullptr);
}

// The calling page's resend has ended: the records it got and did not
// remove may go to another page. Runs on the journal's worker, after the
// removals the page asked for before.
asio::awaitable<Outcome> release_failed_requests_command(shell::Invocation call) {
    auto lock = call.app->state<journal::JournalLock>();
    if (!lock) {
        co_return std::unexpected(std::string("state not managed"));
    }
    auto pool = lock->worker.get_executor();
    std::function<Outcome()> job = std::bind(release_job, lock, call.page);
    auto ran = co_await link::run_blocking_job<Outcome>(pool, std::move(job));
    co_return flatten(std::move(ran));
}

constexpr std::array rows = {
    CommandRow{"save_failed_request", nullptr, save_failed_request_command},
    CommandRow{"get_failed_requests", nullptr, get_failed_requests_command},
    CommandRow{"remove_failed_request", nullptr, remove_failed_request_command},
    CommandRow{"release_failed_requests", nullptr, release_failed_requests_command},
};

}  // namespace

std::span<const CommandRow> journal_rows() { return rows; }

}  // namespace vellara::commands
