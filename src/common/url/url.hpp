#pragma once
// WHATWG URLs: the parser browsers use, so that a URL the web page shows and the URL this
// program checks are read the same way (hosts through IDNA, IPv4 number forms, dot
// segments, percent-encoding).
//
//   auto base = TRY(Url::parse("https://example.com/app/?x=1"));
//   auto page = TRY(Url::parse("/dashboard", &base));   // https://example.com/dashboard
//   page.origin().serialize();                           // "https://example.com"
//
// Parsing never throws and never crashes on malformed input; it runs in time linear in the
// input size. A failure is an `Error` whose message is one of the texts of `url_error`.
// A Url is a plain value: copyable, and safe to read from several threads at once.
//
// International host names go through UTS #46 processing as browsers do it: the mapping
// table (libidn2's) applied code point by code point, non-transitional (ß and the other
// deviation characters kept), no hyphen-position rules, no DNS length limits, the bidi and
// joiner rules on. One limit remains: a label of more than 1024 code points is refused, as
// its Punycode would take quadratic time; such names cannot be looked up in DNS anyway.
// Which code points are assigned follows the Unicode version of the installed libidn2.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace corbelwick {

// The failure texts of the parser, shown to users as they stand.
namespace url_error {
inline constexpr std::string_view kEmptyHost = "empty host";
inline constexpr std::string_view kInvalidInternationalDomainName =
    "invalid international domain name";
inline constexpr std::string_view kInvalidPortNumber = "invalid port number";
inline constexpr std::string_view kInvalidIpv4Address = "invalid IPv4 address";
inline constexpr std::string_view kInvalidIpv6Address = "invalid IPv6 address";
inline constexpr std::string_view kInvalidDomainCharacter = "invalid domain character";
inline constexpr std::string_view kRelativeUrlWithoutBase = "relative URL without a base";
inline constexpr std::string_view kRelativeUrlWithCannotBeABaseBase =
    "relative URL with a cannot-be-a-base base";
inline constexpr std::string_view kSetHostOnCannotBeABaseUrl =
    "a cannot-be-a-base URL doesn't have a host to set";
inline constexpr std::string_view kOverflow = "URLs more than 4 GB are not supported";
}  // namespace url_error

// What a URL's host is. `none` means the URL has no host at all ("mailto:a@b",
// "file:" URLs always have one, possibly `empty`); `empty` is the empty host of
// "file:///x" and of non-special URLs such as "foo://".
enum class HostKind { none, domain, ipv4, ipv6, opaque, empty };

// An IPv4 address in host byte order: 127.0.0.1 is 0x7F000001.
using Ipv4Address = std::uint32_t;
// An IPv6 address as its eight 16-bit pieces, most significant first: ::1 is {0,...,0,1}.
using Ipv6Address = std::array<std::uint16_t, 8>;

// A parsed host. `text` is the serialisation: the ASCII domain (lower case, punycode for
// international names), the dotted IPv4 address, the bracketed compressed IPv6 address
// ("[::1]"), or the percent-encoded opaque host; empty for `none` and `empty`.
struct UrlHost {
    HostKind kind = HostKind::none;
    std::string text;
    Ipv4Address ipv4 = 0;    // meaningful only when kind == ipv4
    Ipv6Address ipv6 = {};   // meaningful only when kind == ipv6

    bool operator==(UrlHost const&) const = default;
};

// Parses a host the way URLs do: `special` is true for the special schemes (http, https,
// ws, wss, ftp, file), whose hosts are domains or IP addresses; otherwise the host is
// opaque unless bracketed IPv6. An empty input gives `HostKind::empty` for non-special
// hosts and the "empty host" failure for special ones. Useful for host lists (proxy
// exclusions) that must match how URLs are read.
Result<UrlHost> parse_url_host(std::string_view input, bool special = true);

// The textual forms of addresses, as URLs serialise them ("127.0.0.1", "::1" without
// brackets, compressed per the URL rules).
std::string serialize_ipv4(Ipv4Address address);
std::string serialize_ipv6(Ipv6Address const& address);

// The schemes with a default port and hierarchical form.
bool is_special_scheme(std::string_view scheme);
// 80 for http/ws, 443 for https/wss, 21 for ftp; nullopt for any other scheme (file too).
std::optional<std::uint16_t> default_port(std::string_view scheme);

// A URL's origin: either a tuple (scheme, host, port) or opaque.
class Origin {
public:
    // An opaque origin (file:, data:, about:, and unknown schemes).
    Origin() = default;
    // A tuple origin; `port` is nullopt for the scheme's default port (as URLs store it).
    Origin(std::string scheme, UrlHost host, std::optional<std::uint16_t> port);

    bool is_opaque() const { return opaque_; }
    // Empty / none for an opaque origin.
    std::string const& scheme() const { return scheme_; }
    UrlHost const& host() const { return host_; }
    std::optional<std::uint16_t> port() const { return port_; }

    // "https://example.com", "http://example.com:8080", "https://[::1]"; "null" if opaque.
    // The port appears only when it is not the scheme's default.
    std::string serialize() const;

    // Same origin: both tuple origins with equal scheme, host and port (a port equal to
    // the scheme's default compares equal to no port). An opaque origin is never the same
    // origin as anything, not even a copy of itself: callers that trust an origin must
    // never trust an opaque one.
    bool same_origin(Origin const& other) const;
    friend bool operator==(Origin const& a, Origin const& b) { return a.same_origin(b); }

private:
    bool opaque_ = true;
    std::string scheme_;
    UrlHost host_;
    std::optional<std::uint16_t> port_;
};

