#include "platform/system/computer_name.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

namespace corbelwick::platform {
namespace {

// One code point decoded from valid UTF-8, with its length in bytes.
struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// Decodes the code point at `at`; nullopt for any invalid sequence (overlong forms,
// surrogates and values above U+10FFFF included).
std::optional<Decoded> decode_utf8(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80) return Decoded{lead, 1};
    std::size_t length;
    char32_t value;
    char32_t minimum;
    if ((lead & 0xE0) == 0xC0) { length = 2; value = lead & 0x1F; minimum = 0x80; }
    else if ((lead & 0xF0) == 0xE0) { length = 3; value = lead & 0x0F; minimum = 0x800; }
    else if ((lead & 0xF8) == 0xF0) { length = 4; value = lead & 0x07; minimum = 0x10000; }
    else return std::nullopt;
    if (at + length > text.size()) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return Decoded{value, length};
}

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Valid UTF-8 trimmed of white space at both ends; nullopt when the text is not UTF-8.
std::optional<std::string> trim_utf8(std::string_view text) {
    std::vector<Decoded> points;
    for (std::size_t at = 0; at < text.size();) {
        auto decoded = decode_utf8(text, at);
        if (!decoded) return std::nullopt;
        points.push_back(*decoded);
        at += decoded->length;
    }
    std::size_t begin = 0, end = points.size();
    std::size_t begin_byte = 0, end_byte = text.size();
    while (begin < end && is_white_space(points[begin].code_point)) begin_byte += points[begin++].length;
    while (end > begin && is_white_space(points[end - 1].code_point)) end_byte -= points[--end].length;
    return std::string(text.substr(begin_byte, end_byte - begin_byte));
}

// The value of an environment-style assignment as systemd writes it: double quotes with
// backslash escapes, single quotes taken literally, or a bare word with backslashes.
std::string unquote(std::string_view value) {
    std::string out;
    std::size_t i = 0;
    while (i < value.size()) {
        char c = value[i];
        if (c == '"') {
            for (++i; i < value.size() && value[i] != '"'; ++i) {
                if (value[i] == '\\' && i + 1 < value.size()) ++i;
                out += value[i];
            }
            ++i;
        } else if (c == '\'') {
            for (++i; i < value.size() && value[i] != '\''; ++i) out += value[i];
            ++i;
        } else if (c == '\\' && i + 1 < value.size()) {
            out += value[i + 1];
            i += 2;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// PRETTY_HOSTNAME from the machine-info file: nullopt when the file or the key is absent.
Result<std::optional<std::string>> read_pretty_host_name(std::string const& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
        return Error(computer_name_error::kUnreadablePrefix + Error::from_os(errno).message);
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            int error = errno;
            ::close(fd);
            return Error(computer_name_error::kUnreadablePrefix + Error::from_os(error).message);
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);

    std::optional<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::string_view view(line);
        while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) view.remove_prefix(1);
        constexpr std::string_view kPrettyHostnameKey = "PRETTY_HOSTNAME=";
        // The last one counts.
        if (view.starts_with(kPrettyHostnameKey)) found = unquote(view.substr(kPrettyHostnameKey.size()));
    }
    return found;
}

}  // namespace

Result<std::string> system_host_name() {
    // Room for the longest name the kernel allows plus its terminating NUL: glibc fails a
    // buffer that holds the name but not the NUL.
    char buffer[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buffer, sizeof buffer) != 0)
        return Error(computer_name_error::kUnreadablePrefix + Error::from_os(errno).message);
    return std::string(buffer, ::strnlen(buffer, sizeof buffer));
}

Result<std::string> computer_name(ComputerNameSources const& sources) {
    auto pretty = TRY(read_pretty_host_name(sources.machine_info_path));
    std::string raw;
    if (pretty) {
        auto trimmed = trim_utf8(*pretty);
        if (!trimmed) return Error(computer_name_error::kNotUtf8);
        raw = std::move(*trimmed);
    }
    // A blank pretty name means none was set: the host name stands in.
    if (raw.empty()) raw = TRY(sources.host_name ? sources.host_name() : system_host_name());
    auto trimmed = trim_utf8(raw);
    if (!trimmed) return Error(computer_name_error::kNotUtf8);
    if (trimmed->empty()) return Error(computer_name_error::kEmpty);
    return std::move(*trimmed);
}

Result<std::string> computer_name() { return computer_name(ComputerNameSources{}); }

}  // namespace corbelwick::platform
