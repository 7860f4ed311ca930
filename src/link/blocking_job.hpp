// Runs a blocking job (downloads with a blocking HTTP client, say) on a
// thread of its own, or on a given pool, and lets a coroutine wait for its
// result without holding any thread of its executor.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace vellara::link {

namespace detail {

template <class T, class Handler>
struct BlockingJobState {
    using Outcome = std::expected<T, std::string>;
    using WorkExecutor =
        std::decay_t<decltype(asio::prefer(std::declval<asio::associated_executor_t<Handler, asio::any_io_executor>>(),
                                           asio::execution::outstanding_work_t::tracked))>;

    BlockingJobState(Handler h, WorkExecutor w, std::function<T()> j)
        : handler(std::move(h)), work(std::move(w)), job(std::move(j)) {}

    // Hands the outcome to the waiting coroutine on its own executor.
    static void complete(std::shared_ptr<BlockingJobState> state, Outcome outcome) {
        auto executor = state->work;
        asio::post(executor, [state = std::move(state), outcome = std::move(outcome)]() mutable {
            std::move(state->handler)(std::move(outcome));
        });
    }

    static void run(std::shared_ptr<BlockingJobState> state) {
        Outcome outcome;
        try {
            outcome = state->job();
        } catch (const std::exception& error) {
            outcome = std::unexpected(std::string("the job failed: ") + error.what());
        } catch (...) {
            outcome = std::unexpected(std::string("the job failed"));
        }
        complete(std::move(state), std::move(outcome));
    }

    Handler handler;
    WorkExecutor work;  // keeps the waiting executor's context running meanwhile
    std::function<T()> job;
};

template <class T>
struct StartBlockingJob {
    std::function<T()> job;
    std::optional<asio::any_io_executor> pool;  // none: a thread of its own

    template <class Handler>
    void operator()(Handler handler) {
        auto executor = asio::get_associated_executor(handler, asio::any_io_executor());
        auto work = asio::prefer(executor, asio::execution::outstanding_work_t::tracked);
        using State = BlockingJobState<T, Handler>;
        auto state = std::make_shared<State>(std::move(handler), std::move(work), std::move(job));
        if (pool) {
            asio::post(*pool, [state]() mutable { State::run(std::move(state)); });
            return;
        }
        try {
            std::thread(&State::run, state).detach();
        } catch (const std::exception& error) {
            State::complete(std::move(state), std::unexpected(std::string("the job could not start: ") + error.what()));
        }
    }
};

}  // namespace detail

// The job's value, from a thread that lives for that one job; an error text
// when the job could not start or threw.
template <class T>
asio::awaitable<std::expected<T, std::string>> run_blocking_job(std::function<T()> job) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::expected<T, std::string>)>(
        detail::StartBlockingJob<T>{std::move(job), std::nullopt}, asio::use_awaitable);
}

// The same on a pool of the caller's (whose threads may block): jobs beyond
// its threads wait their turn instead of each starting a thread.
template <class T>
asio::awaitable<std::expected<T, std::string>> run_blocking_job(asio::any_io_executor pool, std::function<T()> job) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::expected<T, std::string>)>(
        detail::StartBlockingJob<T>{std::move(job), std::move(pool)}, asio::use_awaitable);
}

}  // namespace vellara::link
