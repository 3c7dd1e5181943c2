#pragma once
// A folder picker whose answers a test scripts in order, and whose dialogs can be held
// open until the test releases them, so that what happens while a dialog is open (a
// disconnect, another account, an update) is tested without relying on timing.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/folder_picker.hpp"
#include "support/wait.hpp"

namespace corbelwick::local_bridge::testing {

class ScriptedPicker final : public platform::FolderPicker {
public:
    using Choice = Result<std::optional<std::string>>;

    // The next dialog answers this; with nothing scripted a dialog is cancelled.
    void script(Choice choice) {
        std::lock_guard lock(mutex_);
        choices_.push_back(std::move(choice));
    }
    // The next dialog throws instead of answering.
    void script_throw(std::string what) {
        std::lock_guard lock(mutex_);
        throw_ = std::move(what);
    }
    // Dialogs opened from now on stay open until release().
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    // Whether `count` dialogs have opened within the generous test wait.
    bool wait_opened(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, test_support::kWait, [&] { return prompts_.size() >= count; });
    }
    std::vector<std::string> prompts() const {
        std::lock_guard lock(mutex_);
        return prompts_;
    }

    Choice choose_folder(std::string const& prompt) override {
        std::unique_lock lock(mutex_);
        prompts_.push_back(prompt);
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_; });
        if (throw_) {
            auto what = std::move(*throw_);
            throw_.reset();
            throw std::runtime_error(what);
        }
        if (choices_.empty()) return std::optional<std::string>();
        auto choice = std::move(choices_.front());
        choices_.pop_front();
        return choice;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Choice> choices_;
    std::optional<std::string> throw_;
    std::vector<std::string> prompts_;
    bool held_ = false;
};

}  // namespace corbelwick::local_bridge::testing
