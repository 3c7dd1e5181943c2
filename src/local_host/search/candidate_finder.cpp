#include "local_host/search/candidate_finder.hpp"

#include <hs/hs.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "local_host/search/prefilter_expression.hpp"

namespace corbelwick::local_host {

namespace {

// Bytes scanned per stream write: the chunk (one piece of the text as it is read) and
// the bitmap of its reports (16 KiB) stay in the processor's cache, and a search that
// needs only an early line stops soon.
constexpr std::size_t kChunkBytes = ArrivingText::kPieceBytes;
constexpr std::size_t kScreenedBytes = 8;
// Literals of a set are screened for by their last bytes (see set_part).
constexpr std::size_t kSetKeyBytes = 3;
constexpr std::size_t kSetPartMinBytes = 4;

// Characters that mean something to RE2 outside a class.
bool is_syntax(char c) { return std::string_view("\\.+*?()|[]{}^$").find(c) != std::string_view::npos; }

bool is_ascii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Whether folding the case of `text` can reach the Kelvin sign or the long s: it names
// k or s, or holds a class or \w that may take them. (Reporting those characters on
// their own turns a single literal into a set, which scans at half the speed.)
bool may_fold_beyond_ascii(std::string_view text, bool is_expression) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        if (c == 'k' || c == 'K' || c == 's' || c == 'S') return true;
        if (is_expression && (c == '[' || (c == '\\' && i + 1 < text.size() && text[i + 1] == 'w'))) return true;
    }
    return false;
}

// How common a byte is in source text and prose: the most common first. Bytes not
// listed count as rare.
std::size_t commonness(unsigned char c) {
    static constexpr std::string_view kByFrequency =
        " etaonisrlcdhu\n\tmpfgb_y.w(),;=v\"-k0/x*>12:<#{}[]&'3!j4%|5+q6z97@8\\$?~`^";
    std::size_t at = kByFrequency.find(static_cast<char>(c));
    return at == std::string_view::npos ? 0 : kByFrequency.size() - at;
}

