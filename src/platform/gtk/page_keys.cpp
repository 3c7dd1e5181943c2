#include "platform/gtk/page_keys.hpp"

#include "common/random.hpp"

namespace corbelwick::platform::gtk {

namespace {

// 43 characters of 62: about 256 bits.
constexpr std::size_t kKeyLength = 43;

bool same_key(std::string_view a, std::string_view b) {
    if (a.size() != b.size() || a.empty()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

}  // namespace

PageKeys::PageKeys() : current_(random_alphanumerics(kKeyLength)), next_(random_alphanumerics(kKeyLength)) {}

std::string const& PageKeys::rotate() {
    current_ = std::move(next_);
    next_ = random_alphanumerics(kKeyLength);
    return next_;
}

bool PageKeys::accepts(std::string_view key) const {
    // Both comparisons always run, so the time does not tell which key matched.
    bool current = same_key(key, current_);
    bool next = same_key(key, next_);
    return current || next;
}

}  // namespace corbelwick::platform::gtk
