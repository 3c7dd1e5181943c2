#pragma once
// Operations return a value or an error value; no exception crosses a module boundary.
//
//   Result<Workspace, HostError> get_workspace(...);
//   auto ws = TRY(get_workspace(...));   // returns the error at once, else unwraps
//
// `Error` is the error of everything but the local host (whose `HostError` keeps its code
// and message apart): the text shown as it stands, and the code callers branch on.

#include <cassert>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace corbelwick {

// An error text ("invalid port number", "duplicate key \"a\" at offset 12").
//
// An error a caller may branch on also carries its upper-snake `code`
// ("UPDATE_NOT_READY", "UPDATE_HTTP_503"), and its text begins with it: "CODE" alone, or
// "CODE: detail". Whoever shows or sends the error takes `message` as it stands; whoever
// branches reads `code`, never the text.
//
// Errors that come from a system call also keep its errno in `os_code` (0 otherwise),
// and their text is the system's description followed by the number, as in
// "No such file or directory (os error 2)": the local host shows exactly that text after
// "LOCAL_IO_ERROR: ", and callers can still branch on the code (ENOENT, EEXIST, ...).
struct Error {
    std::string message;
    std::string code;  // empty: a plain text
    int os_code = 0;

    Error() = default;
    explicit Error(std::string text) : message(std::move(text)) {}

    // The bare code: "CODE".
    static Error coded(std::string_view code) {
        Error error{std::string(code)};
        error.code = code;
        return error;
    }
    // "CODE: detail" (the colon even when the detail is empty).
    static Error coded(std::string_view code, std::string_view detail) {
        Error error = coded(code);
        error.message.append(": ").append(detail);
        return error;
    }
    // The error of a failed system call: strerror text + " (os error N)", code kept.
    static Error from_os(int errnum);

    bool is_os_error(int errnum) const { return os_code != 0 && os_code == errnum; }

    bool operator==(Error const&) const = default;
};

// The text, for test failures and logs.
std::ostream& operator<<(std::ostream& out, Error const& error);

// "No such file or directory (os error 2)": the system's description of `errnum`
// followed by the number, the one form every system error takes in our texts.
std::string os_error_text(int errnum);

template <class T, class E = Error>
class [[nodiscard]] Result {
    static_assert(!std::is_same_v<std::decay_t<T>, std::decay_t<E>>,
                  "a Result's value and error types must differ");

public:
    using value_type = T;
    using error_type = E;

    template <class U = T>
        requires std::is_constructible_v<T, U&&> && (!std::is_same_v<std::decay_t<U>, Result>) &&
                 (!std::is_same_v<std::decay_t<U>, E>)
    Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}

    Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

    // An error of a richer type that says how it reads as E (an updater failure as an
    // Error), so TRY passes it on unchanged in meaning.
    template <class G>
        requires(!std::is_same_v<std::decay_t<G>, E>) && (!std::is_same_v<std::decay_t<G>, Result>) &&
                std::is_convertible_v<G &&, E> && (!std::is_constructible_v<T, G &&>)
    Result(G&& error) : state_(std::in_place_index<1>, E(std::forward<G>(error))) {}

    bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { assert(has_value()); return std::get<0>(state_); }
    T const& value() const& { assert(has_value()); return std::get<0>(state_); }
    T&& value() && { assert(has_value()); return std::get<0>(std::move(state_)); }

    T* operator->() { return &value(); }
    T const* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    T const& operator*() const& { return value(); }

    E& error() & { assert(!has_value()); return std::get<1>(state_); }
    E const& error() const& { assert(!has_value()); return std::get<1>(state_); }
    E&& error() && { assert(!has_value()); return std::get<1>(std::move(state_)); }

    template <class U>
    T value_or(U&& fallback) const& {
        return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
    }

    // The same outcome with the error passed through `mapper`, so a module can take a
    // helper's error into its own error type in one step:
    //   TRY(write_all(fd, bytes).map_error(HostError::io_from));
    template <class F>
    Result<T, std::invoke_result_t<F, E&&>> map_error(F&& mapper) && {
        if (has_value()) return std::get<0>(std::move(state_));
        return std::invoke(std::forward<F>(mapper), std::get<1>(std::move(state_)));
    }

private:
    std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    Result() = default;
    Result(E error) : error_(std::move(error)), failed_(true) {}
    template <class G>
        requires(!std::is_same_v<std::decay_t<G>, E>) && (!std::is_same_v<std::decay_t<G>, Result>) &&
                std::is_convertible_v<G &&, E>
    Result(G&& error) : error_(std::forward<G>(error)), failed_(true) {}

    bool has_value() const { return !failed_; }
    explicit operator bool() const { return has_value(); }
    void value() const { assert(has_value()); }

    E& error() & { assert(failed_); return error_; }
    E const& error() const& { assert(failed_); return error_; }
    E&& error() && { assert(failed_); return std::move(error_); }

    template <class F>
    Result<void, std::invoke_result_t<F, E&&>> map_error(F&& mapper) && {
        if (has_value()) return {};
        return std::invoke(std::forward<F>(mapper), std::move(error_));
    }

private:
    E error_{};
    bool failed_ = false;
};

}  // namespace corbelwick

// Evaluates a Result; on error returns the error from the enclosing function, else
// yields the value (nothing for Result<void>). The enclosing function's Result must be
// constructible from the error type.
#define TRY(...)                                                   \
    ({                                                             \
        auto&& try_result_ = (__VA_ARGS__);                        \
        if (!try_result_.has_value())                              \
            return std::move(try_result_).error();                 \
        std::move(try_result_).value();                            \
    })
