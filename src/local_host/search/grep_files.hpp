#pragma once
// The file search behind "file.grep": an explicit list of workspace files searched for
// a pattern, bounded in files, pattern size, compiled size, file size, matches and time.
//
// The search reads one file at a time through a GrepSource (the local host reads
// beneath the workspace root and checks the workspace), piece by piece into a buffer
// kept for the whole search that holds no more than one file. It runs on the
// calling thread and takes no lock of its own.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/clock.hpp"
#include "local_host/host_error.hpp"
#include "local_host/search/arriving_text.hpp"

namespace corbelwick::local_host {

// One file of the workspace, opened for reading.
class GrepFile : public FileReader {
public:
    // After the last read: "FILE_CHANGED" when the file changed while it was read.
    virtual HostResult<void> finish() = 0;
};

// What the search needs from the workspace it searches.
class GrepSource {
public:
    virtual ~GrepSource() = default;
    // Succeeds while the workspace is still the one the search was asked for.
    virtual HostResult<void> confirm_workspace() = 0;
    // The file `path` (as the request gave it) beneath the workspace, to be read up to
    // `limit` bytes. "FILE_TOO_LARGE", "HARDLINK_NOT_ALLOWED" and "FILE_CHANGED" from
    // here, a read or finish() skip the file; every other error ends the search.
    virtual HostResult<std::unique_ptr<GrepFile>> open(std::string_view path, std::size_t limit) = 0;
};

struct GrepRequest {
    std::vector<std::string> paths;  // workspace-relative, as the payload gave them
    std::string pattern;
    bool ignore_case = false;
    bool first_per_file = false;
    bool literal = false;
};

// {"matches": [{"line", "path", "text"}...], "skipped": [...], "truncated", "visited"}.
// "SEARCH_LIMIT" for too many paths or too long a pattern, "INVALID_PATTERN" with the
// engine's message, "CALL_CANCELLED" when `stop` is raised before a file is started,
// or the source's error. `clock` is read between files; `stop` between files and
// between the lines a file's matching visits, so that a file whose matching is slow
// does not hold the search long after it was cancelled (a cancellation inside the last
// file gives the result so far, "truncated").
HostResult<nlohmann::json> search_files(GrepSource& source, GrepRequest const& request,
                                        std::atomic<bool> const& stop, Clock const& clock);

}  // namespace corbelwick::local_host
