#pragma once
// Two real ways to make the kernel refuse splice(2), for the relay's fallback path:
// nothing is faked, the refusals are the kernel's own answers.

namespace proxy_test {

// Sets O_APPEND on a socket. Sending to it works as before, but the kernel refuses
// to splice into a file opened for appending (EINVAL), so a relay finds out only
// after it has already taken bytes into its pipe.
void open_for_appending(int fd);

// Makes every splice(2) of the calling thread, and of the threads it starts from now
// on, fail with ENOSYS, as under a seccomp filter that does not know the call (a
// container's, a sandbox's). Irreversible: call it on a thread made for the purpose.
// False when the filter cannot be installed.
bool refuse_splice_on_this_thread();

}  // namespace proxy_test
