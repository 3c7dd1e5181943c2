#pragma once
// The execution registry: the invocation IDs the service has cancelled, and the stop
// flags of the commands and searches that run now. LocalHost owns it; the remote host
// cancels through LocalHost, and the actions register what they run.
//
// Thread-safety: every operation may come from any thread. No operation holds both
// locks at once, and neither is held while a command, a search or a database call runs.

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "local_host/host_error.hpp"

namespace corbelwick::local_host {

// Starts false; the registry stores true to ask the running operation to stop.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

class Executions;

// A running command or search, registered under its invocation ID for as long as this
// object lives; its destruction removes the entry. Move-only.
class ExecutionRegistration {
public:
    ExecutionRegistration(ExecutionRegistration&& other) noexcept
        : registry_(std::exchange(other.registry_, nullptr)), id_(std::move(other.id_)),
          flag_(std::move(other.flag_)) {}
    ExecutionRegistration& operator=(ExecutionRegistration&&) = delete;
    ExecutionRegistration(ExecutionRegistration const&) = delete;
    ExecutionRegistration& operator=(ExecutionRegistration const&) = delete;
    ~ExecutionRegistration();

    StopFlag const& flag() const { return flag_; }
    bool stop_requested() const { return flag_->load(); }

private:
    friend class Executions;
    ExecutionRegistration(Executions* registry, std::string id, StopFlag flag)
        : registry_(registry), id_(std::move(id)), flag_(std::move(flag)) {}
    Executions* registry_;  // null once moved from
    std::string id_;
    StopFlag flag_;
};

class Executions {
public:
    // A search is refused while this many commands and searches are registered.
    static constexpr std::size_t kSearchLimit = 4;

    Executions() = default;
    Executions(Executions const&) = delete;
    Executions& operator=(Executions const&) = delete;

    // Records `id` as cancelled for the rest of the process, then raises the stop flag
    // of a running operation under that ID. True when one was signalled.
    bool cancel(std::string_view id);
    // True once `id` has been cancelled.
    bool is_cancelled(std::string_view id) const;
    // Raises every registered stop flag; the cancelled set and the entries stay.
    void cancel_all();

    // Registers a running command (no limit). A flag already stored under `id` is replaced.
    // An ID cancelled before it registered gets its flag raised at once.
    HostResult<ExecutionRegistration> register_command(std::string id);
    // Registers a running search; "HOST_BUSY" while kSearchLimit operations are registered.
    HostResult<ExecutionRegistration> register_search(std::string id);

    // How many commands and searches are registered now.
    std::size_t active_count() const;

private:
    friend class ExecutionRegistration;
    HostResult<ExecutionRegistration> register_running(std::string id, bool limited);
    void unregister(std::string const& id, StopFlag const& flag);

    mutable std::mutex cancelled_mutex_;
    std::set<std::string, std::less<>> cancelled_;
    mutable std::mutex active_mutex_;
    std::map<std::string, StopFlag, std::less<>> active_;
};

}  // namespace corbelwick::local_host
