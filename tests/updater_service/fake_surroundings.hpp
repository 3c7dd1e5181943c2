#pragma once
// The desktop around the update service as plain recorded calls: the main window's page,
// events, dialogs answered from a queue, tasks on threads the test joins, timers the test
// fires, and the local host's admission gate.

#include "updater/service/surroundings.hpp"

#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace corbelwick::updater::service::testing_support {

struct Emitted {
    std::string event;
    nlohmann::ordered_json payload;
};

struct Shown {
    std::string title;
    std::string message;
    DialogButtons buttons;
};

struct Timer {
    std::chrono::nanoseconds delay;
    std::function<void()> task;
};

class FakeSurroundings final : public Surroundings {
public:
    std::mutex mutex;  // guards what the service's threads record and read below
    std::string main_url = "https://app.corbelwick.test/dashboard/chat";
    bool main_exists = true;
    std::vector<Emitted> events;
    std::vector<Shown> dialogs;
    // Answers for OK/Cancel dialogs in order: true, false, or none to drop the callback.
    std::deque<std::optional<bool>> answers;
    // Called for each emitted event (outside the lock), e.g. to answer a save.
    std::function<void(Emitted const&)> on_emit;
    // Shows a dialog instead of the queue above, e.g. one that answers later.
    std::function<void(DialogAnswer answer)> on_dialog;
    // Runs a spawned task instead of a thread of its own, e.g. at once.
    std::function<void(std::function<void()> task)> on_spawn;
    // Set: no thread can be made, and spawn answers this text.
    std::optional<std::string> spawn_failure;
    // The timers planned so far, in order; a test fires them.
    std::vector<Timer> timers;
    local_host::Admission admission;
    bool with_local_host = true;

    ~FakeSurroundings() override { join_tasks(); }

    Result<void> check_main_window() override {
        std::lock_guard lock(mutex);
        auto path = main_url.substr(main_url.find('/', 8));
        if (main_exists && (path == "/dashboard" || path.starts_with("/dashboard/"))) return {};
        return Error::coded("DESKTOP_ACCESS_DENIED", "Use the configured CorbelWick page in the main PC window.");
    }
    Result<void> emit(std::string const& event, nlohmann::ordered_json const& payload) override {
        Emitted emitted{event, payload};
        {
            std::lock_guard lock(mutex);
            events.push_back(emitted);
        }
        if (on_emit) on_emit(emitted);
        return {};
    }
    Result<void> spawn(std::function<void()> task) override {
        if (spawn_failure) return Error(*spawn_failure);
        if (on_spawn) {
            on_spawn(std::move(task));
            return {};
        }
        std::lock_guard lock(tasks_mutex_);
        tasks_.emplace_back(std::move(task));
        return {};
    }
    void schedule(std::chrono::nanoseconds delay, std::function<void()> task) override {
        std::lock_guard lock(mutex);
        timers.push_back({delay, std::move(task)});
    }
    void dialog(std::string const& title, std::string const& message, DialogButtons buttons,
                DialogAnswer answer) override {
        std::optional<bool> reply = true;
        {
            std::lock_guard lock(mutex);
            dialogs.push_back({title, message, buttons});
            if (!on_dialog && buttons == DialogButtons::ok_cancel && !answers.empty()) {
                reply = answers.front();
                answers.pop_front();
            }
        }
        if (on_dialog) return on_dialog(std::move(answer));
        if (reply) answer(*reply);
    }
    std::string default_dialog_title() const override { return "CorbelWick"; }
    Result<std::optional<std::string>> main_window_url() override {
        std::lock_guard lock(mutex);
        if (!main_exists) return std::optional<std::string>();
        return std::optional<std::string>(main_url);
    }
    Result<bool> is_sign_in_page(std::string const& url) override {
        auto path = url.substr(url.find('/', 8));
        return url.starts_with("https://app.corbelwick.test/") && (path == "/auth" || path.starts_with("/auth/"));
    }
    std::optional<local_host::Admission> local_host() override {
        if (!with_local_host) return std::nullopt;
        return admission;
    }

    // The delays of the timers planned so far, in order.
    std::vector<std::chrono::nanoseconds> timer_delays() {
        std::lock_guard lock(mutex);
        std::vector<std::chrono::nanoseconds> delays;
        for (auto const& timer : timers) delays.push_back(timer.delay);
        return delays;
    }
    // Runs the task of the timer planned last, on the calling thread, as if its time had come.
    void fire_last_timer() {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex);
            task = timers.back().task;
        }
        task();
    }

    // Waits for every spawned task, including those spawned meanwhile.
    void join_tasks() {
        for (;;) {
            std::vector<std::thread> running;
            {
                std::lock_guard lock(tasks_mutex_);
                running.swap(tasks_);
            }
            if (running.empty()) return;
            for (auto& task : running) task.join();
        }
    }

private:
    std::mutex tasks_mutex_;
    std::vector<std::thread> tasks_;
};

}  // namespace corbelwick::updater::service::testing_support
