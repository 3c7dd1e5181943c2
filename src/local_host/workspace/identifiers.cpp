#include "local_host/workspace/identifiers.hpp"

#include <cstdint>
#include <string>

#include "common/utf8.hpp"
#include "common/uuid.hpp"
#include "local_host/host_texts.hpp"

namespace corbelwick::local_host {

namespace {

constexpr std::size_t kMaxIdentityBytes = 256;

// C0 controls, DEL and the C1 controls U+0080..U+009F (encoded as C2 80..C2 9F).
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F)
            return true;
        if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F)
            return true;
    }
    return false;
}

}  // namespace

HostResult<void> validate_identity(std::string_view id) {
    bool valid = !id.empty() && id.size() <= kMaxIdentityBytes && is_valid_utf8(id) && !has_control_character(id);
    if (!valid)
        return HostError(codes::INVALID_IDENTITY, texts::kInvalidIdentity);
    return {};
}

bool is_workspace_id(std::string_view id) { return is_uuid(id); }

}  // namespace corbelwick::local_host
