#include "local_host/search/grep_files.hpp"

#include "local_host/host_texts.hpp"
#include "local_host/search/excerpt.hpp"
#include "local_host/search/line_pattern.hpp"
#include "local_host/search/search_limits.hpp"

namespace corbelwick::local_host {

namespace {

using Json = nlohmann::json;

// Read failures that only mean "this file is not for searching".
bool skips_file(HostError const& error) {
    return error.code == codes::FILE_TOO_LARGE || error.code == codes::HARDLINK_NOT_ALLOWED ||
           error.code == codes::FILE_CHANGED;
}

}  // namespace

HostResult<Json> search_files(GrepSource& source, GrepRequest const& request, std::atomic<bool> const& stop,
                              Clock const& clock) {
    using namespace search_limits;
    if (request.paths.size() > kMaxPaths || request.pattern.size() > kMaxPatternBytes)
        return HostError(codes::SEARCH_LIMIT, texts::kSearchLimit);
    TRY(source.confirm_workspace());
    auto pattern = TRY(LinePattern::compile(request.pattern, request.literal, request.ignore_case));

    TextBuffer buffer;  // kept from file to file
    auto const started = clock.monotonic_now();
    Json matches = Json::array();
    Json skipped = Json::array();
    std::size_t visited = 0;
    bool truncated = false;
    bool match_limit_reached = false;

    for (std::string const& path : request.paths) {
        if (stop.load())
            return HostError(codes::CALL_CANCELLED, texts::kSearchCancelled);
        if (clock.monotonic_now() - started >= kTimeLimit) {
            truncated = true;
            break;
        }
        ++visited;
        auto file = source.open(path, kMaxFileBytes);
        if (!file) {
            if (!skips_file(file.error()))
                return std::move(file).error();
            skipped.push_back(path);
            continue;
        }
        ArrivingText text(**file, buffer);
        // The text check runs along with the matching, so this file's matches are kept
        // apart until the whole file has passed it.
        Json file_matches = Json::array();
        bool file_fills_limit = false;
        auto searched = pattern.search_text(text, stop, [&](LineMatch const& match) {
            file_matches.push_back(Json{
                {"line", match.number},
                {"path", path},
                {"text", excerpt_of(match.line, match.offset, kExcerptLead, kExcerptChars)},
            });
            if (matches.size() + file_matches.size() == kMaxMatches) {
                file_fills_limit = true;
                return false;
            }
            return !request.first_per_file;
        });
        // The file is matched as it is read: one that could not be read whole, or that
        // changed while it was, loses the matches it gave and is judged by the failure.
        auto read = text.failure() ? HostResult<void>(*text.failure()) : (*file)->finish();
        if (!read) {
            if (!skips_file(read.error()))
                return std::move(read).error();
            skipped.push_back(path);
            continue;
        }
        if (!searched.searchable) {
            skipped.push_back(path);
            continue;
        }
        for (auto& match : file_matches)
            matches.push_back(std::move(match));
        MatchRun const run = searched.run;
        if (file_fills_limit) {
            // Certainly complete only when no path is left and this file could hold no
            // further match (one match per file was asked for).
            truncated = visited < request.paths.size() || !request.first_per_file;
            match_limit_reached = true;
        }
        if (match_limit_reached)
            break;
        if (run == MatchRun::stopped) {
            // Stopped inside a file: the next file is not started; a file that was the
            // last one leaves a result that may lack its later lines.
            if (visited < request.paths.size())
                return HostError(codes::CALL_CANCELLED, texts::kSearchCancelled);
            truncated = true;
            break;
        }
    }

    TRY(source.confirm_workspace());
    return Json{{"matches", std::move(matches)},
                {"skipped", std::move(skipped)},
                {"truncated", truncated},
                {"visited", visited}};
}

}  // namespace corbelwick::local_host
