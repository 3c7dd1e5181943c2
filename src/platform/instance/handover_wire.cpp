#include "platform/instance/single_instance.hpp"

#include <cstdint>

namespace corbelwick::platform {

namespace {

constexpr std::string_view kMagic = "CWH1";

void put_u32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void put_text(std::string& out, std::string_view text) {
    put_u32(out, static_cast<std::uint32_t>(text.size()));
    out += text;
}

class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    bool u32(std::uint32_t& value) {
        if (bytes_.size() < 4) return false;
        value = 0;
        for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes_[i])) << (8 * i);
        bytes_.remove_prefix(4);
        return true;
    }
    bool text(std::string& value) {
        std::uint32_t length = 0;
        if (!u32(length) || bytes_.size() < length) return false;
        value.assign(bytes_.substr(0, length));
        bytes_.remove_prefix(length);
        return true;
    }
    bool done() const { return bytes_.empty(); }

private:
    std::string_view bytes_;
};

}  // namespace

std::string encode_handover(Handover const& handover) {
    std::string body;
    put_u32(body, static_cast<std::uint32_t>(handover.arguments.size()));
    for (auto const& argument : handover.arguments) put_text(body, argument);
    put_text(body, handover.working_directory);
    std::string frame(kMagic);
    put_u32(frame, static_cast<std::uint32_t>(body.size()));
    return frame + body;
}

Result<Handover> decode_handover(std::string_view bytes) {
    Error malformed("malformed hand-over");
    if (!bytes.starts_with(kMagic)) return malformed;
    Reader reader(bytes.substr(kMagic.size()));
    std::uint32_t length = 0;
    if (!reader.u32(length) || length != bytes.size() - kMagic.size() - 4) return malformed;
    std::uint32_t count = 0;
    if (!reader.u32(count)) return malformed;
    Handover handover;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string argument;
        if (!reader.text(argument)) return malformed;
        handover.arguments.push_back(std::move(argument));
    }
    if (!reader.text(handover.working_directory) || !reader.done()) return malformed;
    return handover;
}

}  // namespace corbelwick::platform
