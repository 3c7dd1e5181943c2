#pragma once
// The one network namespace every sandboxed command shares (sandbox_launcher/
// program_line.hpp): making a network namespace and tearing it down again is a large
// share of a command's start, so the first one a launcher makes is kept here, with the
// user namespace that owns it where the launcher is not root, and offered to every
// launcher after it. Nothing listens in it but the proxies of the running commands.
//
// Thread-safe: commands start on several threads at once.

#include <mutex>
#include <vector>

#include "common/unique_fd.hpp"
#include "local_host/execution/launcher_line.hpp"

namespace corbelwick::local_host {

class SharedNetwork {
public:
    // Queues the kept namespaces on the line before the launcher starts; nothing while
    // none is kept.
    void offer_on(LauncherLine& line) const;

    // The namespaces a launcher made and handed over (network first, then the user
    // namespace); kept unless some are kept already.
    void keep(std::vector<UniqueFd> namespaces);

private:
    mutable std::mutex mutex_;
    std::vector<UniqueFd> namespaces_;
};

}  // namespace corbelwick::local_host
