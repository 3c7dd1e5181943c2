#include "common/durable_file.hpp"

#include "common/random.hpp"
#include "common/uuid.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace corbelwick {

namespace {

Error last_os_error() { return Error::from_os(errno); }

// A name for *at() calls: one component, not "." or "..".
bool is_single_component(std::string const& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

Result<void> injected(DurableFaultInjector const& inject, DurableStep step) {
    if (inject)
        if (int code = inject(step); code != 0) return Error::from_os(code);
    return {};
}

}  // namespace

Result<void> full_sync(int fd) {
    while (::fsync(fd) != 0)
        if (errno != EINTR) return last_os_error();
    return {};
}

Result<void> sync_directory(int dirfd) { return full_sync(dirfd); }

Result<void> sync_directory(std::filesystem::path const& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return last_os_error();
    return full_sync(fd.get());
}

Result<UniqueFd> create_exclusive(int dirfd, std::string const& name, mode_t mode) {
    if (name.find('\0') != std::string::npos) return Error::from_os(EINVAL);
    // The create mode is reduced by the umask, so the file starts no wider than `mode`;
    // fchmod then sets it exactly.
    UniqueFd fd(::openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         mode & 07777));
    if (!fd) return last_os_error();
    if (::fchmod(fd.get(), mode & 07777) != 0) {
        Error error = last_os_error();
        ::unlinkat(dirfd, name.c_str(), 0);
        return error;
    }
    return fd;
}

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_os_error();
        }
        if (n == 0) return Error::from_os(EIO);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<void> rename_exclusive(int olddirfd, std::string const& oldname, int newdirfd,
                              std::string const& newname) {
    if (::renameat2(olddirfd, oldname.c_str(), newdirfd, newname.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    if (errno != EINVAL && errno != ENOSYS) return last_os_error();
    return rename_exclusive_by_link(olddirfd, oldname, newdirfd, newname);
}

Result<void> rename_exclusive_by_link(int olddirfd, std::string const& oldname, int newdirfd,
                                      std::string const& newname) {
    // link(2) refuses an existing name just as RENAME_NOREPLACE does; then the old name goes.
    if (::linkat(olddirfd, oldname.c_str(), newdirfd, newname.c_str(), 0) != 0) return last_os_error();
    if (::unlinkat(olddirfd, oldname.c_str(), 0) != 0) return last_os_error();
    return {};
}

Result<void> rename_replace(int olddirfd, std::string const& oldname, int newdirfd,
                            std::string const& newname) {
    if (::renameat(olddirfd, oldname.c_str(), newdirfd, newname.c_str()) != 0) return last_os_error();
    return {};
}

TempName temp_name_random_alnum(std::string prefix, std::size_t count) {
    return [prefix = std::move(prefix), count] { return prefix + random_alphanumerics(count); };
}

TempName temp_name_uuid(std::string prefix) {
    return [prefix = std::move(prefix)] { return prefix + new_uuid_v4(); };
}

Result<void> replace_file_atomically_at(int dirfd, std::string const& name, std::string_view bytes,
                                        ReplaceOptions const& options, DurableFaultInjector const& inject) {
    if (!is_single_component(name) || !options.temp_name) return Error::from_os(EINVAL);

    // 1. A fresh temporary name; an existing one is never reused.
    std::string temp;
    UniqueFd fd;
    for (int attempt = 0;; ++attempt) {
        if (attempt >= options.max_attempts) return Error::from_os(EEXIST);
        temp = options.temp_name();
        if (!is_single_component(temp) || temp == name) return Error::from_os(EINVAL);
        TRY(injected(inject, DurableStep::create));
        auto created = create_exclusive(dirfd, temp, options.mode);
        if (created) {
            fd = std::move(created).value();
            break;
        }
        if (!created.error().is_os_error(EEXIST)) return std::move(created).error();
    }

    // 2-4. Fill, sync and rename; any failure takes the temporary file away again.
    auto commit = [&]() -> Result<void> {
        TRY(injected(inject, DurableStep::write));
        TRY(write_all(fd.get(), bytes));
        TRY(injected(inject, DurableStep::sync_file));
        TRY(full_sync(fd.get()));
        TRY(injected(inject, DurableStep::rename));
        if (options.exclusive) return rename_exclusive(dirfd, temp, dirfd, name);
        return rename_replace(dirfd, temp, dirfd, name);
    };
    if (auto committed = commit(); !committed) {
        ::unlinkat(dirfd, temp.c_str(), 0);
        return committed;
    }
    fd.reset();

    // 5. Make the new name durable.
    TRY(injected(inject, DurableStep::sync_directory));
    return sync_directory(dirfd);
}

Result<void> replace_file_atomically_at(int dirfd, std::string const& name, std::string_view bytes,
                                        ReplaceOptions const& options) {
    return replace_file_atomically_at(dirfd, name, bytes, options, nullptr);
}

Result<void> replace_file_atomically(std::filesystem::path const& target, std::string_view bytes,
                                     ReplaceOptions const& options) {
    std::filesystem::path parent = target.parent_path();
    if (parent.empty()) parent = ".";
    UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return last_os_error();
    return replace_file_atomically_at(dir.get(), target.filename().string(), bytes, options);
}

Result<void> create_directories(std::filesystem::path const& dir, mode_t mode) {
    if (dir.empty()) return Error::from_os(ENOENT);
    std::filesystem::path prefix;
    for (auto const& part : dir) {
        prefix /= part;
        if (part == "/" || part.empty()) continue;
        if (::mkdir(prefix.c_str(), mode) == 0) continue;
        int code = errno;
        struct stat st;
        // Something exists there: fine if it is a directory (or a link to one).
        if (code == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        return Error::from_os(code);
    }
    return {};
}

}  // namespace corbelwick
