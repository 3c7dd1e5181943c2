#include "platform/instance/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corbelwick::platform {

namespace {

constexpr char kSocketName[] = "instance.sock";
constexpr char kLockName[] = "instance.lock";
constexpr std::size_t kHeaderBytes = 8;
constexpr char kAccepted = 'A';

Error os_error(std::string const& what, int code = errno) {
    return Error(what + ": " + Error::from_os(code).message);
}

// Creates the directory if needed and proves it private: a real directory (not a link),
// owned by this user, with no rights for anyone else.
Result<UniqueFd> open_private_directory(std::filesystem::path const& directory) {
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        return os_error("cannot create the instance directory " + directory.string());
    UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return os_error("cannot open the instance directory " + directory.string());
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return os_error("cannot inspect the instance directory");
    if (status.st_uid != ::geteuid() || (status.st_mode & 077) != 0)
        return Error("the instance directory " + directory.string() + " is not private to this user");
    return fd;
}

Result<sockaddr_un> socket_address(std::filesystem::path const& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    auto text = path.string();
    if (text.size() >= sizeof address.sun_path) return Error("the instance socket path is too long: " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

bool peer_is_this_user(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    return credentials.uid == ::geteuid();
}

void set_timeouts(int fd, std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

Result<void> send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error("cannot send the hand-over");
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Reads exactly `size` bytes; fails on a timeout or an early end.
Result<std::string> receive_exactly(int fd, std::size_t size) {
    std::string bytes(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::recv(fd, bytes.data() + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error("cannot read the hand-over");
        }
        if (n == 0) return Error("the hand-over ended early");
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

Result<Handover> receive_handover(int fd, std::size_t max_bytes) {
    auto header = TRY(receive_exactly(fd, kHeaderBytes));
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i)
        length |= static_cast<std::uint32_t>(static_cast<unsigned char>(header[4 + i])) << (8 * i);
    if (length > max_bytes) return Error("the hand-over is too large");
    auto body = TRY(receive_exactly(fd, length));
    return decode_handover(header + body);
}

// Hands `mine` over on a connected socket and waits for the running instance to take it.
Result<void> hand_over(int fd, Handover const& mine, std::chrono::milliseconds io_timeout) {
    if (!peer_is_this_user(fd)) return Error("the running instance belongs to another user");
    set_timeouts(fd, io_timeout);
    TRY(send_all(fd, encode_handover(mine)));
    auto reply = TRY(receive_exactly(fd, 1));
    if (reply[0] != kAccepted) return Error("the running instance refused the hand-over");
    return {};
}

Result<UniqueFd> start_listening(sockaddr_un const& address, int dirfd) {
    // Only the lock holder gets here, so whatever socket file is left belongs to an
    // instance that is gone.
    if (::unlinkat(dirfd, kSocketName, 0) != 0 && errno != ENOENT)
        return os_error("cannot remove the old instance socket");
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener) return os_error("cannot create the instance socket");
    if (::bind(listener.get(), reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0)
        return os_error("cannot bind the instance socket");
    if (::listen(listener.get(), 16) != 0) return os_error("cannot listen on the instance socket");
    return listener;
}

}  // namespace

std::filesystem::path instance_directory(Environment const& environment, std::string_view identifier) {
    auto runtime = environment ? environment("XDG_RUNTIME_DIR") : std::nullopt;
    if (runtime && !runtime->empty() && runtime->front() == '/') return std::filesystem::path(*runtime) / identifier;
    return std::filesystem::path("/tmp") / (std::string(identifier) + "-" + std::to_string(::geteuid()));
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(std::filesystem::path const& directory,
                                                              Handover const& mine, SingleInstanceOptions options) {
    auto dirfd = TRY(open_private_directory(directory));
    auto socket_path = directory / kSocketName;
    auto address = TRY(socket_address(socket_path));
    UniqueFd lock(::openat(dirfd.get(), kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock) return os_error("cannot open the instance lock");

    auto deadline = std::chrono::steady_clock::now() + options.connect_timeout;
    for (;;) {
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
            auto listener = TRY(start_listening(address, dirfd.get()));
            return std::unique_ptr<SingleInstance>(
                new SingleInstance(socket_path, std::move(lock), std::move(listener), options));
        }
        if (errno != EWOULDBLOCK && errno != EINTR) return os_error("cannot take the instance lock");

        // Another process holds the lock: hand over once its socket answers (it may
        // still be starting).
        UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!client) return os_error("cannot create a socket");
        if (::connect(client.get(), reinterpret_cast<sockaddr const*>(&address), sizeof address) == 0) {
            TRY(hand_over(client.get(), mine, options.io_timeout));
            return std::unique_ptr<SingleInstance>();
        }
        if (errno != ENOENT && errno != ECONNREFUSED && errno != EAGAIN && errno != EINTR)
            return os_error("cannot reach the running instance");
        if (std::chrono::steady_clock::now() > deadline) return Error("the running instance does not answer");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

SingleInstance::SingleInstance(std::filesystem::path socket_path, UniqueFd lock, UniqueFd listener,
                               SingleInstanceOptions options)
    : socket_path_(std::move(socket_path)),
      options_(options),
      lock_(std::move(lock)),
      listener_(std::move(listener)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

SingleInstance::~SingleInstance() { release(); }

void SingleInstance::listen(HandoverHandler handler) {
    std::lock_guard lock(release_mutex_);
    if (listening_ended_ || thread_.joinable()) return;
    thread_ = std::thread([this, handler = std::move(handler)] { serve(handler); });
}

void SingleInstance::stop_listening() {
    std::lock_guard lock(release_mutex_);
    if (listening_ended_) return;
    listening_ended_ = true;
    if (thread_.joinable()) {
        std::uint64_t one = 1;
        (void)!::write(wake_.get(), &one, sizeof one);
        thread_.join();
    }
    // A later launch that finds no socket while the lock is held waits for the lock.
    ::unlink(socket_path_.c_str());
    listener_.reset();
}

void SingleInstance::release() {
    stop_listening();
    std::lock_guard lock(release_mutex_);
    lock_.reset();
}

void SingleInstance::serve(HandoverHandler handler) {
    for (;;) {
        pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        UniqueFd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!peer) continue;
        if (!peer_is_this_user(peer.get())) continue;  // another user's process: closed unheard
        set_timeouts(peer.get(), options_.io_timeout);
        auto handover = receive_handover(peer.get(), options_.max_handover_bytes);
        if (!handover) continue;
        if (!send_all(peer.get(), std::string_view(&kAccepted, 1))) continue;
        handler(std::move(handover).value());
    }
}

}  // namespace corbelwick::platform