unsigned char fold_ascii(char c, bool ignore_case) {
    auto const byte = static_cast<unsigned char>(c);
    return ignore_case && byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

// The part of `word` that Vectorscan is given when it is searched for alone. Its
// literal matcher screens the text for two bytes of the literal (the first two of its
// last eight, as measured on Vectorscan 5.4), so a literal screened on a common pair
// ("e_", "de") stops it every few bytes: it is given the eight bytes from the word's
// rarest pair instead. A line that holds the word holds that part.
std::string_view single_part(std::string_view word, bool ignore_case) {
    std::size_t best = 0;
    std::size_t best_score = std::string_view::npos;
    for (std::size_t i = 0; i + 1 < word.size(); ++i) {
        if (word[i] == '\0') continue;  // Vectorscan takes a literal that starts with NUL for empty
        std::size_t const score =
            commonness(fold_ascii(word[i], ignore_case)) + commonness(fold_ascii(word[i + 1], ignore_case));
        if (score < best_score) {
            best_score = score;
            best = i;
        }
    }
    return word.substr(best, kScreenedBytes);
}

// The part of `word` that Vectorscan is given as one of a set. The matcher for a set
// screens the text for the last bytes of each literal (as measured on Vectorscan 5.4: a
// set of literals that end in pairs common in the text scans at about half the speed),
// so the part ends with the word's rarest three bytes. It reaches back eight bytes at
// most, and is four long at least, so that it seldom occurs by chance.
std::string_view set_part(std::string_view word, bool ignore_case) {
    if (word.size() <= kSetPartMinBytes) return word[0] == '\0' ? single_part(word, ignore_case) : word;
    std::size_t best_start = 0;
    std::size_t best_end = 0;
    std::size_t best_score = std::string_view::npos;
    for (std::size_t end = kSetPartMinBytes; end <= word.size(); ++end) {
        std::size_t const start = end > kScreenedBytes ? end - kScreenedBytes : 0;
        if (word[start] == '\0') continue;
        std::size_t score = 0;
        for (std::size_t i = end - kSetKeyBytes; i < end; ++i) score += commonness(fold_ascii(word[i], ignore_case));
        if (score < best_score) {
            best_score = score;
            best_start = start;
            best_end = end;
        }
    }
    if (best_score == std::string_view::npos) return single_part(word, ignore_case);
    return word.substr(best_start, best_end - best_start);
}

// The words of a pattern made of plain words: the literal itself, or the alternatives
// of an alternation without any other syntax. nullopt for any other pattern, and for
// an empty word (it matches every line: a literal set gains nothing there).
std::optional<std::vector<std::string>> plain_words(std::string_view pattern, bool literal) {
    std::vector<std::string> words;
    if (literal) {
        words.emplace_back(pattern);
    } else {
        std::size_t start = 0;
        for (std::size_t i = 0; i <= pattern.size(); ++i) {
            if (i < pattern.size() && pattern[i] != '|') {
                if (is_syntax(pattern[i])) return std::nullopt;
                continue;
            }
            words.emplace_back(pattern.substr(start, i - start));
            start = i + 1;
        }
    }
    for (auto const& word : words)
        if (word.empty()) return std::nullopt;
    return words;
}

struct FreeDatabase {
    void operator()(hs_database_t* database) const { hs_free_database(database); }
};
struct FreeScratch {
    void operator()(hs_scratch_t* scratch) const { hs_free_scratch(scratch); }
};
// Closing discards the reports still due (none are wanted once a scan is given up).
struct CloseStream {
    void operator()(hs_stream_t* stream) const { hs_close_stream(stream, nullptr, nullptr, nullptr); }
};
using Database = std::unique_ptr<hs_database_t, FreeDatabase>;
using Scratch = std::unique_ptr<hs_scratch_t, FreeScratch>;
using Stream = std::unique_ptr<hs_stream_t, CloseStream>;

bool platform_supported() {
    static bool const supported = hs_valid_platform() == HS_SUCCESS;
    return supported;
}

// Where one chunk's reports are gathered: bit i stands for offset begin + i, for
// offsets begin..begin + length (a match can end at either edge).
struct Window {
    std::size_t begin = 0;
    std::size_t length = 0;
    std::size_t wanted_from = 0;
    std::vector<std::uint64_t> bits;  // all clear between chunks
    // The words of `bits` that reports touched: most chunks have none.
    std::size_t first_word = SIZE_MAX;
    std::size_t last_word = 0;
    bool strayed = false;

    void start(std::size_t at, std::size_t bytes, std::size_t wanted) {
        begin = at;
        length = bytes;
        wanted_from = wanted;
    }
    void clear() {
        if (first_word <= last_word)
            std::fill(bits.begin() + static_cast<std::ptrdiff_t>(first_word),
                      bits.begin() + static_cast<std::ptrdiff_t>(last_word) + 1, 0);
        first_word = SIZE_MAX;
        last_word = 0;
    }
};

int on_match(unsigned /*id*/, unsigned long long /*from*/, unsigned long long to, unsigned /*flags*/, void* context) {
    auto& window = *static_cast<Window*>(context);
    if (to < window.begin || to > window.begin + window.length) {
        window.strayed = true;  // outside what Vectorscan promises: stop relying on it
        return 1;
    }
    if (to < window.wanted_from) return 0;
    std::size_t const bit = to - window.begin;
    window.bits[bit / 64] |= std::uint64_t{1} << (bit % 64);
    window.first_word = std::min(window.first_word, bit / 64);
    window.last_word = std::max(window.last_word, bit / 64);
    return 0;
}

// A scratch serves one scan at a time, and a thread runs one scan at a time: each thread
// keeps one, grown to fit every database it has scanned with, instead of allocating one
// for each file.
hs_scratch_t* thread_scratch(hs_database_t const* database) {
    thread_local Scratch scratch;
    hs_scratch_t* grown = scratch.release();
    hs_error_t const allocated = hs_alloc_scratch(database, &grown);
    scratch.reset(grown);
    return allocated == HS_SUCCESS ? grown : nullptr;
}

}  // namespace

