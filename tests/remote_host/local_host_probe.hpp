#pragma once
// The one stand-in for the local host in the link's tests. A real LocalHost behind it
// does the work (journal, actions, admission, cancellation), unless a test answers an
// action itself; around it the probe counts calls, holds the first call of chosen
// invocation IDs until the test releases them, and records how many queued calls ran at
// once.

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "local_host/host.hpp"
#include "local_host/local_host.hpp"

namespace corbelwick::remote_host::testing {

class LocalHostProbe final : public local_host::Host {
public:
    using Answerer = std::function<local_host::HostResult<nlohmann::json>(local_host::Invocation const& call)>;

    explicit LocalHostProbe(std::shared_ptr<local_host::LocalHost> host) : host_(std::move(host)) {}

    void hold(std::string const& id) {
        std::lock_guard lock(mutex_);
        held_.insert(id);
    }
    void release(std::string const& id) {
        std::lock_guard lock(mutex_);
        held_.erase(id);
        changed_.notify_all();
    }
    // True once a held call has reached the local host and waits.
    bool waiting(std::string const& id) {
        std::lock_guard lock(mutex_);
        return waiting_.count(id) > 0;
    }
    int max_running_gated() {
        std::lock_guard lock(mutex_);
        return max_running_gated_;
    }
    // How many times a call of `id` reached the local host, and how many of those ended.
    int calls(std::string const& id) {
        std::lock_guard lock(mutex_);
        return calls_[id];
    }
    int finished(std::string const& id) {
        std::lock_guard lock(mutex_);
        return finished_[id];
    }
    // The deadline the last call of `id` came with.
    std::uint64_t deadline(std::string const& id) {
        std::lock_guard lock(mutex_);
        return deadlines_[id];
    }
    // Answers the calls of `action` instead of the local host (which never sees them).
    void answer(std::string action, Answerer answer) {
        std::lock_guard lock(mutex_);
        answers_[std::move(action)] = std::move(answer);
    }

    local_host::Admission const& admission() const override { return host_->admission(); }

    local_host::HostResult<local_host::Answer> dispatch(local_host::Action const& action,
                                                        local_host::Invocation const& call) override {
        std::string const& id = call.id;
        bool const gated = action.turn == local_host::Turn::queued;
        Answerer answer;
        {
            std::unique_lock lock(mutex_);
            bool const first = ++calls_[id] == 1;
            deadlines_[id] = call.deadline_ms;
            if (gated) max_running_gated_ = std::max(max_running_gated_, ++running_gated_);
            if (first) {
                waiting_.insert(id);
                changed_.wait(lock, [&] { return held_.count(id) == 0; });
                waiting_.erase(id);
            }
            if (auto found = answers_.find(call.action); found != answers_.end()) answer = found->second;
        }
        auto result = answer ? answered(answer(call)) : host_->dispatch(action, call);
        std::lock_guard lock(mutex_);
        if (gated) --running_gated_;
        ++finished_[id];
        return result;
    }

    void cancel_invocation(std::string_view id) override { host_->cancel_invocation(id); }
    void stop_running_operations() override { host_->stop_running_operations(); }
    std::filesystem::path workspace_base() const override { return host_->workspace_base(); }
    local_host::HostResult<nlohmann::json> register_folder(std::string_view owner,
                                                           std::filesystem::path const& path) override {
        return host_->register_folder(owner, path);
    }

private:
    static local_host::HostResult<local_host::Answer> answered(local_host::HostResult<nlohmann::json> value) {
        if (!value) return std::move(value).error();
        auto json = write_canonical_json(*value);
        return local_host::Answer{std::move(value).value(), std::move(json)};
    }

    std::shared_ptr<local_host::LocalHost> host_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::string> held_;
    std::set<std::string> waiting_;
    std::map<std::string, int> calls_;
    std::map<std::string, std::uint64_t> deadlines_;
    std::map<std::string, int> finished_;
    std::map<std::string, Answerer> answers_;
    int running_gated_ = 0;
    int max_running_gated_ = 0;
};

// Whether `host`'s journal holds a row for `id`: its call got past the local host's door.
inline bool journaled(local_host::LocalHost& host, std::string const& id) {
    return host.with_database([&](local_host::sqlite::Database& db) {
        auto row = db.prepare("SELECT 1 FROM local_invocations WHERE id=?1");
        return row && row->bind({std::string_view(id)}) && row->step().value_or(false);
    });
}

}  // namespace corbelwick::remote_host::testing
