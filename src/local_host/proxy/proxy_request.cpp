#include "local_host/proxy/proxy_request.hpp"

#include <array>

#include "local_host/host_texts.hpp"

namespace corbelwick::local_host::proxy {
namespace {

constexpr std::string_view kHopByHopHeaders[] = {"proxy-authorization", "proxy-connection", "connection"};

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Decodes the code point at `text[i]` of valid UTF-8 and advances `i`.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char const lead = byte(i);
    if (lead < 0x80) {
        i += 1;
        return lead;
    }
    std::size_t const length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
    char32_t value = lead & (0x7f >> length);
    for (std::size_t k = 1; k < length; ++k) value = value << 6 | (byte(i + k) & 0x3f);
    i += length;
    return value;
}

bool unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
           c == 0x3000;
}

}  // namespace

bool head_complete(std::string_view head) { return head.size() >= 4 && head.ends_with("\r\n\r\n"); }

bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto const lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xbf;  // range of the second byte
        if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            if (lead == 0xe0) low = 0xa0;   // overlong
            if (lead == 0xed) high = 0x9f;  // surrogates
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            if (lead == 0xf0) low = 0x90;   // overlong
            if (lead == 0xf4) high = 0x8f;  // above U+10FFFF
        } else {
            return false;
        }
        if (text.size() - i < length) return false;
        auto const second = static_cast<unsigned char>(text[i + 1]);
        if (second < low || second > high) return false;
        for (std::size_t k = 2; k < length; ++k) {
            auto const next = static_cast<unsigned char>(text[i + k]);
            if (next < 0x80 || next > 0xbf) return false;
        }
        i += length;
    }
    return true;
}

RequestHead read_head(std::string_view head) {
    RequestHead out;
    std::size_t const line_end = head.find('\n');
    out.request_line = head.substr(0, line_end);
    if (out.request_line.ends_with('\r')) out.request_line.remove_suffix(1);

    std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 1);
    while (!rest.empty()) {
        std::size_t const end = rest.find("\r\n");
        if (end == std::string_view::npos) break;
        std::string_view const line = rest.substr(0, end);
        rest.remove_prefix(end + 2);
        if (line.empty()) {
            // The one empty line is the head's last; one before it would end the head
            // early for a server that took the request line's bare LF as its end.
            out.well_formed = rest.empty();
            break;
        }
        // A bare LF is a line end to lenient servers, a bare CR to some others: the line
        // would not be one header to them.
        if (line.find_first_of("\r\n") != std::string_view::npos) break;
        out.header_lines.push_back(line);
    }
    return out;
}

std::vector<std::string_view> request_line_parts(std::string_view line) {
    std::vector<std::string_view> parts;
    std::size_t i = 0, start = 0;
    bool in_part = false;
    while (i < line.size()) {
        std::size_t const at = i;
        bool const space = unicode_white_space(next_code_point(line, i));
        if (space && in_part) {
            parts.push_back(line.substr(start, at - start));
            in_part = false;
        } else if (!space && !in_part) {
            start = at;
            in_part = true;
        }
    }
    if (in_part) parts.push_back(line.substr(start));
    return parts;
}

HostResult<std::optional<ProxyRequest>> parse_request(std::string_view head) {
    if (!valid_utf8(head)) return HostError(codes::PROXY_INVALID_REQUEST, texts::kInvalidHttpHeader);
    RequestHead const read = read_head(head);
    auto const parts = request_line_parts(read.request_line);
    if (parts.size() != 3) return HostError(codes::PROXY_INVALID_REQUEST, texts::kInvalidHttpRequest);
    std::string_view const method = parts[0], target = parts[1];

    bool const tunnel = method == "CONNECT";  // case matters: "Connect" is an ordinary method
    std::string const url_text = tunnel ? "https://" + std::string(target) : std::string(target);
    auto parsed = Url::parse(url_text);
    if (!parsed) return HostError(codes::PROXY_INVALID_URL, texts::kInvalidTarget);
    Url url = std::move(parsed).value();

    if (!tunnel && url.scheme() != "http") return std::optional<ProxyRequest>();
    if (url.has_credentials()) return std::optional<ProxyRequest>();
    if (url.host_kind() == HostKind::none || url.host_kind() == HostKind::empty)
        return HostError(codes::PROXY_INVALID_URL, texts::kMissingHost);

    if (!read.well_formed) return std::optional<ProxyRequest>();

    std::uint16_t const port = url.port_or_default().value_or(0);
    return std::optional<ProxyRequest>(ProxyRequest{tunnel, std::string(method), std::move(url), port,
                                                    {read.header_lines.begin(), read.header_lines.end()}});
}

bool hop_by_hop_header(std::string_view name) {
    for (auto const hop : kHopByHopHeaders)
        if (equal_ignoring_ascii_case(name, hop)) return true;
    return false;
}

std::string upstream_request_head(ProxyRequest const& request) {
    std::string out = request.method;
    out += ' ';
    out += request.url.pathname();
    if (auto const& query = request.url.query()) {
        out += '?';
        out += *query;
    }
    out += " HTTP/1.1\r\n";
    for (auto const& line : request.header_lines) {
        // The name is not trimmed: "Connection : x" is not the hop-by-hop header.
        if (hop_by_hop_header(std::string_view(line).substr(0, line.find(':')))) continue;
        out += line;
        out += "\r\n";
    }
    out += "Connection: close\r\n\r\n";
    return out;
}

}  // namespace corbelwick::local_host::proxy