struct CandidateFinder::Engine {
    Database database;

    static std::unique_ptr<Engine> from(hs_database_t* compiled) {
        auto engine = std::make_unique<Engine>();
        engine->database.reset(compiled);
        // Fails here rather than at the first scan when the database needs what this
        // platform lacks.
        if (thread_scratch(compiled) == nullptr) return nullptr;
        return engine;
    }

    static std::unique_ptr<Engine> literal_set(std::vector<std::string> const& words, bool ignore_case) {
        std::vector<char const*> texts;
        std::vector<std::size_t> lengths;
        std::vector<unsigned> flags;
        bool folds_beyond_ascii = false;
        for (auto const& word : words)
            folds_beyond_ascii = folds_beyond_ascii || (ignore_case && may_fold_beyond_ascii(word, false));
        bool const alone = words.size() == 1 && !folds_beyond_ascii;
        for (auto const& word : words) {
            std::string_view part = alone ? single_part(word, ignore_case) : set_part(word, ignore_case);
            texts.push_back(part.data());
            lengths.push_back(part.size());
            flags.push_back(ignore_case ? HS_FLAG_CASELESS : 0);
        }
        if (folds_beyond_ascii) {
            for (std::string_view folded : kFoldedIntoAscii) {
                texts.push_back(folded.data());
                lengths.push_back(folded.size());
                flags.push_back(0);
            }
        }
        std::vector<unsigned> ids(texts.size(), 0);
        hs_database_t* database = nullptr;
        hs_compile_error_t* error = nullptr;
        if (hs_compile_lit_multi(texts.data(), flags.data(), ids.data(), lengths.data(),
                                 static_cast<unsigned>(texts.size()), HS_MODE_STREAM, nullptr, &database,
                                 &error) != HS_SUCCESS) {
            hs_free_compile_error(error);
            return nullptr;
        }
        return from(database);
    }

    static std::unique_ptr<Engine> prefilter(std::string const& expression, bool ignore_case, bool folds_case) {
        std::vector<char const*> texts{expression.c_str()};
        std::vector<unsigned> flags{HS_FLAG_UTF8 | HS_FLAG_MULTILINE | HS_FLAG_PREFILTER | HS_FLAG_ALLOWEMPTY |
                                    (ignore_case ? HS_FLAG_CASELESS : 0u)};
        if (folds_case && may_fold_beyond_ascii(expression, true)) {
            for (char const* folded : {"\\x{212A}", "\\x{17F}"}) {
                texts.push_back(folded);
                flags.push_back(HS_FLAG_UTF8);
            }
        }
        std::vector<unsigned> ids(texts.size(), 0);
        hs_database_t* database = nullptr;
        hs_compile_error_t* error = nullptr;
        if (hs_compile_multi(texts.data(), flags.data(), ids.data(), static_cast<unsigned>(texts.size()),
                             HS_MODE_STREAM, nullptr, &database, &error) != HS_SUCCESS) {
            hs_free_compile_error(error);
            return nullptr;
        }
        return from(database);
    }
};

CandidateFinder::CandidateFinder(std::unique_ptr<Engine> whole, std::unique_ptr<Engine> without_line_ends,
                                 bool tests_line_end, bool literal_set)
    : whole_(std::move(whole)),
      without_line_ends_(std::move(without_line_ends)),
      tests_line_end_(tests_line_end),
      literal_set_(literal_set) {}
CandidateFinder::CandidateFinder(CandidateFinder&&) noexcept = default;
CandidateFinder& CandidateFinder::operator=(CandidateFinder&&) noexcept = default;
CandidateFinder::~CandidateFinder() = default;

