#pragma once
// An error with its chain of underlying causes, outermost first, as network clients
// report them ("error sending request for url (...)" -> "client error (Connect)" ->
// "Connection refused (os error 111)"). Readers classify a failure by walking the
// links: each offers its display text and, when it is an input/output error of the
// system, its kind (judged by the error's type, never by its text).

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corbelwick {

enum class IoErrorKind {
    connection_refused,
    connection_reset,
    connection_aborted,
    broken_pipe,
    timed_out,
    unexpected_eof,
    other,
};

struct ErrorLink {
    std::string text;
    // Set only when this link is a system input/output error.
    std::optional<IoErrorKind> io_kind;
};

struct ErrorChain {
    std::vector<ErrorLink> links;

    ErrorChain() = default;
    explicit ErrorChain(std::string text) { links.push_back({std::move(text), std::nullopt}); }

    // Adds an underlying cause below the innermost one.
    ErrorChain& caused_by(std::string text, std::optional<IoErrorKind> io_kind = std::nullopt) {
        links.push_back({std::move(text), io_kind});
        return *this;
    }

    // The outermost text, as the error displays itself.
    std::string const& display() const {
        static const std::string empty;
        return links.empty() ? empty : links.front().text;
    }
};

}  // namespace corbelwick
