#pragma once
// The basic URL parser's state machine, shared by Url::parse and the setters (which
// start it in the state of the component they replace). Not part of the interface.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/url/url.hpp"

namespace corbelwick {

enum class UrlState {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

class UrlParser {
public:
    UrlParser(std::string_view input, Url const* base, Url& url, std::optional<UrlState> state_override)
        : input_(input), base_(base), url_(url), override_(state_override),
          state_(state_override.value_or(UrlState::scheme_start)) {}

    // Runs the state machine to the end of the input. With a state override, an early
    // return means success, as the setters expect.
    Result<void> run();

private:
    // The byte at k, or -1 at the end of the input.
    int at(size_t k) const { return k < input_.size() ? static_cast<unsigned char>(input_[k]) : -1; }
    std::string_view remaining() const {
        return pointer_ + 1 <= input_.size() ? input_.substr(pointer_ + 1) : std::string_view{};
    }
    std::string_view rest_from_pointer() const {
        return pointer_ <= input_.size() ? input_.substr(pointer_) : std::string_view{};
    }
    // Steps the pointer back by one so the loop's increment revisits the same position.
    // The pointer is unsigned; stepping back from 0 wraps and the increment brings it back.
    void step_back() { --pointer_; }

    bool url_is_special() const { return url_.special_; }
    void set_scheme(std::string scheme) {
        url_.special_ = is_special_scheme(scheme);
        url_.scheme_ = std::move(scheme);
    }
    void shorten_path();
    void copy_authority_from_base() {
        url_.username_ = base_->username_;
        url_.password_ = base_->password_;
        url_.host_ = base_->host_;
        url_.port_ = base_->port_;
    }

    std::string_view input_;
    Url const* base_;
    Url& url_;
    std::optional<UrlState> override_;
    UrlState state_;
    size_t pointer_ = 0;
    std::string buffer_;
    bool at_sign_seen_ = false;
    bool inside_brackets_ = false;
    bool password_token_seen_ = false;
};

}  // namespace corbelwick
