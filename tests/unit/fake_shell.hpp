// An in-memory shell for command tests: windows that record what was asked
// of them and can be told to fail, and an application with a real task pool.
#pragma once

#include "shell/shell.hpp"

#include <algorithm>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vellara::testing {

// Steps of every window of one application in the order they were asked,
// each as "<label> <step>".
struct StepJournal {
    // Guards entries, which windows may append to from several pool threads at once.
    std::mutex mutex;
    std::vector<std::string> entries;
    // Returns a copy made under the lock, so the caller can go through it while windows go on
    // recording.
    std::vector<std::string> read() {
        std::lock_guard lock(mutex);
        return entries;
    }
};

// Requests that change the window go through record(), while queries answer from preset values.
// The two do not meet: after set_size, inner_size still gives the size from the constructor.
class FakeWindow final : public shell::Window {
public:
    FakeWindow(std::string label, shell::PhysicalSize size, double scale = 1.0)
        : label_(std::move(label)), size_(size), scale_(scale) {}

    [[nodiscard]] std::string label() const override { return label_; }
    [[nodiscard]] std::uint64_t page() const override { return page_load.load(); }
    shell::Result<double> scale_factor() override { return scale_; }
    shell::Result<shell::PhysicalSize> inner_size() override { return size_; }
    shell::Result<void> set_size(shell::PhysicalSize size) override { return record("set_size", size); }
    shell::Result<void> set_resizable(bool resizable) override {
        return record(resizable ? "set_resizable(true)" : "set_resizable(false)");
    }
    shell::Result<void> set_min_size(shell::PhysicalSize size) override { return record("set_min_size", size); }
    shell::Result<void> set_max_size(shell::PhysicalSize size) override { return record("set_max_size", size); }
    shell::Result<void> show() override { return record("show"); }
    shell::Result<void> hide() override { return record("hide"); }
    // The window counts as closed only if the step succeeded, so with fail_step "close" FakeApp
    // goes on listing it.
    shell::Result<void> close() override {
        auto done = record("close");
        if (done) {
            closed = true;
        }
        return done;
    }
    // The limit is ignored and the answer comes at once, so tests spend no time on painting or
    // showing.
    shell::Result<void> wait_until_painted(std::chrono::milliseconds /*limit*/) override {
        return record("wait_until_painted");
    }
    shell::Result<void> wait_until_shown(std::chrono::milliseconds /*limit*/) override {
        return record("wait_until_shown");
    }
    shell::Result<std::optional<shell::MonitorInfo>> current_monitor() override {
        // A failed query is an error, whereas an empty monitor is a successful answer that there
        // is none; tests can set up either.
        if (monitor_query_fails) {
            return std::unexpected(std::string("query failed"));
        }
        return monitor;
    }

    std::vector<std::string> steps() {
        std::lock_guard lock(mutex_);
        return steps_;
    }

    std::shared_ptr<StepJournal> journal;  // set by FakeApp::add
    // Compared with the bare step, without size: "set_size" matches at any size, but resizing
    // needs "set_resizable(true)" or "set_resizable(false)". The empty default matches no step.
    std::string fail_step;                 // this step fails with "boom"
    bool monitor_query_fails = false;
    std::optional<shell::MonitorInfo> monitor = shell::MonitorInfo{1920, 1080, 1.0};
    bool closed = false;
    std::atomic<std::uint64_t> page_load{0};  // what page() gives

private:
    // Notes the step, then decides its result, so a failing step is recorded too. For window
    // "main", set_size with 400 by 850 becomes "set_size 400x850" in steps_ and "main set_size
    // 400x850" in the journal.
    shell::Result<void> record(const std::string& step, std::optional<shell::PhysicalSize> size = std::nullopt) {
        std::lock_guard lock(mutex_);
        std::string entry = step;
        if (size) {
            entry += " " + std::to_string(size->width) + "x" + std::to_string(size->height);
        }
        steps_.push_back(entry);
        if (journal) {
            // Taken while mutex_ is held, so one window's steps have the same order in both lists.
            // The journal never locks a window, so the two locks cannot be taken the other way
            // round.
            std::lock_guard shared(journal->mutex);
            journal->entries.push_back(label_ + " " + entry);
        }
        if (step == fail_step) {
            return std::unexpected(std::string("boom"));
        }
        return {};
    }

    std::string label_;
    shell::PhysicalSize size_;
    double scale_;
    std::mutex mutex_;
    std::vector<std::string> steps_;
};

// Closed windows stay in open_ and are filtered out on lookup, so a label becomes free again once
// its window is closed.
class FakeApp final : public shell::App {
public:
    shell::WindowPtr get_window(std::string_view label) override {
        std::lock_guard lock(mutex_);
        for (const auto& window : open_) {
            if (window->label() == label && !window->closed) {
                return window;
            }
        }
        return nullptr;
    }
    std::vector<shell::WindowPtr> windows() override {
        std::lock_guard lock(mutex_);
        std::vector<shell::WindowPtr> out;
        for (const auto& window : open_) {
            if (!window->closed) {
                out.push_back(window);
            }
        }
        return out;
    }
    shell::Result<shell::WindowPtr> build_window(const shell::WindowConfig& config) override {
        // Must come before the lock below: get_window takes mutex_ itself, and locking a
        // std::mutex twice on one thread is not allowed.
        if (get_window(config.label)) {
            return std::unexpected("a window with the label `" + config.label + "` already exists");
        }
        std::lock_guard lock(mutex_);
        built.push_back(config);
        // This window has no journal, which only add() sets, so its steps show up in its own
        // steps() alone.
        auto window = std::make_shared<FakeWindow>(config.label, shell::PhysicalSize{});
        open_.push_back(window);
        return shell::WindowPtr(window);
    }
    void emit_all(std::string_view event, const nlohmann::ordered_json& payload,
                  std::function<void()> delivered) override {
        {
            // The inner scope releases the mutex before delivered() runs, so the callback may call
            // emitted() or get_window() without blocking itself.
            std::lock_guard lock(mutex_);
            events.emplace_back(std::string(event), payload);
        }
        if (delivered) {
            delivered();
        }
    }
    asio::any_io_executor task_executor() override { return pool.get_executor(); }

    // `events` as of now; safe while events are still arriving.
    std::vector<std::pair<std::string, nlohmann::ordered_json>> emitted() {
        std::lock_guard lock(mutex_);
        return events;
    }

    // Gives the window the application's journal before listing it, so steps of several added
    // windows can be compared in one order. Unlike build_window, it does not check for a label
    // already in use.
    std::shared_ptr<FakeWindow> add(std::shared_ptr<FakeWindow> window) {
        std::lock_guard lock(mutex_);
        window->journal = journal;
        open_.push_back(window);
        return window;
    }

    // With two threads, two tasks can run side by side. Tests call wait() on it to see the
    // finished state.
    asio::thread_pool pool{2};
    std::shared_ptr<StepJournal> journal = std::make_shared<StepJournal>();
    // Filled under the private mutex_, so read it directly only after the pool has finished.
    std::vector<shell::WindowConfig> built;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events;

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<FakeWindow>> open_;
};

}  // namespace vellara::testing
