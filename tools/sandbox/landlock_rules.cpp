#include "landlock_rules.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "allow_list.hpp"

namespace corbelwick::sandbox {
namespace {

// Debian 12's kernel headers stop at Landlock ABI 2; the rest is defined here.
#ifndef SYS_landlock_create_ruleset
#define SYS_landlock_create_ruleset 444
#define SYS_landlock_add_rule 445
#define SYS_landlock_restrict_self 446
#endif

constexpr std::uint32_t kCreateRulesetVersion = 1U << 0;
constexpr int kRulePathBeneath = 1;
constexpr int kRuleNetPort = 2;

constexpr std::uint64_t kExecute = 1ULL << 0;
constexpr std::uint64_t kWriteFile = 1ULL << 1;
constexpr std::uint64_t kReadFile = 1ULL << 2;
constexpr std::uint64_t kReadDir = 1ULL << 3;
constexpr std::uint64_t kTruncate = 1ULL << 14;
constexpr std::uint64_t kIoctlDev = 1ULL << 15;
constexpr std::uint64_t kFileRights = kExecute | kWriteFile | kReadFile | kTruncate | kIoctlDev;

// The filesystem rights each ABI knows: thirteen from ABI 1, then REFER (2), TRUNCATE
// (3) and IOCTL_DEV (5), each the next bit.
std::uint64_t filesystem_rights(int abi) {
    if (abi >= 5) return (1ULL << 16) - 1;
    if (abi >= 3) return (1ULL << 15) - 1;
    if (abi >= 2) return (1ULL << 14) - 1;
    return (1ULL << 13) - 1;
}

constexpr std::uint64_t kBindTcp = 1ULL << 0;
constexpr std::uint64_t kConnectTcp = 1ULL << 1;

constexpr std::uint64_t kScopeAbstractUnixSocket = 1ULL << 0;
constexpr std::uint64_t kScopeSignal = 1ULL << 1;

struct RulesetAttr {
    std::uint64_t handled_access_fs;
    std::uint64_t handled_access_net;  // ABI 4
    std::uint64_t scoped;              // ABI 6
};

// An older kernel knows a shorter attribute and refuses a longer one with anything set
// past its end; it is given only the fields it knows.
std::size_t ruleset_attr_size(int abi) {
    if (abi >= 6) return sizeof(RulesetAttr);
    if (abi >= 4) return offsetof(RulesetAttr, scoped);
    return offsetof(RulesetAttr, handled_access_net);
}

struct __attribute__((packed)) PathBeneathAttr {
    std::uint64_t allowed_access;
    std::int32_t parent_fd;
};

struct NetPortAttr {
    std::uint64_t allowed_access;
    std::uint64_t port;
};

constexpr std::uint64_t kReadExecute = kReadFile | kReadDir | kExecute;

std::uint64_t rights_of(Access access) {
    switch (access) {
        case Access::read_execute:
            return kReadExecute;
        case Access::read:
            return kReadFile;
        case Access::read_list:
            return kReadFile | kReadDir;
        case Access::read_write:
            return kReadFile | kWriteFile | kTruncate | kIoctlDev;
    }
    return 0;
}

class Ruleset {
public:
    Ruleset(int fd, std::uint64_t known) : fd_(fd), known_(known) {}
    Ruleset(Ruleset const&) = delete;
    Ruleset& operator=(Ruleset const&) = delete;
    ~Ruleset() { ::close(fd_); }

    // `path` must not be a link: the rule belongs to what the path names now.
    Result<void> allow_path(char const* path, std::uint64_t rights, bool required, bool follow_links) {
        int flags = O_PATH | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW);
        int fd = ::open(path, flags);
        if (fd < 0) {
            if (!required && (errno == ENOENT || errno == ELOOP || errno == ENOTDIR)) return {};
            return failure(std::string("opening ") + path);
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            ::close(fd);
            return failure(std::string("reading ") + path);
        }
        if (S_ISLNK(st.st_mode)) {  // a link into /usr (already covered) or elsewhere
            ::close(fd);
            if (required) return Error(std::string(path) + " is a link");
            return {};
        }
        PathBeneathAttr attr{(S_ISDIR(st.st_mode) ? rights : (rights & kFileRights)) & known_, fd};
        long rc = ::syscall(SYS_landlock_add_rule, fd_, kRulePathBeneath, &attr, 0U);
        int saved = errno;
        ::close(fd);
        errno = saved;
        if (rc != 0) return failure(std::string("adding the rule for ") + path);
        return {};
    }

    Result<void> allow_connect(std::uint16_t port) {
        NetPortAttr attr{kConnectTcp, port};
        if (::syscall(SYS_landlock_add_rule, fd_, kRuleNetPort, &attr, 0U) != 0)
            return failure("adding the proxy port rule");
        return {};
    }

    int fd() const { return fd_; }

private:
    int fd_;
    std::uint64_t known_;  // the filesystem rights the ruleset handles
};

}  // namespace

int landlock_abi() {
    long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, kCreateRulesetVersion);
    return abi < 0 ? 0 : static_cast<int>(abi);
}

Result<void> apply_landlock(SandboxPolicy const& policy, bool in_view, int abi) {
    if (abi < 1) return {};
    std::uint64_t const known = filesystem_rights(abi);
    RulesetAttr attr{known, 0, 0};
    if (abi >= 4) attr.handled_access_net = kBindTcp | kConnectTcp;
    if (abi >= 6) attr.scoped = kScopeAbstractUnixSocket | kScopeSignal;
    long fd = ::syscall(SYS_landlock_create_ruleset, &attr, ruleset_attr_size(abi), 0U);
    if (fd < 0) return failure("creating the Landlock ruleset");
    Ruleset rules(static_cast<int>(fd), known);

    auto allow = [&rules](AllowedPath const& p) {
        return rules.allow_path(p.path, rights_of(p.access), p.required, p.follow_links);
    };
    for (auto const& p : kSystemPaths) TRY(allow(p));
    // The view holds nothing but what the list allows, so its directories may be listed
    // (`ls /`, `find /`); outside a view that would list the whole machine.
    if (in_view) TRY(rules.allow_path("/", kReadDir, true, /*follow_links=*/false));
    if (policy.tls_files)
        for (auto const& p : kTlsPaths) TRY(allow(p));
    // The root is canonical; refusing links keeps a swapped last component from
    // widening the rule.
    TRY(rules.allow_path(policy.root.c_str(), known, true, /*follow_links=*/false));
    // No rule for binding: every bind is refused, and the only connect is to the proxy.
    if (abi >= 4 && policy.proxy_port) TRY(rules.allow_connect(*policy.proxy_port));

    if (::syscall(SYS_landlock_restrict_self, rules.fd(), 0U) != 0) return failure("enforcing the Landlock ruleset");
    return {};
}

}  // namespace corbelwick::sandbox
