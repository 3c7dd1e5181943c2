#include "common/url/url.hpp"

#include <string>
#include <string_view>

namespace corbelwick {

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
