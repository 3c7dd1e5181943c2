#pragma once
// The IPC road over the in-memory shell: context, authority, dispatcher and entry wired
// as the program wires them, with a web base of https://example.test. Tests plug their
// own handlers into `dispatcher` and call through `call()`.

#include "manifest/context.hpp"
#include "platform/memory/memory_shell.hpp"
#include "runtime/runtime.hpp"
#include "shell/core/dispatcher.hpp"
#include "shell/core/ipc_entry.hpp"
#include "shell/access/runtime_capabilities.hpp"
#include "shell/access/web_url.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>

namespace corbelwick::shell::testing {

// Asynchronous commands go to this queue; run_tasks() runs them (on the test thread).
class TaskQueue {
public:
    TaskRunner runner() {
        return [this](std::function<void()> task) -> Result<void> {
            std::lock_guard lock(mutex_);
            if (refusal_) return Error(*refusal_);
            tasks_.push_back(std::move(task));
            return {};
        };
    }
    std::size_t run_tasks() {
        std::size_t count = 0;
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(mutex_);
                if (tasks_.empty()) return count;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
            ++count;
        }
    }
    std::size_t pending() const {
        std::lock_guard lock(mutex_);
        return tasks_.size();
    }
    void drop_all() {
        std::lock_guard lock(mutex_);
        tasks_.clear();
    }
    // From now on no thread can be made: the runner drops each task with this text.
    void refuse(std::string text) {
        std::lock_guard lock(mutex_);
        refusal_ = std::move(text);
    }

private:
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    std::optional<std::string> refusal_;
};

inline manifest::ApplicationContext test_context() {
    auto context = manifest::build_context(manifest::AssetTable::embedded());
    EXPECT_TRUE(context) << context.error().message;
    return std::move(context).value();
}

struct ShellHarness {
    ShellHarness()
        : context(test_context()),
          environment(fixed_environment({{std::string(kWebBaseVariable), "https://example.test"}})),
          dispatcher(App{shell.desktop(), state, context, environment, runtime}, tasks.runner()),
          entry(shell, context.authority, dispatcher) {
        shell.set_ipc_handler(entry.handler());
    }

    void add_runtime_capabilities() {
        auto trusted = resolve_app_url(environment, "/dashboard/chat");
        ASSERT_TRUE(trusted) << trusted.error().message;
        auto added = shell::add_runtime_capabilities(*context.authority, *trusted);
        ASSERT_TRUE(added) << added.error().message;
    }

    std::shared_ptr<platform::MemoryWindow> open_window(std::string const& label, std::string const& url) {
        platform::WindowSpec spec;
        spec.config.label = label;
        spec.config.url = url.starts_with("corbelwick-app:") ? platform::WindowUrl::packaged("index.html")
                                                             : platform::WindowUrl::external(url);
        auto created = shell.create_window(std::move(spec));
        EXPECT_TRUE(created) << created.error().message;
        return shell.window(label);
    }

    // A call from the top-level frame of the window's current page.
    std::shared_ptr<platform::IpcCall> call(std::string const& label, std::string const& command,
                                            nlohmann::json arguments = nlohmann::json::object()) {
        auto window = shell.window(label);
        EXPECT_TRUE(window) << label;
        return shell.simulate_ipc(window->make_call(command, std::move(arguments)));
    }

    platform::MemoryShell shell;
    StateRegistry state;
    runtime::Runtime runtime;
    TaskQueue tasks;
    manifest::ApplicationContext context;
    Environment environment;
    Dispatcher dispatcher;
    IpcEntry entry;
};

inline std::string answer_text(platform::IpcCall const& call) {
    if (!call.answered()) return "<unanswered>";
    auto answer = call.answer();
    return (answer.ok ? "ok " : "error ") + (answer.value.is_string() ? answer.value.get<std::string>()
                                                                     : answer.value.dump());
}

}  // namespace corbelwick::shell::testing
