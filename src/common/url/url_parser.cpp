// The basic URL parser: one pass over the input, a state per URL part, as browsers do it.
// Works on UTF-8 bytes; a non-ASCII byte never matches a delimiter, and percent-encoding
// byte by byte equals encoding each code point's UTF-8 form.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/url/url.hpp"
#include "common/url/url_detail.hpp"
#include "common/url/url_parser.hpp"

namespace corbelwick {

using url_detail::append_percent_encoded;
using url_detail::ascii_lower;
using url_detail::is_ascii_alpha;
using url_detail::is_ascii_digit;
using url_detail::url_failure;

namespace {

constexpr int kEof = -1;

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
           (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return is_windows_drive_letter(s) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2)))
        return false;
    if (s.size() == 2)
        return true;
    char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(static_cast<unsigned char>(a[i])) != ascii_lower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool is_single_dot_segment(std::string_view s) {
    return s == "." || equals_ignoring_ascii_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
    return s == ".." || equals_ignoring_ascii_case(s, ".%2e") ||
           equals_ignoring_ascii_case(s, "%2e.") || equals_ignoring_ascii_case(s, "%2e%2e");
}

}  // namespace

void UrlParser::shorten_path() {
    auto& path = url_.path_;
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0]))
        return;
    if (!path.empty())
        path.pop_back();
}