std::optional<CandidateFinder> CandidateFinder::for_pattern(std::string_view pattern, bool literal, bool ignore_case) {
    if (!platform_supported()) return std::nullopt;
    if (auto words = plain_words(pattern, literal)) {
        // Vectorscan folds the case of literal strings in ASCII only.
        bool foldable = true;
        for (auto const& word : *words) foldable = foldable && is_ascii(word);
        if (!ignore_case || foldable) {
            auto engine = Engine::literal_set(*words, ignore_case);
            if (!engine) return std::nullopt;
            return CandidateFinder(std::move(engine), nullptr, false, true);
        }
    }
    if (literal) return std::nullopt;
    auto expression = prefilter_expression(pattern, ignore_case);
    if (!expression) return std::nullopt;
    auto whole = Engine::prefilter(expression->text, ignore_case, expression->folds_case);
    if (!whole) return std::nullopt;
    std::unique_ptr<Engine> without_line_ends;
    if (expression->tests_line_end)
        without_line_ends = Engine::prefilter(expression->without_line_ends, ignore_case, expression->folds_case);
    return CandidateFinder(std::move(whole), std::move(without_line_ends), expression->tests_line_end, false);
}

CandidateFinder::ScanEnd CandidateFinder::scan(ArrivingText& text, OnCandidate const& on_candidate,
                                               BeforePiece const& before_piece, Decided const& decided) const {
    // A line's end ($) lies before its carriage return, where the whole text has none.
    Engine const* engine = whole_.get();
    if (tests_line_end_) {
        text.read_all();
        std::string_view const whole = text.bytes(text.base(), text.end());
        if (std::memchr(whole.data(), '\r', whole.size()) != nullptr) engine = without_line_ends_.get();
    }
    if (engine == nullptr) return ScanEnd::incomplete;

    hs_scratch_t* scratch = thread_scratch(engine->database.get());
    if (scratch == nullptr) return ScanEnd::incomplete;
    hs_stream_t* opened = nullptr;
    if (hs_open_stream(engine->database.get(), 0, &opened) != HS_SUCCESS) return ScanEnd::incomplete;
    Stream stream(opened);

    Window window;
    window.bits.resize(kChunkBytes / 64 + 1);
    std::size_t wanted_from = 0;
    // Vectorscan counts offsets from the stream's start: the text's.
    for (std::size_t begin = 0;;) {
        if (decided) decided(begin);
        std::size_t const end = text.read_piece(begin, kChunkBytes);
        // Only a complete text ends before a piece's end.
        std::size_t const text_end = text.end();
        window.start(begin, end - begin, wanted_from);
        hs_error_t scanned = HS_SUCCESS;
        if (begin < text_end) {
            if (before_piece && !before_piece(begin, text.bytes(begin, end))) return ScanEnd::refused;
            std::string_view const piece = text.bytes(begin, end);
            scanned = hs_scan_stream(stream.get(), piece.data(), static_cast<unsigned>(piece.size()), 0, scratch,
                                     on_match, &window);
        } else {
            // Matches that end with the text (a $ or \b there) are reported on closing.
            scanned = hs_close_stream(stream.release(), scratch, on_match, &window);
        }
        if (scanned != HS_SUCCESS || window.strayed) return ScanEnd::incomplete;

        std::size_t bit = std::max(wanted_from > begin ? wanted_from - begin : 0, window.first_word * 64);
        std::size_t const last_bit = std::min(window.length, window.last_word * 64 + 63);
        while (window.first_word <= window.last_word && bit <= last_bit) {
            std::uint64_t word = window.bits[bit / 64] & (~std::uint64_t{0} << (bit % 64));
            if (word == 0) {
                bit = (bit / 64 + 1) * 64;
                continue;
            }
            bit = bit / 64 * 64 + static_cast<std::size_t>(__builtin_ctzll(word));
            if (bit > last_bit) break;
            auto next = on_candidate(begin + bit);
            if (!next) return ScanEnd::ended_by_caller;
            wanted_from = std::max(wanted_from, *next);
            bit = std::max(bit + 1, wanted_from > begin ? wanted_from - begin : 0);
        }
        window.clear();
        if (begin == text_end) return ScanEnd::finished;
        begin = end;
    }
}

}  // namespace corbelwick::local_host
