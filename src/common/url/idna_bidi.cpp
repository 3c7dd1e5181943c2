// The bidi rule for international domain names, over every label of the name: libidn2
// checks one label at a time, which lets a left-to-right label that starts with a digit
// sit beside a right-to-left one ("0a.\u05D0"), a name that displays misleadingly.

#include <fribidi.h>

#include <string>
#include <vector>

#include "common/url/url_detail.hpp"

namespace corbelwick::url_detail {
namespace {

enum class Bidi { L, R, AL, AN, EN, ES, CS, ET, ON, BN, NSM, other };

Bidi bidi_class(char32_t cp) {
    switch (fribidi_get_bidi_type(cp)) {
    case FRIBIDI_TYPE_LTR: return Bidi::L;
    case FRIBIDI_TYPE_RTL: return Bidi::R;
    case FRIBIDI_TYPE_AL: return Bidi::AL;
    case FRIBIDI_TYPE_AN: return Bidi::AN;
    case FRIBIDI_TYPE_EN: return Bidi::EN;
    case FRIBIDI_TYPE_ES: return Bidi::ES;
    case FRIBIDI_TYPE_CS: return Bidi::CS;
    case FRIBIDI_TYPE_ET: return Bidi::ET;
    case FRIBIDI_TYPE_ON: return Bidi::ON;
    case FRIBIDI_TYPE_BN: return Bidi::BN;
    case FRIBIDI_TYPE_NSM: return Bidi::NSM;
    default: return Bidi::other;
    }
}

bool label_satisfies_bidi_rule(std::u32string const& label) {
    std::vector<Bidi> classes;
    classes.reserve(label.size());
    for (char32_t cp : label)
        classes.push_back(bidi_class(cp));
    Bidi const first = classes.front();
    if (first != Bidi::L && first != Bidi::R && first != Bidi::AL)
        return false;
    // The last character that is not a non-spacing mark.
    size_t end = classes.size();
    while (end > 0 && classes[end - 1] == Bidi::NSM)
        --end;
    if (end == 0)
        return false;
    Bidi const last = classes[end - 1];
    if (first == Bidi::L) {
        for (Bidi c : classes)
            if (c != Bidi::L && c != Bidi::EN && c != Bidi::ES && c != Bidi::CS && c != Bidi::ET &&
                c != Bidi::ON && c != Bidi::BN && c != Bidi::NSM)
                return false;
        return last == Bidi::L || last == Bidi::EN;
    }
    bool has_en = false, has_an = false;
    for (Bidi c : classes) {
        if (c == Bidi::L || c == Bidi::other)
            return false;
        has_en = has_en || c == Bidi::EN;
        has_an = has_an || c == Bidi::AN;
    }
    if (has_en && has_an)
        return false;
    return last == Bidi::R || last == Bidi::AL || last == Bidi::EN || last == Bidi::AN;
}

}  // namespace

bool satisfies_bidi_rule(std::vector<std::u32string> const& labels) {
    bool bidi_domain = false;
    for (auto const& label : labels)
        for (char32_t cp : label) {
            Bidi c = cp < 0x80 ? Bidi::L : bidi_class(cp);
            if (c == Bidi::R || c == Bidi::AL || c == Bidi::AN) {
                bidi_domain = true;
                break;
            }
        }
    if (!bidi_domain)
        return true;
    for (auto const& label : labels)
        if (!label.empty() && !label_satisfies_bidi_rule(label))
            return false;
    return true;
}

}  // namespace corbelwick::url_detail
