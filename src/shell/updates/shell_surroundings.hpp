#pragma once
// The update service's view of the shell: the main window's check and page, events,
// dialogs, the local host's admission gate, the threads and timers the flows run on, and
// the real clock and sleeper.

#include "common/clock.hpp"
#include "shell/core/app.hpp"
#include "updater/network/sleeper.hpp"
#include "updater/service/surroundings.hpp"

#include <chrono>
#include <functional>

namespace corbelwick::shell {

// Where the update flows run: threads of their own, and timers that hold no thread
// while they wait.
struct UpdateTasks {
    std::function<Result<void>(std::function<void()> task)> spawn;
    std::function<void(std::chrono::nanoseconds delay, std::function<void()> task)> after;
};

class ShellSurroundings final : public updater::service::Surroundings {
public:
    ShellSurroundings(App app, UpdateTasks tasks) : app_(std::move(app)), tasks_(std::move(tasks)) {}

    Result<void> check_main_window() override;
    Result<void> emit(std::string const& event, nlohmann::ordered_json const& payload) override;
    Result<void> spawn(std::function<void()> task) override { return tasks_.spawn(std::move(task)); }
    void schedule(std::chrono::nanoseconds delay, std::function<void()> task) override {
        tasks_.after(delay, std::move(task));
    }
    void dialog(std::string const& title, std::string const& message, updater::service::DialogButtons buttons,
                updater::service::DialogAnswer answer) override;
    std::string default_dialog_title() const override;
    Result<std::optional<std::string>> main_window_url() override;
    Result<bool> is_sign_in_page(std::string const& url) override;
    std::optional<local_host::Admission> local_host() override;

    // What the service's flows read the time from and sleep on; the service borrows them
    // for as long as it holds these surroundings.
    Clock const& clock() const { return clock_; }
    updater::Sleeper& sleeper() { return sleeper_; }

private:
    App app_;
    UpdateTasks tasks_;
    SystemClock const clock_;
    updater::ThreadSleeper sleeper_;
};

}  // namespace corbelwick::shell
