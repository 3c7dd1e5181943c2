#pragma once
// The one error value of the local host: a fixed upper-snake code and a message. Its
// text form "CODE: message" is what leaves the local host (to the service, the page).

#include <cerrno>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>

#include "common/result.hpp"

namespace corbelwick::local_host {

namespace codes {
inline constexpr std::string_view LOCAL_IO_ERROR = "LOCAL_IO_ERROR";
inline constexpr std::string_view LOCAL_DATABASE_ERROR = "LOCAL_DATABASE_ERROR";
inline constexpr std::string_view HOST_UNAVAILABLE = "HOST_UNAVAILABLE";
inline constexpr std::string_view HOST_UPDATING = "HOST_UPDATING";
inline constexpr std::string_view HOST_BUSY = "HOST_BUSY";
inline constexpr std::string_view CALL_CANCELLED = "CALL_CANCELLED";
inline constexpr std::string_view INVALID_CALL = "INVALID_CALL";
inline constexpr std::string_view INVOCATION_CONFLICT = "INVOCATION_CONFLICT";
inline constexpr std::string_view OUTCOME_UNKNOWN = "OUTCOME_UNKNOWN";
inline constexpr std::string_view INVALID_JOURNAL = "INVALID_JOURNAL";
inline constexpr std::string_view INVALID_RESULT = "INVALID_RESULT";
inline constexpr std::string_view SERIALIZATION_ERROR = "SERIALIZATION_ERROR";
inline constexpr std::string_view UNSUPPORTED_ACTION = "UNSUPPORTED_ACTION";
inline constexpr std::string_view INVALID_DIRECTORY_GRANT = "INVALID_DIRECTORY_GRANT";
inline constexpr std::string_view INVALID_WORKSPACE_ID = "INVALID_WORKSPACE_ID";
inline constexpr std::string_view INVALID_IDENTITY = "INVALID_IDENTITY";
inline constexpr std::string_view WORKSPACE_NOT_FOUND = "WORKSPACE_NOT_FOUND";
inline constexpr std::string_view WORKSPACE_MISSING = "WORKSPACE_MISSING";
inline constexpr std::string_view WORKSPACE_REPLACED = "WORKSPACE_REPLACED";
inline constexpr std::string_view WORKSPACE_BINDING_IMMUTABLE = "WORKSPACE_BINDING_IMMUTABLE";
inline constexpr std::string_view LOCAL_WORKSPACE_IMMUTABLE = "LOCAL_WORKSPACE_IMMUTABLE";
inline constexpr std::string_view WORKSPACE_OWNERSHIP_MISMATCH = "WORKSPACE_OWNERSHIP_MISMATCH";
inline constexpr std::string_view DIRECTORY_DENIED = "DIRECTORY_DENIED";
inline constexpr std::string_view DIRECTORY_GRANT_DENIED = "DIRECTORY_GRANT_DENIED";
inline constexpr std::string_view DIRECTORY_MIGRATION_CONFLICT = "DIRECTORY_MIGRATION_CONFLICT";
inline constexpr std::string_view DATABASE_VERSION_UNSUPPORTED = "DATABASE_VERSION_UNSUPPORTED";
inline constexpr std::string_view UNSAFE_DATABASE_PATH = "UNSAFE_DATABASE_PATH";
inline constexpr std::string_view INVALID_PATH = "INVALID_PATH";
inline constexpr std::string_view INVALID_PATHS = "INVALID_PATHS";
inline constexpr std::string_view PATH_DENIED = "PATH_DENIED";
inline constexpr std::string_view PATH_MISSING = "PATH_MISSING";
inline constexpr std::string_view NOT_A_FILE = "NOT_A_FILE";
inline constexpr std::string_view NOT_A_DIRECTORY = "NOT_A_DIRECTORY";
inline constexpr std::string_view FILE_TOO_LARGE = "FILE_TOO_LARGE";
inline constexpr std::string_view FILE_CHANGED = "FILE_CHANGED";
inline constexpr std::string_view HARDLINK_NOT_ALLOWED = "HARDLINK_NOT_ALLOWED";
inline constexpr std::string_view FILE_ACCESS_DENIED = "FILE_ACCESS_DENIED";
inline constexpr std::string_view FILE_VERSION_CONFLICT = "FILE_VERSION_CONFLICT";
inline constexpr std::string_view FILE_TRANSFER_BUSY = "FILE_TRANSFER_BUSY";
inline constexpr std::string_view FILE_TRANSFER_EXPIRED = "FILE_TRANSFER_EXPIRED";
inline constexpr std::string_view INVALID_RANGE = "INVALID_RANGE";
inline constexpr std::string_view INVALID_CONTENT = "INVALID_CONTENT";
inline constexpr std::string_view INVALID_PATTERN = "INVALID_PATTERN";
inline constexpr std::string_view SEARCH_LIMIT = "SEARCH_LIMIT";
inline constexpr std::string_view COMMAND_TOO_LARGE = "COMMAND_TOO_LARGE";
inline constexpr std::string_view PIPE_FAILED = "PIPE_FAILED";
inline constexpr std::string_view PROXY_HEADER_TOO_LARGE = "PROXY_HEADER_TOO_LARGE";
inline constexpr std::string_view PROXY_INVALID_REQUEST = "PROXY_INVALID_REQUEST";
inline constexpr std::string_view PROXY_INVALID_URL = "PROXY_INVALID_URL";
inline constexpr std::string_view DIRECTORY_TOO_LARGE = "DIRECTORY_TOO_LARGE";
}  // namespace codes

struct HostError {
    // Always one of the constants above; never built at run time.
    std::string_view code;
    std::string message;

    // Empty only as the placeholder of a successful HostResult<void>.
    HostError() = default;
    HostError(std::string_view code_constant, std::string text)
        : code(code_constant), message(std::move(text)) {}

    // "LOCAL_IO_ERROR" with the system's description of `error_number` and
    // " (os error N)".
    static HostError from_errno(int error_number) { return io(os_error_text(error_number)); }
    // "LOCAL_IO_ERROR" from a library's error code: the OS form for system errors,
    // the code's own message otherwise.
    static HostError from_error_code(std::error_code const& error) {
        if (error.category() == std::system_category() || error.category() == std::generic_category())
            return from_errno(error.value());
        return io(error.message());
    }
    // "LOCAL_IO_ERROR" from an error of the shared helpers (durable files): their text
    // already has the OS form.
    static HostError io_from(Error const& error) { return io(error.message); }
    // An input/output failure that has no error number of its own.
    static HostError io(std::string text) { return HostError(codes::LOCAL_IO_ERROR, std::move(text)); }
    // A failing database call or a stored value of the wrong type.
    static HostError database(std::string text) {
        return HostError(codes::LOCAL_DATABASE_ERROR, std::move(text));
    }

    // The form that leaves the local host: "CODE: message".
    std::string text() const {
        std::string out(code);
        out += ": ";
        out += message;
        return out;
    }

    bool operator==(HostError const& other) const { return code == other.code && message == other.message; }
};

inline std::ostream& operator<<(std::ostream& out, HostError const& e) {
    return out << "HostError { code: " << e.code << ", message: " << e.message << " }";
}

template <class T>
using HostResult = Result<T, HostError>;

// The HostError for the current errno.
inline HostError last_os_error() { return HostError::from_errno(errno); }

}  // namespace corbelwick::local_host
