#include "shell/windows/hub/preview_file.hpp"

#include "common/base64.hpp"

#include <algorithm>

namespace corbelwick::preview_window {

namespace {

bool length_within(std::string const& text, std::size_t least, std::size_t most) {
    return text.size() >= least && text.size() <= most;
}

bool has_control_character(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

}  // namespace

PreviewFile preview_file_from_json(nlohmann::ordered_json const& value) {
    return {value.at("id").get<std::string>(),          value.at("accountId").get<std::string>(),
            value.at("name").get<std::string>(),        value.at("description").get<std::string>(),
            value.at("mimeType").get<std::string>(),    value.at("base64").get<std::string>()};
}

nlohmann::ordered_json to_json(PreviewFile const& file) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = file.id;
    out["accountId"] = file.account_id;
    out["name"] = file.name;
    out["description"] = file.description;
    out["mimeType"] = file.mime_type;
    out["base64"] = file.base64;
    return out;
}

Result<void> validate(PreviewFile const& file) {
    bool lengths_ok = length_within(file.id, 1, 128) && length_within(file.account_id, 1, 256) &&
                      length_within(file.name, 1, 4096) && length_within(file.description, 0, 8192) &&
                      length_within(file.mime_type, 0, 256) && length_within(file.base64, 0, kMaxBase64Length);
    // The name's last segment becomes the window title, where a line break or another
    // control character could make one file look like another.
    if (!lengths_ok || has_control_character(file.name)) return Error(std::string(kInvalidFile));
    auto decoded = base64_decode(file.base64);
    if (!decoded) return Error(std::string(kInvalidData));
    if (decoded->size() > kMaxContentBytes) return Error(std::string(kFileTooLarge));
    return {};
}

std::string window_title(std::string_view name) {
    auto cut = name.find_last_of("/\\");
    auto segment = cut == std::string_view::npos ? name : name.substr(cut + 1);
    return std::string(segment) + " \u00B7 CorbelWick";
}

}  // namespace corbelwick::preview_window
