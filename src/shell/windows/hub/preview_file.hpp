#pragma once
// The one file a preview shows: what a page hands over, the limits it must keep, and the
// form the preview page reads back. The file lives in memory only; it never touches the
// disk and never travels in a URL.

#include "common/result.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace corbelwick::preview_window {

inline constexpr std::string_view kInvalidFile = "PREVIEW_INVALID_FILE";
inline constexpr std::string_view kInvalidData = "PREVIEW_INVALID_DATA";
inline constexpr std::string_view kFileTooLarge = "PREVIEW_FILE_TOO_LARGE";

// 32 MiB of content; its base64 text is at most 4 x 11,184,811 characters.
inline constexpr std::size_t kMaxContentBytes = 33'554'432;
inline constexpr std::size_t kMaxBase64Length = 44'739'244;

struct PreviewFile {
    std::string id;           // 1 to 128 bytes: the preview page's key
    std::string account_id;   // 1 to 256 bytes: for the page only
    std::string name;         // 1 to 4,096 bytes: its last path segment titles the window
    std::string description;  // up to 8,192 bytes: for the page only
    std::string mime_type;    // up to 256 bytes: for the page only
    std::string base64;       // canonical standard base64 of at most 32 MiB
    bool operator==(PreviewFile const&) const = default;
};

// The six texts of the command's argument (the object the argument reader normalised,
// keys "id", "accountId", "name", "description", "mimeType", "base64").
PreviewFile preview_file_from_json(nlohmann::ordered_json const& value);
// One object with the keys in that order.
nlohmann::ordered_json to_json(PreviewFile const& file);

// Checks the lengths (first violation: "PREVIEW_INVALID_FILE"), a name without control
// characters (it becomes a window title: "PREVIEW_INVALID_FILE"), then decodes the
// content once ("PREVIEW_INVALID_DATA" for anything but canonical standard base64,
// "PREVIEW_FILE_TOO_LARGE" above 32 MiB). The decoded bytes are dropped at once.
Result<void> validate(PreviewFile const& file);

// "<last segment of name> · CorbelWick", the segment being what follows the last slash
// or backslash (the whole name without either).
std::string window_title(std::string_view name);

}  // namespace corbelwick::preview_window
