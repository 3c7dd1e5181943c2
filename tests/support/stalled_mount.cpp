#include "support/stalled_mount.hpp"

#include <linux/fuse.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace corbelwick::test_support {

namespace {

constexpr std::uint64_t kRoot = FUSE_ROOT_ID;
constexpr std::uint64_t kFileNode = 2;
// Far beyond any test: what the kernel may keep of a lookup or attributes.
constexpr std::uint64_t kValidSeconds = 3600;

fuse_attr attributes(std::uint64_t node) {
    fuse_attr attr{};
    attr.ino = node;
    attr.uid = ::getuid();
    attr.gid = ::getgid();
    attr.blksize = 4096;
    if (node == kRoot) {
        attr.mode = S_IFDIR | 0755;
        attr.nlink = 2;
    } else {
        attr.mode = S_IFREG | 0644;
        attr.nlink = 1;
        attr.size = StalledMount::kFileSize;
        attr.blocks = 1;
    }
    return attr;
}

// One answer: the header and, on success, `body`.
void reply(int device, std::uint64_t unique, int error, void const* body = nullptr, std::size_t size = 0) {
    fuse_out_header header{};
    header.len = static_cast<std::uint32_t>(sizeof header + (error == 0 ? size : 0));
    header.error = -error;
    header.unique = unique;
    std::vector<char> bytes(reinterpret_cast<char const*>(&header), reinterpret_cast<char const*>(&header) + sizeof header);
    if (error == 0 && size != 0)
        bytes.insert(bytes.end(), static_cast<char const*>(body), static_cast<char const*>(body) + size);
    (void)!::write(device, bytes.data(), bytes.size());
}

template <class Body>
void reply_with(int device, std::uint64_t unique, Body const& body) {
    reply(device, unique, 0, &body, sizeof body);
}

}  // namespace

StalledMount::StalledMount(std::filesystem::path mountpoint) : mountpoint_(std::move(mountpoint)) {
    std::error_code error;
    if (!std::filesystem::create_directory(mountpoint_, error)) {
        why_not_ = "cannot create the mount point: " + error.message();
        return;
    }
    device_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (device_ < 0) {
        why_not_ = std::string("needs /dev/fuse: ") + std::strerror(errno);
        return;
    }
    std::string options = "fd=" + std::to_string(device_) + ",rootmode=40000,user_id=" + std::to_string(::getuid()) +
                          ",group_id=" + std::to_string(::getgid());
    if (::mount("corbelwick-stalled", mountpoint_.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        why_not_ = std::string("cannot mount a FUSE file system (needs root): ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    server_ = std::thread([this] { serve(); });
}

StalledMount::~StalledMount() {
    if (server_.joinable()) {
        std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
        server_.join();
    }
    // Closing the device ends the file system: a read still waiting fails at once.
    if (device_ >= 0) ::close(device_);
    if (wake_ >= 0) ::close(wake_);
    if (mounted_) ::umount2(mountpoint_.c_str(), MNT_DETACH);
    std::error_code ignored;
    std::filesystem::remove(mountpoint_, ignored);
}

void StalledMount::serve() {
    // The kernel wants room for a whole write request, whatever the mount allows.
    std::vector<char> buffer(FUSE_MIN_READ_BUFFER + 128 * 1024);
    for (;;) {
        pollfd fds[2] = {{device_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        ssize_t got = ::read(device_, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == ENOENT) continue;
            return;  // the file system has ended (ENODEV)
        }
        if (static_cast<std::size_t>(got) < sizeof(fuse_in_header)) continue;
        fuse_in_header in{};
        std::memcpy(&in, buffer.data(), sizeof in);
        char const* argument = buffer.data() + sizeof in;
        switch (in.opcode) {
        case FUSE_INIT: {
            fuse_init_in init{};
            std::memcpy(&init, argument, std::min(sizeof init, static_cast<std::size_t>(got) - sizeof in));
            fuse_init_out out{};
            out.major = FUSE_KERNEL_VERSION;
            out.minor = std::min<std::uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
            out.max_readahead = init.max_readahead;
            out.max_background = 16;
            out.congestion_threshold = 12;
            out.max_write = 4096;
            out.time_gran = 1;
            reply_with(device_, in.unique, out);
            break;
        }
        case FUSE_LOOKUP: {
            if (in.nodeid != kRoot || std::strcmp(argument, kFile) != 0) {
                reply(device_, in.unique, ENOENT);
                break;
            }
            fuse_entry_out out{};
            out.nodeid = kFileNode;
            out.generation = 1;
            out.entry_valid = out.attr_valid = kValidSeconds;
            out.attr = attributes(kFileNode);
            reply_with(device_, in.unique, out);
            break;
        }
        case FUSE_GETATTR: {
            fuse_attr_out out{};
            out.attr_valid = kValidSeconds;
            out.attr = attributes(in.nodeid);
            reply_with(device_, in.unique, out);
            break;
        }
        case FUSE_OPEN:
        case FUSE_OPENDIR: {
            fuse_open_out out{};
            out.fh = 1;
            // Every read reaches the server: none is answered from the page cache.
            if (in.opcode == FUSE_OPEN) out.open_flags = FOPEN_DIRECT_IO;
            reply_with(device_, in.unique, out);
            break;
        }
        case FUSE_READDIR:  // an empty listing
        case FUSE_RELEASE:
        case FUSE_RELEASEDIR:
        case FUSE_FLUSH:
            reply(device_, in.unique, 0);
            break;
        case FUSE_READ:
            waiting_.insert(in.unique);  // answered only when its reader is interrupted
            reads_ = static_cast<int>(waiting_.size());
            break;
        case FUSE_INTERRUPT: {
            // A signal hit the reader (at the latest the one that ends its process): the
            // read fails with EINTR, as a killable wait on a network mount does. The
            // kernel would otherwise hold a dying reader until an answer came.
            fuse_interrupt_in interrupt{};
            std::memcpy(&interrupt, argument, std::min(sizeof interrupt, static_cast<std::size_t>(got) - sizeof in));
            if (waiting_.erase(interrupt.unique) != 0) reply(device_, interrupt.unique, EINTR);
            reads_ = static_cast<int>(waiting_.size());
            break;
        }
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
            break;  // these take no answer
        default:
            reply(device_, in.unique, ENOSYS);
        }
    }
}

}  // namespace corbelwick::test_support
