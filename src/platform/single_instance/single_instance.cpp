#include "platform/single_instance/single_instance.hpp"

#include "common/json.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace corbelwick::platform {

namespace {

constexpr std::size_t kMaxHandover = 256 * 1024;
constexpr int kIoTimeoutMs = 5000;
// A first instance may hold the lock a moment before it listens.
constexpr auto kConnectPatience = std::chrono::seconds(10);
constexpr char kAck = '1';

Error os_error(std::string const& what) {
    auto error = Error::from_os(errno);
    error.message = what + ": " + error.message;
    return error;
}

Result<void> check_private_dir(std::filesystem::path const& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return os_error("cannot create " + dir.string());
    struct stat status {};
    if (::lstat(dir.c_str(), &status) != 0) return os_error(dir.string());
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::getuid() || (status.st_mode & 077) != 0)
        return Error(dir.string() + " is not a private directory of this user");
    return {};
}

bool same_user(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

sockaddr_un socket_address(std::filesystem::path const& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

bool wait_for(int fd, short events) {
    pollfd entry{fd, events, 0};
    return ::poll(&entry, 1, kIoTimeoutMs) == 1 && (entry.revents & events);
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        if (!wait_for(fd, POLLOUT)) return false;
        auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(std::size_t(sent));
    }
    return true;
}

// Everything until the peer shuts down its side, bounded in size and time.
std::optional<std::string> read_all(int fd) {
    std::string text;
    char buffer[4096];
    while (true) {
        if (!wait_for(fd, POLLIN)) return std::nullopt;
        auto got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return text;
        text.append(buffer, std::size_t(got));
        if (text.size() > kMaxHandover) return std::nullopt;
    }
}

Result<SingleInstance::HandedOver> hand_over(std::filesystem::path const& socket_path, Handover const& self) {
    nlohmann::json message{{"arguments", self.arguments}, {"cwd", self.working_directory}};
    auto text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto deadline = std::chrono::steady_clock::now() + kConnectPatience;
    while (true) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return os_error("socket");
        auto address = socket_address(socket_path);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            bool done = same_user(fd) && write_all(fd, text) && ::shutdown(fd, SHUT_WR) == 0;
            char ack = 0;
            done = done && wait_for(fd, POLLIN) && ::recv(fd, &ack, 1, 0) == 1 && ack == kAck;
            ::close(fd);
            if (done) return SingleInstance::HandedOver{};
            return Error("the running instance did not take the hand-over");
        }
        ::close(fd);
        if (std::chrono::steady_clock::now() > deadline) return Error("the running instance does not answer");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

std::filesystem::path single_instance_dir(std::optional<std::string> const& runtime_dir,
                                          std::string const& identifier) {
    if (runtime_dir && !runtime_dir->empty() && runtime_dir->front() == '/')
        return std::filesystem::path(*runtime_dir) / identifier;
    return std::filesystem::path("/tmp") / (identifier + "-" + std::to_string(::getuid()));
}

Result<std::variant<std::unique_ptr<SingleInstance>, SingleInstance::HandedOver>> SingleInstance::acquire(
    std::filesystem::path const& dir, Handover self, SecondLaunchHandler handler) {
    TRY(check_private_dir(dir));
    auto lock_path = dir / "instance.lock";
    auto socket_path = dir / "instance.sock";
    if (socket_path.native().size() >= sizeof(sockaddr_un{}.sun_path)) return Error("socket path too long");

    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return os_error(lock_path.string());
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock_fd);
        if (errno != EWOULDBLOCK) return os_error(lock_path.string());
        auto handed = TRY(hand_over(socket_path, self));
        return std::variant<std::unique_ptr<SingleInstance>, HandedOver>(handed);
    }

    // First instance: a socket left by one that died is stale (we hold the lock).
    ::unlink(socket_path.c_str());
    int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto address = socket_address(socket_path);
    if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd, 8) != 0) {
        auto error = os_error(socket_path.string());
        if (listen_fd >= 0) ::close(listen_fd);
        ::close(lock_fd);
        return error;
    }
    int wake_fd = ::eventfd(0, EFD_CLOEXEC);
    return std::variant<std::unique_ptr<SingleInstance>, HandedOver>(std::unique_ptr<SingleInstance>(
        new SingleInstance(lock_fd, listen_fd, wake_fd, socket_path, std::move(handler))));
}

SingleInstance::SingleInstance(int lock_fd, int listen_fd, int wake_fd, std::filesystem::path socket_path,
                               SecondLaunchHandler handler)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), wake_fd_(wake_fd), socket_path_(std::move(socket_path)),
      handler_(std::move(handler)) {
    thread_ = std::thread([this] { serve(); });
}

SingleInstance::~SingleInstance() { release(); }

void SingleInstance::release() {
    if (!thread_.joinable()) return;
    std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    thread_.join();
    ::unlink(socket_path_.c_str());
    ::close(listen_fd_);
    ::close(wake_fd_);
    ::close(lock_fd_);
}

void SingleInstance::serve() {
    while (true) {
        pollfd entries[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (entries[1].revents) return;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Another user's process may reach the socket only if the directory's mode was
        // changed behind our back; it is refused all the same.
        if (!same_user(fd)) {
            ::close(fd);
            continue;
        }
        auto text = read_all(fd);
        std::optional<Handover> handover;
        if (text) {
            auto json = parse_json_capped(*text);
            if (json && json->is_object()) {
                Handover h;
                auto const& arguments = (*json)["arguments"];
                auto const& cwd = (*json)["cwd"];
                bool ok = arguments.is_array() && cwd.is_string();
                for (auto const& argument : arguments) ok = ok && argument.is_string();
                if (ok) {
                    for (auto const& argument : arguments) h.arguments.push_back(argument.get<std::string>());
                    h.working_directory = cwd.get<std::string>();
                    handover = std::move(h);
                }
            }
        }
        if (handover) {
            write_all(fd, std::string_view(&kAck, 1));
            ::close(fd);
            if (handler_) handler_(std::move(*handover));
        } else {
            ::close(fd);
        }
    }
}

}  // namespace corbelwick::platform