Result<void> UrlParser::run() {
    for (;; ++pointer_) {
        int const c = at(pointer_);
        switch (state_) {
        case UrlState::scheme_start:
            if (c != kEof && is_ascii_alpha(static_cast<unsigned char>(c))) {
                buffer_.push_back(static_cast<char>(ascii_lower(static_cast<unsigned char>(c))));
                state_ = UrlState::scheme;
            } else if (!override_) {
                state_ = UrlState::no_scheme;
                step_back();
            } else {
                return url_failure(url_error::kRelativeUrlWithoutBase);
            }
            break;

        case UrlState::scheme:
            if (c != kEof && (is_ascii_alpha(static_cast<unsigned char>(c)) || is_ascii_digit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) {
                buffer_.push_back(static_cast<char>(ascii_lower(static_cast<unsigned char>(c))));
            } else if (c == ':') {
                set_scheme(std::move(buffer_));
                buffer_.clear();
                if (url_.scheme_ == "file") {
                    state_ = UrlState::file;
                } else if (url_is_special() && base_ && base_->scheme_ == url_.scheme_) {
                    state_ = UrlState::special_relative_or_authority;
                } else if (url_is_special()) {
                    state_ = UrlState::special_authority_slashes;
                } else if (remaining().starts_with('/')) {
                    state_ = UrlState::path_or_authority;
                    ++pointer_;
                } else {
                    url_.opaque_path_ = true;
                    url_.path_.assign(1, std::string());
                    state_ = UrlState::opaque_path;
                }
            } else if (!override_) {
                buffer_.clear();
                state_ = UrlState::no_scheme;
                pointer_ = std::numeric_limits<size_t>::max();  // start over at 0
            } else {
                return url_failure(url_error::kRelativeUrlWithoutBase);
            }
            break;

        case UrlState::no_scheme:
            if (!base_)
                return url_failure(url_error::kRelativeUrlWithoutBase);
            if (base_->opaque_path_ && c != '#')
                return url_failure(url_error::kRelativeUrlWithCannotBeABaseBase);
            if (base_->opaque_path_) {
                set_scheme(base_->scheme_);
                url_.path_ = base_->path_;
                url_.opaque_path_ = true;
                url_.query_ = base_->query_;
                url_.fragment_ = std::string();
                state_ = UrlState::fragment;
            } else if (base_->scheme_ != "file") {
                state_ = UrlState::relative;
                step_back();
            } else {
                state_ = UrlState::file;
                step_back();
            }
            break;

        case UrlState::special_relative_or_authority:
            if (c == '/' && remaining().starts_with('/')) {
                state_ = UrlState::special_authority_ignore_slashes;
                ++pointer_;
            } else {
                state_ = UrlState::relative;
                step_back();
            }
            break;

        case UrlState::path_or_authority:
            if (c == '/') {
                state_ = UrlState::authority;
            } else {
                state_ = UrlState::path;
                step_back();
            }
            break;

        case UrlState::relative:
            set_scheme(base_->scheme_);
            if (c == '/' || (url_is_special() && c == '\\')) {
                state_ = UrlState::relative_slash;
            } else {
                copy_authority_from_base();
                url_.path_ = base_->path_;
                url_.query_ = base_->query_;
                if (c == '?') {
                    url_.query_ = std::string();
                    state_ = UrlState::query;
                } else if (c == '#') {
                    url_.fragment_ = std::string();
                    state_ = UrlState::fragment;
                } else if (c != kEof) {
                    url_.query_.reset();
                    shorten_path();
                    state_ = UrlState::path;
                    step_back();
                }
            }
            break;

        case UrlState::relative_slash:
            if (url_is_special() && (c == '/' || c == '\\')) {
                state_ = UrlState::special_authority_ignore_slashes;
            } else if (c == '/') {
                state_ = UrlState::authority;
            } else {
                copy_authority_from_base();
                state_ = UrlState::path;
                step_back();
            }
            break;

        case UrlState::special_authority_slashes:
            if (c == '/' && remaining().starts_with('/')) {
                state_ = UrlState::special_authority_ignore_slashes;
                ++pointer_;
            } else {
                state_ = UrlState::special_authority_ignore_slashes;
                step_back();
            }
            break;

        case UrlState::special_authority_ignore_slashes:
            if (c != '/' && c != '\\') {
                state_ = UrlState::authority;
                step_back();
            }
            break;

        case UrlState::authority:
            if (c == '@') {
                if (at_sign_seen_)
                    buffer_.insert(0, "%40");
                at_sign_seen_ = true;
                for (char ch : buffer_) {
                    if (ch == ':' && !password_token_seen_) {
                        password_token_seen_ = true;
                        continue;
                    }
                    auto& target = password_token_seen_ ? url_.password_ : url_.username_;
                    append_percent_encoded(target, static_cast<unsigned char>(ch), PercentEncodeSet::userinfo);
                }
                buffer_.clear();
            } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url_is_special() && c == '\\')) {
                if (at_sign_seen_ && buffer_.empty())
                    return url_failure(url_error::kEmptyHost);
                pointer_ -= buffer_.size() + 1;
                buffer_.clear();
                state_ = UrlState::host;
            } else {
                buffer_.push_back(static_cast<char>(c));
            }
            break;

        case UrlState::host:
            if (c == ':' && !inside_brackets_) {
                if (buffer_.empty())
                    return url_failure(url_error::kEmptyHost);
                url_.host_ = TRY(parse_url_host(buffer_, url_is_special()));
                buffer_.clear();
                state_ = UrlState::port;
            } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url_is_special() && c == '\\')) {
                step_back();
                if (url_is_special() && buffer_.empty())
                    return url_failure(url_error::kEmptyHost);
                url_.host_ = TRY(parse_url_host(buffer_, url_is_special()));
                buffer_.clear();
                state_ = UrlState::path_start;
            } else {
                if (c == '[')
                    inside_brackets_ = true;
                if (c == ']')
                    inside_brackets_ = false;
                buffer_.push_back(static_cast<char>(c));
            }
            break;

        case UrlState::port:
            if (c != kEof && is_ascii_digit(static_cast<unsigned char>(c))) {
                buffer_.push_back(static_cast<char>(c));
            } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url_is_special() && c == '\\')) {
                if (!buffer_.empty()) {
                    // Leading zeros are allowed; only the value must fit.
                    uint32_t port = 0;
                    for (char d : buffer_) {
                        port = port * 10 + static_cast<uint32_t>(d - '0');
                        if (port > 65535)
                            return url_failure(url_error::kInvalidPortNumber);
                    }
                    auto defaulted = default_port(url_.scheme_);
                    if (defaulted && *defaulted == port)
                        url_.port_.reset();
                    else
                        url_.port_ = static_cast<uint16_t>(port);
                    buffer_.clear();
                }
                state_ = UrlState::path_start;
                step_back();
            } else {
                return url_failure(url_error::kInvalidPortNumber);
            }
            break;

        case UrlState::file:
            set_scheme("file");
            url_.host_ = UrlHost{HostKind::empty, {}, 0, {}};
            if (c == '/' || c == '\\') {
                state_ = UrlState::file_slash;
            } else if (base_ && base_->scheme_ == "file") {
                url_.host_ = base_->host_;
                url_.path_ = base_->path_;
                url_.query_ = base_->query_;
                if (c == '?') {
                    url_.query_ = std::string();
                    state_ = UrlState::query;
                } else if (c == '#') {
                    url_.fragment_ = std::string();
                    state_ = UrlState::fragment;
                } else if (c != kEof) {
                    url_.query_.reset();
                    if (!starts_with_windows_drive_letter(rest_from_pointer()))
                        shorten_path();
                    else
                        url_.path_.clear();
                    state_ = UrlState::path;
                    step_back();
                }
            } else {
                state_ = UrlState::path;
                step_back();
            }
            break;

        case UrlState::file_slash:
            if (c == '/' || c == '\\') {
                state_ = UrlState::file_host;
            } else {
                if (base_ && base_->scheme_ == "file") {
                    url_.host_ = base_->host_;
                    if (!starts_with_windows_drive_letter(rest_from_pointer()) && !base_->path_.empty() &&
                        is_normalized_windows_drive_letter(base_->path_[0]))
                        url_.path_.push_back(base_->path_[0]);
                }
                state_ = UrlState::path;
                step_back();
            }
            break;

        case UrlState::file_host:
            if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                step_back();
                if (!override_ && is_windows_drive_letter(buffer_)) {
                    // The buffer is kept: it becomes the path's first segment.
                    state_ = UrlState::path;
                } else if (buffer_.empty()) {
                    url_.host_ = UrlHost{HostKind::empty, {}, 0, {}};
                    state_ = UrlState::path_start;
                } else {
                    auto host = TRY(parse_url_host(buffer_, true));
                    if (host.kind == HostKind::domain && host.text == "localhost")
                        host = UrlHost{HostKind::empty, {}, 0, {}};
                    url_.host_ = std::move(host);
                    buffer_.clear();
                    state_ = UrlState::path_start;
                }
            } else {
                buffer_.push_back(static_cast<char>(c));
            }
            break;

        case UrlState::path_start:
            if (url_is_special()) {
                state_ = UrlState::path;
                if (c != '/' && c != '\\')
                    step_back();
            } else if (!override_ && c == '?') {
                url_.query_ = std::string();
                state_ = UrlState::query;
            } else if (!override_ && c == '#') {
                url_.fragment_ = std::string();
                state_ = UrlState::fragment;
            } else if (c != kEof) {
                state_ = UrlState::path;
                if (c != '/')
                    step_back();
            } else if (override_ && url_.host_.kind == HostKind::none) {
                url_.path_.emplace_back();
            }
            break;

        case UrlState::path: {
            bool const slash = c == '/' || (url_is_special() && c == '\\');
            if (c == kEof || slash || (!override_ && (c == '?' || c == '#'))) {
                if (is_double_dot_segment(buffer_)) {
                    shorten_path();
                    if (!slash)
                        url_.path_.emplace_back();
                } else if (is_single_dot_segment(buffer_) && !slash) {
                    url_.path_.emplace_back();
                } else if (!is_single_dot_segment(buffer_)) {
                    if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_))
                        buffer_[1] = ':';
                    url_.path_.push_back(std::move(buffer_));
                }
                buffer_.clear();
                if (c == '?') {
                    url_.query_ = std::string();
                    state_ = UrlState::query;
                } else if (c == '#') {
                    url_.fragment_ = std::string();
                    state_ = UrlState::fragment;
                }
            } else {
                append_percent_encoded(buffer_, static_cast<unsigned char>(c), PercentEncodeSet::path);
            }
            break;
        }

        case UrlState::opaque_path:
            if (c == '?') {
                url_.query_ = std::string();
                state_ = UrlState::query;
            } else if (c == '#') {
                url_.fragment_ = std::string();
                state_ = UrlState::fragment;
            } else if (c == ' ') {
                // A space just before the query or fragment would be lost to trimming when
                // those are removed later, so it is kept visible.
                int next = at(pointer_ + 1);
                url_.path_[0] += (next == '?' || next == '#') ? "%20" : " ";
            } else if (c != kEof) {
                append_percent_encoded(url_.path_[0], static_cast<unsigned char>(c), PercentEncodeSet::c0_control);
            }
            break;

        case UrlState::query:
            if ((!override_ && c == '#') || c == kEof) {
                auto set = url_is_special() ? PercentEncodeSet::special_query : PercentEncodeSet::query;
                if (!url_.query_)
                    url_.query_ = std::string();
                for (char ch : buffer_)
                    append_percent_encoded(*url_.query_, static_cast<unsigned char>(ch), set);
                buffer_.clear();
                if (c == '#') {
                    url_.fragment_ = std::string();
                    state_ = UrlState::fragment;
                }
            } else {
                buffer_.push_back(static_cast<char>(c));
            }
            break;

        case UrlState::fragment:
            if (c != kEof) {
                if (!url_.fragment_)
                    url_.fragment_ = std::string();
                append_percent_encoded(*url_.fragment_, static_cast<unsigned char>(c), PercentEncodeSet::fragment);
            }
            break;
        }
        if (pointer_ == input_.size())
            return {};
    }
}

}  // namespace corbelwick
