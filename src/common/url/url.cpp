#include "common/url/url.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "common/url/url_detail.hpp"
#include "common/url/url_parser.hpp"

namespace corbelwick {
namespace {

// Tabs and newlines are dropped anywhere (they are line-wrapping artefacts); the result
// is valid UTF-8, so later steps see only scalar values.
std::string drop_tabs_and_newlines(std::string_view input) {
    std::string cleaned;
    cleaned.reserve(input.size());
    for (char c : input)
        if (c != '\t' && c != '\n' && c != '\r')
            cleaned.push_back(c);
    return url_detail::to_valid_utf8(cleaned);
}

// A whole URL also loses leading and trailing C0 controls and spaces; the setters keep
// them (they are encoded instead).
std::string prepare_input(std::string_view input) {
    auto is_c0_control_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!input.empty() && is_c0_control_or_space(input.front()))
        input.remove_prefix(1);
    while (!input.empty() && is_c0_control_or_space(input.back()))
        input.remove_suffix(1);
    return drop_tabs_and_newlines(input);
}

}  // namespace

Result<Url> Url::parse(std::string_view input, Url const* base) {
    if (input.size() > std::numeric_limits<uint32_t>::max())
        return url_detail::url_failure(url_error::kOverflow);
    std::string prepared = prepare_input(input);
    Url url;
    UrlParser parser(prepared, base, url, std::nullopt);
    TRY(parser.run());
    return url;
}

void Url::set_pathname(std::string_view value) {
    if (opaque_path_)
        return;
    std::string prepared = drop_tabs_and_newlines(value);
    path_.clear();
    UrlParser parser(prepared, nullptr, *this, UrlState::path_start);
    (void)parser.run();
}

void Url::set_search(std::string_view value) {
    if (value.empty()) {
        query_.reset();
        return;
    }
    if (value.front() == '?')
        value.remove_prefix(1);
    std::string prepared = drop_tabs_and_newlines(value);
    query_ = std::string();
    UrlParser parser(prepared, nullptr, *this, UrlState::query);
    (void)parser.run();
}

void Url::set_hash(std::string_view value) {
    if (value.empty()) {
        fragment_.reset();
        return;
    }
    if (value.front() == '#')
        value.remove_prefix(1);
    std::string prepared = drop_tabs_and_newlines(value);
    fragment_ = std::string();
    UrlParser parser(prepared, nullptr, *this, UrlState::fragment);
    (void)parser.run();
}


bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

Origin::Origin(std::string scheme, UrlHost host, std::optional<std::uint16_t> port)
    : opaque_(false), scheme_(std::move(scheme)), host_(std::move(host)), port_(port) {
    if (port_ && port_ == default_port(scheme_))
        port_.reset();
}

std::string Origin::serialize() const {
    if (opaque_)
        return "null";
    std::string out = scheme_ + "://" + host_.text;
    if (port_)
        out += ":" + std::to_string(*port_);
    return out;
}

bool Origin::same_origin(Origin const& other) const {
    if (opaque_ || other.opaque_)
        return false;
    return scheme_ == other.scheme_ && host_.text == other.host_.text && port_ == other.port_;
}

std::string Url::serialize(bool exclude_fragment) const {
    std::string out = scheme_ + ":";
    if (host_.kind != HostKind::none) {
        out += "//";
        if (has_credentials()) {
            out += username_;
            if (!password_.empty())
                out += ":" + password_;
            out += "@";
        }
        out += host_.text;
        if (port_)
            out += ":" + std::to_string(*port_);
    } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
        // Without this, "web+demo:/.//not-a-host/" would read back with a host.
        out += "/.";
    }
    out += pathname();
    if (query_)
        out += "?" + *query_;
    if (!exclude_fragment && fragment_)
        out += "#" + *fragment_;
    return out;
}

std::string Url::host() const {
    if (host_.kind == HostKind::none)
        return {};
    if (!port_)
        return host_.text;
    return host_.text + ":" + std::to_string(*port_);
}

std::optional<Ipv4Address> Url::ipv4() const {
    if (host_.kind != HostKind::ipv4)
        return std::nullopt;
    return host_.ipv4;
}

std::optional<Ipv6Address> Url::ipv6() const {
    if (host_.kind != HostKind::ipv6)
        return std::nullopt;
    return host_.ipv6;
}

std::optional<std::uint16_t> Url::port_or_default() const {
    if (port_)
        return port_;
    return default_port(scheme_);
}

std::string Url::pathname() const {
    if (opaque_path_)
        return path_.empty() ? std::string() : path_[0];
    std::string out;
    for (auto const& segment : path_) {
        out.push_back('/');
        out += segment;
    }
    return out;
}

std::string Url::search() const {
    if (!query_ || query_->empty())
        return {};
    return "?" + *query_;
}

std::string Url::hash() const {
    if (!fragment_ || fragment_->empty())
        return {};
    return "#" + *fragment_;
}

Origin Url::origin() const {
    if (scheme_ == "blob") {
        // A blob URL carries its creator's URL as its path; only web origins pass through.
        auto inner = Url::parse(pathname());
        if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https"))
            return inner->origin();
        return Origin();
    }
    if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" ||
        scheme_ == "ftp")
        return Origin(scheme_, host_, port_);
    return Origin();
}

}  // namespace corbelwick
