#pragma once
// A folder whose one file can be opened but never read: every read waits for a server
// that never answers, as on a network mount whose server has gone silent. No stop flag
// or time limit of the reader reaches such a read; only the end of the reading process
// (or of this mount) does.
//
// Made with the kernel's FUSE device directly (this object is the file system's server,
// on a thread of its own), so it needs /dev/fuse and the right to mount (root). Lookups,
// attributes and opens are answered; a read is answered only when a signal interrupts
// its reader, with EINTR (a reader that retries then waits again), so the reading
// process can still end, as one reading a killable network mount can.
//
//   StalledMount mount(folder / "stalled");       // mounts on a new empty folder
//   if (!mount.mounted()) GTEST_SKIP() << mount.why_not();
//   ... the program reads folder/stalled/<StalledMount::kFile> ...
//   wait_until([&] { return mount.reads_waiting() > 0; });
//
// Thread rules: the members may be called from any thread. The test itself must not read
// the file: it would wait with the rest.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

namespace corbelwick::test_support {

class StalledMount {
public:
    static constexpr char kFile[] = "stalled.txt";
    static constexpr unsigned kFileSize = 64;

    // Creates `mountpoint` (which must not exist yet) and mounts the file system on it.
    explicit StalledMount(std::filesystem::path mountpoint);
    // Ends the file system (every waiting read fails at once) and removes the mount point.
    ~StalledMount();
    StalledMount(StalledMount const&) = delete;
    StalledMount& operator=(StalledMount const&) = delete;

    bool mounted() const { return mounted_; }
    // Why the mount failed.
    std::string const& why_not() const { return why_not_; }
    // How many reads wait for an answer now.
    int reads_waiting() const { return reads_.load(); }

private:
    void serve();

    std::filesystem::path const mountpoint_;
    int device_ = -1;
    int wake_ = -1;
    bool mounted_ = false;
    std::string why_not_;
    std::set<std::uint64_t> waiting_;  // the server thread's own
    std::atomic<int> reads_{0};
    std::thread server_;
};

}  // namespace corbelwick::test_support
