#include "local_host/search/prefilter_expression.hpp"

#include <cctype>

namespace corbelwick::local_host {

namespace {

// Vectorscan's compile time grows with counted repetition (a group repeated a few
// hundred times takes seconds, many large repeats minutes), and a compile cannot be
// interrupted: patterns beyond these bounds are left to RE2 alone.
constexpr std::size_t kMaxGroupRepeat = 16;
constexpr std::size_t kMaxRepeatTotal = 1'000;

class Translation {
public:
    explicit Translation(std::string_view pattern) : pattern_(pattern) {}

    std::optional<PrefilterExpression> run(bool ignore_case) {
        while (at_ < pattern_.size()) {
            bool const ok = in_class_ ? class_member() : outside_class();
            if (!ok) return std::nullopt;
        }
        out_.folds_case = ignore_case || inline_folding_;
        if (out_.folds_case && (non_ascii_ || hex_escape_)) return std::nullopt;
        return std::move(out_);
    }

private:
    void emit(std::string_view text) {
        out_.text += text;
        out_.without_line_ends += text;
    }
    void emit_line_end() {
        out_.text += '$';
        out_.without_line_ends += "(?:)";
        out_.tests_line_end = true;
    }
    char peek(std::size_t ahead) const {
        return at_ + ahead < pattern_.size() ? pattern_[at_ + ahead] : '\0';
    }

    bool outside_class() {
        char const c = pattern_[at_];
        switch (c) {
            case '\\': return escape();
            case '$': emit_line_end(); ++at_; return true;
            case '[':
                in_class_ = true;
                emit("[");
                ++at_;
                negated_ = peek(0) == '^';
                if (negated_) {
                    emit("^");
                    ++at_;
                }
                class_first_ = at_;  // a ']' here is a member, not the end
                return true;
            case '(': return group();
            case '{': return repetition();
            case ')':
                last_was_group_ = true;
                emit(")");
                ++at_;
                return true;
            default:
                note_byte(c);
                last_was_group_ = false;
                emit(std::string_view(&pattern_[at_], 1));
                ++at_;
                return true;
        }
    }

    bool class_member() {
        char const c = pattern_[at_];
        if (c == '\\') return escape();
        if (c == '[' && peek(1) == ':') {  // [:alpha:] and [:^alpha:]
            std::size_t end = pattern_.find(":]", at_ + 2);
            if (end == std::string_view::npos) return false;
            emit(pattern_.substr(at_, end + 2 - at_));
            at_ = end + 2;
            return true;
        }
        if (c == ']' && at_ != class_first_) {
            in_class_ = false;
            last_was_group_ = false;
        }
        note_byte(c);
        emit(std::string_view(&pattern_[at_], 1));
        ++at_;
        return true;
    }

    bool escape() {
        char const e = peek(1);
        last_was_group_ = false;
        if (std::isdigit(static_cast<unsigned char>(e))) return false;  // octal codes or back-references
        switch (e) {
            case 'A':
                if (in_class_) return false;
                emit("^");
                break;
            case 'z':
                if (in_class_) return false;
                emit_line_end();
                break;
            case 'C': case 'Q': case 'E': case 'p': case 'P': case '\0':
                return false;
            case 'v':
                emit("\\x0b");
                break;
            case 'S':
                // RE2's \S takes the vertical tab, Vectorscan's does not.
                emit(!in_class_ ? "[\\S\\x0b]" : negated_ ? "\\S" : "\\S\\x0b");
                break;
            case 's':
                if (in_class_ && negated_) return false;  // [^\s] would leave out the vertical tab
                emit("\\s");
                break;
            case 'x':
                hex_escape_ = true;
                if (peek(2) == '{') {  // \x{...} whole, so that its braces are not read as a count
                    std::size_t end = pattern_.find('}', at_);
                    if (end == std::string_view::npos) return false;
                    emit(pattern_.substr(at_, end + 1 - at_));
                    at_ = end + 1;
                    return true;
                }
                emit("\\x");
                break;
            default:
                note_byte(e);
                emit(pattern_.substr(at_, 2));
                break;
        }
        at_ += 2;
        return true;
    }

    bool group() {
        last_was_group_ = false;
        if (peek(1) != '?' || peek(2) == ':' || peek(2) == 'P' || peek(2) == '<') {
            emit("(");
            ++at_;
            return true;
        }
        // A flag group: "(?flags)" or "(?flags:".
        std::size_t end = at_ + 2;
        for (; end < pattern_.size() && pattern_[end] != ')' && pattern_[end] != ':'; ++end) {
            char const flag = pattern_[end];
            if (flag == 'm' || flag == 'U') return false;
            if (flag == 'i') inline_folding_ = true;  // even when switched off: a wider reading is safe
        }
        emit(pattern_.substr(at_, end - at_));
        at_ = end;
        return true;
    }

    // "{n}", "{n,}" or "{n,m}" after an atom; anything else is a literal brace.
    bool repetition() {
        std::size_t end = pattern_.find('}', at_);
        std::string_view body =
            end == std::string_view::npos ? std::string_view() : pattern_.substr(at_ + 1, end - at_ - 1);
        std::size_t bound = 0;
        bool counted = !body.empty() && std::isdigit(static_cast<unsigned char>(body.front()));
        for (char c : body) {
            if (c == ',') continue;
            if (!std::isdigit(static_cast<unsigned char>(c))) {
                counted = false;
                break;
            }
        }
        if (counted) {
            std::size_t value = 0;
            for (char c : body) {
                if (c == ',') {
                    bound = std::max(bound, value);
                    value = 0;
                } else {
                    value = std::min<std::size_t>(value * 10 + static_cast<std::size_t>(c - '0'), 1'000'000);
                }
            }
            bound = std::max(bound, value);
            if (last_was_group_ && bound > kMaxGroupRepeat) return false;
            repeat_total_ += bound;
            if (repeat_total_ > kMaxRepeatTotal) return false;
            emit(pattern_.substr(at_, end + 1 - at_));
            at_ = end + 1;
        } else {
            emit("{");
            ++at_;
        }
        last_was_group_ = false;
        return true;
    }

    void note_byte(char c) {
        if (static_cast<unsigned char>(c) >= 0x80) non_ascii_ = true;
    }

    std::string_view pattern_;
    std::size_t at_ = 0;
    PrefilterExpression out_;
    bool in_class_ = false;
    bool negated_ = false;
    std::size_t class_first_ = 0;
    bool last_was_group_ = false;
    bool inline_folding_ = false;
    bool non_ascii_ = false;
    bool hex_escape_ = false;
    std::size_t repeat_total_ = 0;
};

}  // namespace

std::optional<PrefilterExpression> prefilter_expression(std::string_view pattern, bool ignore_case) {
    return Translation(pattern).run(ignore_case);
}

}  // namespace corbelwick::local_host
