// The validity rules URL hosts apply to each whole label after mapping, beyond the
// mapping table's own: no leading combining mark, and ZWNJ and ZWJ only in the contexts
// where they change how a word is written (the joiner rules of RFC 5892, appendix A).

#include <unictype.h>

#include <string>

#include "common/url/url_detail.hpp"

namespace corbelwick::url_detail {
namespace {

constexpr char32_t kZwnj = 0x200C;
constexpr char32_t kZwj = 0x200D;

bool after_virama(std::u32string const& label, size_t i) {
    return i > 0 && uc_combining_class(label[i - 1]) == UC_CCC_VR;
}

// ZWNJ between a character that would join the next one and one that would join the
// previous one, with only transparent characters (marks) in between. Each scan stops at the next
// non-transparent character, so a label is read a bounded number of times.
bool zwnj_breaks_a_join(std::u32string const& label, size_t i) {
    size_t before = i;
    while (before > 0 && uc_joining_type(label[before - 1]) == UC_JOINING_TYPE_T)
        --before;
    if (before == 0)
        return false;
    int const left = uc_joining_type(label[before - 1]);
    if (left != UC_JOINING_TYPE_L && left != UC_JOINING_TYPE_D)
        return false;
    size_t after = i + 1;
    while (after < label.size() && uc_joining_type(label[after]) == UC_JOINING_TYPE_T)
        ++after;
    if (after == label.size())
        return false;
    int const right = uc_joining_type(label[after]);
    return right == UC_JOINING_TYPE_R || right == UC_JOINING_TYPE_D;
}

}  // namespace

bool satisfies_label_rules(std::u32string const& label) {
    if (!label.empty() && uc_is_general_category(label.front(), UC_CATEGORY_M))
        return false;
    for (size_t i = 0; i < label.size(); ++i) {
        if (label[i] == kZwj && !after_virama(label, i))
            return false;
        if (label[i] == kZwnj && !after_virama(label, i) && !zwnj_breaks_a_join(label, i))
            return false;
    }
    return true;
}

}  // namespace corbelwick::url_detail
