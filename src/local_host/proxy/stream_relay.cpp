#include "local_host/proxy/stream_relay.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <ctime>
#include <string_view>

#include "common/unique_fd.hpp"
#include "local_host/proxy/socket_io.hpp"

namespace corbelwick::local_host::proxy {
namespace {

// The user-space path's buffer: large enough that a bulk transfer costs few calls per
// byte (8 KiB halves a tunnel's throughput on loopback), small enough to sit on a
// connection thread's stack.
constexpr std::size_t kBufferSize = 65'536;

// What each pipe asks for. A splice from a socket takes one pipe slot per fragment of
// received data, whatever its length, so slots rather than bytes bound one call: 64
// slots move about 250 KB a call on loopback where the default 16 moved 64 KB. The
// size counts against the user's pipe allowance, shared with every program of the
// user (/proc/sys/fs/pipe-user-pages-soft), and a larger one moved no more bytes a
// second.
constexpr int kPipeBytes = 256 << 10;

// What the relay leaves unsent in the destination's send queue before a write waits.
// Left to the kernel, the queue grows to megabytes on a fast link, and by the time the
// next reader takes those bytes they have left the cache: on loopback a tunnel then
// cost a fifth more CPU a byte and carried a quarter less. It bounds only what waits to
// be sent, not what is in flight, so a distant upstream still gets all its window takes.
constexpr int kUnsentLimit = 32 << 10;

// Answers that say the kernel will not splice between these two descriptors (an
// O_APPEND destination, a kind of file without splice, a kernel or seccomp filter
// without the call), as opposed to a failure of the connection itself.
bool splice_refused(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EPERM;
}

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

// An empty Pipe when none can be had (out of descriptors).
Pipe make_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return {};
    // Refused over the user's allowance: the default size still works, only slower.
    (void)::fcntl(ends[1], F_SETPIPE_SZ, kPipeBytes);
    return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// A splice into a socket whose peer has gone raises SIGPIPE (splice has no
// MSG_NOSIGNAL), which would end the whole program. The signal is held on this thread
// while the object lives; one that a splice raised meanwhile is taken back before the
// thread's mask is restored.
class SigpipeHeld {
public:
    SigpipeHeld() {
        sigemptyset(&pipe_only_);
        sigaddset(&pipe_only_, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe_only_, &previous_);
        already_pending_ = sigpipe_pending();
    }
    ~SigpipeHeld() {
        if (!already_pending_ && sigpipe_pending()) {
            timespec const at_once{};
            while (::sigtimedwait(&pipe_only_, nullptr, &at_once) < 0 && errno == EINTR) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeHeld(SigpipeHeld const&) = delete;
    SigpipeHeld& operator=(SigpipeHeld const&) = delete;

private:
    static bool sigpipe_pending() {
        sigset_t pending;
        return ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    }

    sigset_t pipe_only_{};
    sigset_t previous_{};
    bool already_pending_ = false;
};

// How a splice relay stopped: at the end of the stream or a failure of either side, or
// at a point past which only the buffer can go on.
enum class Spliced { ended, buffer_goes_on };

// A splice from a TCP socket also answers 0 at an urgent mark (out-of-band data), where
// the stream goes on: only a look at the socket tells that from its end. recv passes
// the mark as it always has, so the buffer takes over there.
bool stream_ended(int fd) {
    char byte = 0;
    for (;;) {
        ssize_t const got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        if (got >= 0) return got == 0;
        // Nothing to read yet is not an end; any other error ends it as a read would.
        return errno != EAGAIN && errno != EWOULDBLOCK;
    }
}

// Where a splice relay stands: bytes taken from the source so far, and how many of
// them still sit in the pipe.
struct SpliceProgress {
    std::size_t taken = 0;
    std::size_t in_pipe = 0;
};

// Moves bytes through `pipe` until the stream or a side ends, or until the kernel
// refuses a splice or stops at an urgent mark. The pipe is empty before each read and only this thread uses it,
// so every call waits on a socket only, never on the pipe.
//
// No SPLICE_F_NONBLOCK: the sockets' blocking mode and time-outs decide how long a call
// waits, as for recv and send. No SPLICE_F_MORE either: the relay cannot know that more
// is coming, and a tail held back would stall a request-response exchange; the kernel
// already marks every piece of one call but the last as "more".
Spliced splice_through(int from, int to, Pipe const& pipe, SpliceProgress& progress) {
    for (;;) {
        ssize_t const got = ::splice(from, nullptr, pipe.write_end.get(), nullptr, kPipeBytes, 0);
        if (got == 0) return stream_ended(from) ? Spliced::ended : Spliced::buffer_goes_on;
        if (got < 0) {
            if (errno == EINTR) continue;
            return splice_refused(errno) ? Spliced::buffer_goes_on : Spliced::ended;
        }
        progress.taken += static_cast<std::size_t>(got);
        progress.in_pipe = static_cast<std::size_t>(got);
        while (progress.in_pipe > 0) {
            ssize_t const put = ::splice(pipe.read_end.get(), nullptr, to, nullptr, progress.in_pipe, 0);
            if (put > 0) {
                progress.in_pipe -= static_cast<std::size_t>(put);
                continue;
            }
            if (put < 0 && errno == EINTR) continue;
            return put < 0 && splice_refused(errno) ? Spliced::buffer_goes_on : Spliced::ended;
        }
    }
}

// Sends the `count` bytes that a refused splice left in the pipe; false when `to`
// failed.
bool send_pipe_contents(Pipe const& pipe, std::size_t count, int to) {
    char buffer[kBufferSize];
    while (count > 0) {
        ssize_t const got = ::read(pipe.read_end.get(), buffer, std::min(count, sizeof buffer));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        if (!send_all(to, std::string_view(buffer, static_cast<std::size_t>(got)))) return false;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

void copy_stream(int from, int to) {
    char buffer[kBufferSize];
    for (;;) {
        auto const got = receive_some(from, buffer, sizeof buffer);
        if (!got || *got == 0) return;
        if (!send_all(to, std::string_view(buffer, *got))) return;
    }
}

RelayPath relay_stream(int from, int to) {
    // A socket without the option relays all the same, only with more held back.
    (void)::setsockopt(to, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &kUnsentLimit, sizeof kUnsentLimit);
    Pipe const pipe = make_pipe();
    if (!pipe.read_end) {
        copy_stream(from, to);
        return RelayPath::buffered;
    }
    SpliceProgress progress;
    {
        SigpipeHeld const held;
        if (splice_through(from, to, pipe, progress) == Spliced::ended) return RelayPath::spliced;
    }
    // The pipe's bytes first, so the order holds.
    if (send_pipe_contents(pipe, progress.in_pipe, to)) copy_stream(from, to);
    // Handed over before the first byte: nothing differs from a relay that never tried.
    return progress.taken == 0 ? RelayPath::buffered : RelayPath::fell_back;
}

}  // namespace corbelwick::local_host::proxy
