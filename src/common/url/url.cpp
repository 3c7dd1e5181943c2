#include "common/url/url.hpp"

// Placeholder bodies so that callers link while the parser is written.
namespace corbelwick {

Result<UrlHost> parse_url_host(std::string_view, bool) { return Error(std::string(url_error::empty_host)); }
std::string serialize_ipv4(Ipv4Address) { return {}; }
std::string serialize_ipv6(Ipv6Address const&) { return {}; }
bool is_special_scheme(std::string_view) { return false; }
std::optional<std::uint16_t> default_port(std::string_view) { return std::nullopt; }

Origin::Origin(std::string scheme, UrlHost host, std::optional<std::uint16_t> port)
    : opaque_(false), scheme_(std::move(scheme)), host_(std::move(host)), port_(port) {}
std::string Origin::serialize() const { return "null"; }
bool Origin::same_origin(Origin const&) const { return false; }

Result<Url> Url::parse(std::string_view, Url const*) { return Error(std::string(url_error::relative_url_without_base)); }
std::string Url::serialize(bool) const { return {}; }
std::string Url::host() const { return {}; }
std::optional<Ipv4Address> Url::ipv4() const { return std::nullopt; }
std::optional<Ipv6Address> Url::ipv6() const { return std::nullopt; }
std::optional<std::uint16_t> Url::port_or_default() const { return std::nullopt; }
std::string Url::pathname() const { return {}; }
std::string Url::search() const { return {}; }
std::string Url::hash() const { return {}; }
Origin Url::origin() const { return {}; }
void Url::set_pathname(std::string_view) {}
void Url::set_search(std::string_view) {}
void Url::set_hash(std::string_view) {}

std::string percent_encode(std::string_view, PercentEncodeSet, bool) { return {}; }
std::string percent_decode(std::string_view) { return {}; }
std::string form_urlencoded_serialize(std::vector<std::pair<std::string, std::string>> const&) { return {}; }

}  // namespace corbelwick
