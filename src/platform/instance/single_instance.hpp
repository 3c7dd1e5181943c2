#pragma once
// One running instance per user: the first process of the program becomes the running
// instance; a later one hands its arguments and working directory to it and ends.
//
// The instance is a Unix socket in a private directory ($XDG_RUNTIME_DIR/<identifier>,
// mode 0700, owned by the user), guarded by a lock file held with flock(): the lock,
// not the socket file, says whether an instance runs, so a socket left behind by a
// crashed process is replaced, never obeyed. Both ends check the peer's user id with
// SO_PEERCRED; a hand-over from another user is refused.
//
// Thread rules: claim() on any thread; the guard's handler runs on the guard's own
// thread, one hand-over at a time.

#include "common/environment.hpp"
#include "common/result.hpp"
#include "common/unique_fd.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace corbelwick::platform {

// What a later launch hands to the running instance. Arguments are bytes, as the
// process got them (the program's path first).
struct Handover {
    std::vector<std::string> arguments;
    std::string working_directory;
    bool operator==(Handover const&) const = default;
};

using HandoverHandler = std::function<void(Handover handover)>;

struct SingleInstanceOptions {
    // How long a later launch waits for a running instance that is still starting.
    std::chrono::milliseconds connect_timeout{10000};
    // How long one hand-over may take on either side (a stalled peer is dropped).
    std::chrono::milliseconds io_timeout{5000};
    // The largest hand-over accepted.
    std::size_t max_handover_bytes = 1024 * 1024;
};

// $XDG_RUNTIME_DIR/<identifier> when the variable holds an absolute path, else
// /tmp/<identifier>-<uid>. Nothing is created here.
std::filesystem::path instance_directory(Environment const& environment, std::string_view identifier);

class SingleInstance {
public:
    // Makes this process the running instance (answers the guard), or hands `mine` to
    // the running one and answers null once it has taken it. Fails when the directory is
    // not private to this user, when the running instance belongs to another user, or
    // when it does not answer in time.
    static Result<std::unique_ptr<SingleInstance>> claim(std::filesystem::path const& directory,
                                                         Handover const& mine,
                                                         SingleInstanceOptions options = {});
    // Stops listening, removes the socket and lets the lock go.
    ~SingleInstance();
    SingleInstance(SingleInstance const&) = delete;
    SingleInstance& operator=(SingleInstance const&) = delete;

    // Starts taking later launches; `handler` gets each hand-over from a process of this
    // user. Called once.
    void listen(HandoverHandler handler);
    // Stops taking later launches and removes the socket, but keeps the lock: a later
    // launch (the updated program, say) waits for it, and gets it only once release()
    // has run or this process has ended, whichever comes first, so it never shares the
    // program's files with a process that may still write them. Safe to call more than
    // once and from any thread but the guard's own (whose handler it would wait for).
    void stop_listening();
    // Stops listening and lets the lock go, as the destructor does. The same threads.
    void release();

private:
    SingleInstance(std::filesystem::path socket_path, UniqueFd lock, UniqueFd listener,
                   SingleInstanceOptions options);
    void serve(HandoverHandler handler);

    std::filesystem::path const socket_path_;
    SingleInstanceOptions const options_;
    UniqueFd lock_;
    UniqueFd listener_;
    UniqueFd wake_;  // an eventfd that ends the guard's thread
    std::mutex release_mutex_;
    std::thread thread_;
    bool listening_ended_ = false;  // guarded by release_mutex_
};

// The hand-over's wire form: "CWH1", the length of the rest, the argument count, each
// argument and the working directory; every number is 32 bits, little-endian, and every
// text is preceded by its length.
std::string encode_handover(Handover const& handover);
// Fails on a malformed or truncated form.
Result<Handover> decode_handover(std::string_view bytes);

}  // namespace corbelwick::platform
