/*
 * Routes a page call to its row in the command table and turns the body's outcome into a resolve
 * or reject. Synchronous bodies run and settle before dispatch returns; the others run as
 * coroutines on the app's task executor and settle when they finish.
 */
#include "commands/dispatch.hpp"

#include "commands/table.hpp"

#include <asio/co_spawn.hpp>
#include <exception>

namespace vellara::commands {
namespace {

void settle(const shell::Reply& reply, const Outcome& outcome) {
    if (outcome) {
        reply.resolve(*outcome);
    } else {
        reply.reject(outcome.error());
    }
}

asio::awaitable<void> run_async(AsyncBody body, shell::Invocation call) {
    // The reply is copied first because `call` is moved into the body, yet is needed after it
    // ends.
    shell::Reply reply = call.reply;
    Outcome outcome = co_await body(std::move(call));
    settle(reply, outcome);
}

}  // namespace

void dispatch_command(shell::Invocation call) {
    const CommandRow* row = find_command(call.name);
    if (row == nullptr) {
        call.reply.reject("command " + call.name + " not found");
        return;
    }
    if (row->sync != nullptr) {
        settle(call.reply, row->sync(call));
        return;
    }
    // Executor and reply are taken out before `call` is moved into the coroutine below.
    auto executor = call.app->task_executor();
    shell::Reply reply = call.reply;
    // A body that throws (a bug) still settles the call.
    asio::co_spawn(executor, run_async(row->async, std::move(call)), [reply](const std::exception_ptr& failure) {
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& error) {
                reply.reject(std::string(error.what()));
            } catch (...) {
                reply.reject(std::string("the command failed"));
            }
        }
    });
}

}  // namespace vellara::commands