class Url {
public:
    // Parses `input` as an absolute URL, or as a reference relative to `base` when given.
    // Leading and trailing C0 control characters and spaces, and every tab and newline,
    // are removed first (as browsers do). Fails with one of the `url_error` texts:
    // "relative URL without a base" for a relative input without a base (also for an
    // empty or blank input), "empty host" for "https://" or "http://user@/", "invalid
    // port number", "invalid domain character", "invalid IPv4 address", ...
    static Result<Url> parse(std::string_view input, Url const* base = nullptr);
    // Parses `input` relative to this URL: parse(input, this).
    Result<Url> resolve(std::string_view input) const { return parse(input, this); }

    // The serialisation ("https://example.com/a?b#c"); href() == serialize(false).
    std::string href() const { return serialize(false); }
    std::string serialize(bool exclude_fragment = false) const;

    // "https" (lower case, no colon) / "https:".
    std::string const& scheme() const { return scheme_; }
    std::string protocol() const { return scheme_ + ":"; }
    bool is_special() const { return special_; }

    // Percent-encoded as stored in the URL; empty when absent.
    std::string const& username() const { return username_; }
    std::string const& password() const { return password_; }
    // True when the user name or the password is non-empty ("https://@host/" has none).
    bool has_credentials() const { return !username_.empty() || !password_.empty(); }

    // The host with ":port" when a non-default port is written ("example.com:8443"), as
    // the browser's URL.host; empty when there is no host.
    std::string host() const;
    // The serialised host alone ("example.com", "127.0.0.1", "[::1]"); empty when none.
    std::string const& hostname() const { return host_.text; }
    // False only for URLs without a host (HostKind::none): "mailto:x", "foo:/path".
    bool has_host() const { return host_.kind != HostKind::none; }
    HostKind host_kind() const { return host_.kind; }
    UrlHost const& parsed_host() const { return host_; }
    // The address when the host is an IPv4 / IPv6 address, else nullopt.
    std::optional<Ipv4Address> ipv4() const;
    std::optional<Ipv6Address> ipv6() const;

    // The written port; nullopt when none was written or it was the scheme's default
    // ("https://a:443/" has none).
    std::optional<std::uint16_t> port() const { return port_; }
    // The written port, else the scheme's default, else nullopt (file:, unknown schemes).
    std::optional<std::uint16_t> port_or_default() const;

    // The path as browsers show it ("/a/b", "" for "foo:", the opaque path of "mailto:x").
    std::string pathname() const;
    // True for URLs like "mailto:x" or "data:,x" whose path is one opaque string.
    bool has_opaque_path() const { return opaque_path_; }

    // The query without "?", nullopt when absent ("https://a/?" has an empty one).
    std::optional<std::string> const& query() const { return query_; }
    // "?query", or "" when the query is absent or empty, as the browser's URL.search.
    std::string search() const;
    // The fragment without "#", nullopt when absent.
    std::optional<std::string> const& fragment() const { return fragment_; }
    // "#fragment", or "" when the fragment is absent or empty, as the browser's URL.hash.
    std::string hash() const;

    Origin origin() const;

    // The browser's setters (URL.pathname = ..., URL.search = ..., URL.hash = ...): the
    // value is parsed as that component alone and percent-encoded as needed; everything
    // else is kept. set_pathname does nothing for a URL with an opaque path. An empty
    // value for set_search / set_hash removes the query / fragment; a leading "?" / "#"
    // is dropped.
    void set_pathname(std::string_view value);
    void set_search(std::string_view value);
    void set_hash(std::string_view value);

    // Equal serialisations.
    friend bool operator==(Url const& a, Url const& b) { return a.href() == b.href(); }

private:
    friend class UrlParser;
    Url() = default;

    std::string scheme_;
    bool special_ = false;
    std::string username_;
    std::string password_;
    UrlHost host_;
    std::optional<std::uint16_t> port_;
    // A list of segments, or exactly one string when opaque_path_.
    std::vector<std::string> path_;
    bool opaque_path_ = false;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// The percent-encode sets of URLs. Each holds the C0 controls and every byte >= 0x7F,
// and they nest: c0_control < fragment; c0_control < query < special_query;
// query < path < userinfo < component < form_urlencoded.
enum class PercentEncodeSet {
    c0_control,
    fragment,
    query,
    special_query,
    path,
    userinfo,
    component,
    form_urlencoded,
};

// Percent-encodes every byte of `input` in `set` and every byte >= 0x80 (input is taken
// as UTF-8 bytes). With `space_as_plus` a space becomes "+" (form encoding).
std::string percent_encode(std::string_view input, PercentEncodeSet set,
                           bool space_as_plus = false);
// Replaces every "%XY" with hex digits X, Y by its byte; other bytes pass unchanged.
std::string percent_decode(std::string_view input);

// The application/x-www-form-urlencoded serialisation: "name=value" pairs joined by "&",
// each side encoded with the form set and spaces as "+" ("a b" -> "a+b", "&" -> "%26").
std::string form_urlencoded_serialize(
    std::vector<std::pair<std::string, std::string>> const& pairs);

}  // namespace corbelwick
