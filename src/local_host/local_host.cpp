#include "local_host/local_host.hpp"

#include "local_host/store/state_database.hpp"

namespace corbelwick::local_host {

LocalHost::LocalHost(DataDirectory data, sqlite::Database db, LocalHostOptions const& options)
    : data_(std::move(data)), store_(data_.database_path(), std::move(db)),
      journal_(store_, [](std::string_view action) { return find_action(action).journal; }, options.clock,
               options.scrub) {}

HostResult<std::shared_ptr<LocalHost>> LocalHost::open(LocalHostOptions options) {
    auto data = TRY(DataDirectory::create(options.data_dir));
    auto db = TRY(open_state_database(data.database_path()));
    auto host = std::shared_ptr<LocalHost>(new LocalHost(std::move(data), std::move(db), options));
    TRY(host->journal_.initialize());
    return host;
}

HostResult<Answer> LocalHost::dispatch(Action const& action, Invocation const& call) {
    // Before the journal: a cancelled ID is refused even when a finished run of it is
    // stored, and nothing of it is recorded.
    if (executions_.is_cancelled(call.id))
        return cancelled_before_execution();
    auto const context = action_context();
    return journal_.run(call, action.journal, [&] { return perform(context, action, call); });
}

}  // namespace corbelwick::local_host
