#pragma once
// One direction of a relayed connection: every byte of one socket's stream written to
// another socket, in order, none kept back, on the calling thread.
//
// The bytes go socket -> pipe -> socket with splice(2): the kernel hands the pages of
// the received data to the sending side without copying them through this process.
// Where the kernel refuses a splice (an O_APPEND socket, a kernel or seccomp filter
// without the call), where it stops at urgent (out-of-band) data, or where no pipe can
// be had, the bytes go through a user-space buffer instead, the ones already in the
// pipe first. Every call blocks on the sockets as they are, so their read and write
// time-outs and a shutdown from another thread end a relay as they would end recv and
// send.
//
// What it saves depends on where the threads run. With the client, the relay and the
// upstream on cores of their own, the two copies through this process were what held a
// loopback tunnel to under 0.6 of a direct connection; spliced, it carried 0.8-0.9.
// Where the scheduler keeps the whole chain on one core, as it mostly does on a loaded
// or virtual machine (there a loopback connection split over two cores cost twice the
// CPU a byte), what bounds a tunnel is the relay's own TCP work, which no splice
// removes: taking the segments in and acknowledging them, sending them on and
// delivering them to the next socket. On one core that cost about three quarters of a
// whole direct connection, copies included, and a tunnel carried about 0.7 of one.
//
// One thread per direction, as with a buffer: a second thread that sends from the pipe
// while the first takes into it was measured too; it cost a sixth more CPU per byte,
// and the scheduler ran the pair on one core all the same, so a tunnel gained nothing.

namespace corbelwick::local_host::proxy {

// How the bytes moved.
enum class RelayPath {
    spliced,   // through the pipe, within the kernel, to the end
    buffered,  // through a user-space buffer from the first byte
    fell_back  // spliced at first, then through the buffer
};

// Copies from `from` to `to` until the end of `from`'s stream or the first error of
// either side (a time-out included); the caller decides what ends the connection.
// Leaves little unsent in `to` before waiting for it to drain (set on `to` for good).
// Raises no SIGPIPE, whatever became of `to`.
RelayPath relay_stream(int from, int to);

// The same through the user-space buffer only.
void copy_stream(int from, int to);

}  // namespace corbelwick::local_host::proxy
