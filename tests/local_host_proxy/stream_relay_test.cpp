// One direction of the relay between two real loopback connections: whichever way the
// kernel lets the bytes move, all of them arrive in order before the end of stream, a
// destination that fails ends the relay, and no SIGPIPE escapes it.

#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <string>
#include <thread>

#include "local_host/proxy/stream_relay.hpp"
#include "loopback.hpp"
#include "splice_refusal.hpp"
#include "support/wait.hpp"

namespace {

using namespace proxy_test;
using corbelwick::test_support::wait_until;

enum class Refusal { none, append_mode_destination, splice_filtered };

struct RelayCase {
    std::string_view name;
    Refusal refusal;
    RelayPath path;
};

constexpr RelayCase kRelayCases[] = {
    {"the kernel splices", Refusal::none, RelayPath::spliced},
    // Refused once the first bytes already sit in the pipe.
    {"destination in append mode (EINVAL)", Refusal::append_mode_destination, RelayPath::fell_back},
    // Refused from the first call.
    {"splice filtered out (ENOSYS)", Refusal::splice_filtered, RelayPath::buffered},
};

// A relay from `source` to `destination` on a thread of its own, under `refusal`; the
// destination is half-closed when the relay returns, as the proxy does.
std::thread start_relay(int source, int destination, Refusal refusal, std::atomic<RelayPath>& path,
                        std::atomic<bool>& done) {
    if (refusal == Refusal::append_mode_destination) open_for_appending(destination);
    return std::thread([=, &path, &done] {
        if (refusal == Refusal::splice_filtered && !refuse_splice_on_this_thread()) {
            ADD_FAILURE() << "cannot install the seccomp filter";
            return;
        }
        path = relay_stream(source, destination);
        ::shutdown(destination, SHUT_WR);
        done = true;
    });
}

TEST(StreamRelay, SourceThatHalfClosesMidTransferHasEveryByteDeliveredBeforeTheEnd) {
    for (auto const& c : kRelayCases) {
        SCOPED_TRACE(c.name);
        auto [source_peer, source] = tcp_pair();
        auto [destination, destination_peer] = tcp_pair();
        std::string const payload = random_bytes(1 << 20, 11);

        std::atomic<bool> half_closed{false};
        std::thread sender([&, fd = source_peer.get()] {
            send_text(fd, payload);
            ::shutdown(fd, SHUT_WR);
            half_closed = true;
        });
        std::atomic<RelayPath> path{RelayPath::buffered};
        std::atomic<bool> done{false};
        std::thread relay = start_relay(source.get(), destination.get(), c.refusal, path, done);

        // Read nothing until the source has ended its stream, so the end comes while
        // the bytes still sit in socket buffers and the pipe (unless more than all of
        // those hold was sent: then the wait merely runs out and the test goes on).
        wait_until([&] { return half_closed.load(); }, std::chrono::seconds(2));
        std::string const received = read_all(destination_peer.get());
        sender.join();
        relay.join();

        EXPECT_TRUE(done.load());
        EXPECT_EQ(received.size(), payload.size());
        EXPECT_TRUE(received == payload);
        EXPECT_EQ(path.load(), c.path);
    }
}

// Urgent (out-of-band) data is no part of the stream that recv reads, and the stream
// goes on after it: the relay passes over it as a plain copy does, not taking the
// mark for the end.
TEST(StreamRelay, UrgentByteMidStreamIsPassedOverAsRecvPassesOverIt) {
    for (auto const& c : kRelayCases) {
        SCOPED_TRACE(c.name);
        auto [source_peer, source] = tcp_pair();
        auto [destination, destination_peer] = tcp_pair();
        send_text(source_peer.get(), "before");
        ::send(source_peer.get(), "!", 1, MSG_OOB);
        send_text(source_peer.get(), "after");
        ::shutdown(source_peer.get(), SHUT_WR);

        std::atomic<RelayPath> path{RelayPath::buffered};
        std::atomic<bool> done{false};
        std::thread relay = start_relay(source.get(), destination.get(), c.refusal, path, done);
        EXPECT_EQ(read_all(destination_peer.get()), "beforeafter");
        relay.join();
        EXPECT_NE(path.load(), RelayPath::spliced);
    }
}

// What the kernel holds of `fd`'s stream: `request` SIOCINQ for bytes received and not
// yet read, SIOCOUTQNSD for bytes queued and not yet sent.
int queued_bytes(int fd, unsigned long request) {
    int count = 0;
    return ::ioctl(fd, request, &count) == 0 ? count : -1;
}

// A destination that stops reading stalls the relay with little waiting in its send
// queue (the kernel alone lets megabytes wait there), and once it reads again every
// byte arrives.
TEST(StreamRelay, StalledDestinationHoldsLittleUnsentAndEveryByteArrivesAfterwards) {
    for (auto const& c : kRelayCases) {
        SCOPED_TRACE(c.name);
        auto [source_peer, source] = tcp_pair();
        auto [destination, destination_peer] = tcp_pair();
        // More than the pipe, the reader's window and a full send queue together.
        std::string const payload = random_bytes(8 << 20, 5);
        std::thread sender([&, fd = source_peer.get()] {
            send_text(fd, payload);
            ::shutdown(fd, SHUT_WR);
        });
        std::atomic<RelayPath> path{RelayPath::buffered};
        std::atomic<bool> done{false};
        std::thread relay = start_relay(source.get(), destination.get(), c.refusal, path, done);

        // Stalled: bytes wait for the relay at its source, and have not moved for a while.
        int last_waiting = -1;
        int still = 0;
        wait_until([&] {
            int const waiting = queued_bytes(source.get(), SIOCINQ);
            still = waiting > 0 && waiting == last_waiting ? still + 1 : 0;
            last_waiting = waiting;
            return still >= 50;
        });
        EXPECT_LE(queued_bytes(destination.get(), SIOCOUTQNSD), 256 << 10);

        std::string const received = read_all(destination_peer.get());
        sender.join();
        relay.join();
        EXPECT_EQ(received.size(), payload.size());
        EXPECT_TRUE(received == payload);
    }
}

TEST(StreamRelay, FailedDestinationEndsTheRelayWhileTheSourceStaysOpenAndSilent) {
    for (auto const& c : kRelayCases) {
        SCOPED_TRACE(c.name);
        auto [source_peer, source] = tcp_pair();
        auto [destination, destination_peer] = tcp_pair();
        timeval const forever{};  // no read time-out may end the relay instead
        ::setsockopt(source.get(), SOL_SOCKET, SO_RCVTIMEO, &forever, sizeof forever);
        std::atomic<RelayPath> path{RelayPath::buffered};
        std::atomic<bool> done{false};
        std::thread relay = start_relay(source.get(), destination.get(), c.refusal, path, done);

        send_text(source_peer.get(), "first");
        EXPECT_EQ(read_exact(destination_peer.get(), 5), "first");
        // The destination's peer resets the connection; the next bytes cannot go.
        linger const abort{1, 0};
        ::setsockopt(destination_peer.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        destination_peer.reset();
        send_text(source_peer.get(), "second");

        // The source neither sends nor closes: only the failed send may end the relay.
        EXPECT_TRUE(wait_until([&] { return done.load(); }));
        source_peer.reset();  // ends a relay that was wrongly still reading
        relay.join();
    }
}

// What stopping a proxy, or the other direction's end, does to a connection in use.
TEST(StreamRelay, DestinationShutDownUnderItsFeetRaisesNoSigpipe) {
    for (auto const& c : kRelayCases) {
        SCOPED_TRACE(c.name);
        auto [source_peer, source] = tcp_pair();
        auto [destination, destination_peer] = tcp_pair();
        std::atomic<RelayPath> path{RelayPath::buffered};
        std::atomic<bool> done{false};
        std::thread relay = start_relay(source.get(), destination.get(), c.refusal, path, done);

        // The destination's peer reads nothing: the relay's send blocks while the
        // source keeps sending until it cannot.
        std::thread flood([fd = source_peer.get()] {
            std::string const chunk(64 << 10, 'x');
            while (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::shutdown(destination.get(), SHUT_RDWR);

        EXPECT_TRUE(wait_until([&] { return done.load(); }));
        ::shutdown(source_peer.get(), SHUT_RDWR);  // ends the flood
        flood.join();
        relay.join();
    }
    // Had a SIGPIPE escaped, its default action would have ended this process.
}

TEST(StreamRelay, CallingThreadKeepsItsSignalMask) {
    auto [source_peer, source] = tcp_pair();
    auto [destination, destination_peer] = tcp_pair();
    ::shutdown(destination.get(), SHUT_WR);  // every splice into it fails with EPIPE
    send_text(source_peer.get(), "lost");
    ::shutdown(source_peer.get(), SHUT_WR);

    relay_stream(source.get(), destination.get());

    sigset_t blocked, pending;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
    ::sigpending(&pending);
    EXPECT_FALSE(sigismember(&blocked, SIGPIPE));
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

}  // namespace
