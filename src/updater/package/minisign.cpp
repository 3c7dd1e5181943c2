#include "updater/package/minisign.hpp"

#include "common/base64.hpp"
#include "common/utf8.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace corbelwick::updater::package {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kAlgorithmBytes = 2;
constexpr std::size_t kKeyIdBytes = 8;
constexpr std::size_t kSignatureBytes = crypto_sign_BYTES;  // 64
// A minisign comment is one line of at most 1 KiB; anything longer is not its file.
constexpr std::size_t kMaxCommentBytes = 1024;

SignatureError fail(SignatureFault fault, std::string detail) { return SignatureError{fault, std::move(detail)}; }

void init_sodium_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0) std::abort();  // no safe way on without the library
    });
}

// The file's lines; the last one may or may not end with a line break, and a carriage
// return before a line break is tolerated (a file written on another system).
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

Result<std::string, SignatureError> decode(std::string_view text, char const* what) {
    auto bytes = base64_decode(text);
    if (!bytes) return fail(SignatureFault::base64, std::string(what) + ": " + bytes.error().message);
    return std::move(*bytes);
}

bool comment_line(std::string_view line, std::string_view prefix) {
    return line.starts_with(prefix) && line.size() - prefix.size() <= kMaxCommentBytes;
}

}  // namespace

Result<PublicKey, SignatureError> read_public_key(std::string_view encoded_file) {
    auto file = TRY(decode(encoded_file, "public key file"));
    if (!is_valid_utf8(file)) return fail(SignatureFault::utf8, "public key file is not UTF-8");
    auto lines = lines_of(file);
    if (lines.size() != 2 || !comment_line(lines[0], kUntrusted))
        return fail(SignatureFault::verification, "not a minisign public key file");
    auto raw = TRY(decode(lines[1], "public key"));
    if (raw.size() != kAlgorithmBytes + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES || raw.compare(0, 2, "Ed") != 0)
        return fail(SignatureFault::verification, "not an Ed25519 minisign public key");
    PublicKey key;
    std::memcpy(key.key_id.data(), raw.data() + kAlgorithmBytes, kKeyIdBytes);
    std::memcpy(key.key.data(), raw.data() + kAlgorithmBytes + kKeyIdBytes, key.key.size());
    return key;
}

Result<void, SignatureError> verify_signature(PublicKey const& key, std::string_view encoded_signature_file,
                                              std::string_view bytes) {
    init_sodium_once();
    auto file = TRY(decode(encoded_signature_file, "signature file"));
    if (!is_valid_utf8(file)) return fail(SignatureFault::utf8, "signature file is not UTF-8");
    auto lines = lines_of(file);
    if (lines.size() != 4 || !comment_line(lines[0], kUntrusted) || !comment_line(lines[2], kTrusted))
        return fail(SignatureFault::verification, "not a minisign signature file");

    auto signature_line = TRY(decode(lines[1], "signature"));
    if (signature_line.size() != kAlgorithmBytes + kKeyIdBytes + kSignatureBytes)
        return fail(SignatureFault::verification, "signature has the wrong length");
    auto algorithm = std::string_view(signature_line).substr(0, kAlgorithmBytes);
    bool prehashed = algorithm == "ED";
    if (!prehashed && algorithm != "Ed") return fail(SignatureFault::verification, "unknown signature algorithm");
    if (!std::equal(key.key_id.begin(), key.key_id.end(),
                    reinterpret_cast<unsigned char const*>(signature_line.data()) + kAlgorithmBytes))
        return fail(SignatureFault::verification, "signed with another key");
    auto const* signature = reinterpret_cast<unsigned char const*>(signature_line.data()) + kAlgorithmBytes + kKeyIdBytes;

    auto global = TRY(decode(lines[3], "global signature"));
    if (global.size() != kSignatureBytes) return fail(SignatureFault::verification, "global signature has the wrong length");

    int verified = -1;
    auto const* data = reinterpret_cast<unsigned char const*>(bytes.data());
    if (prehashed) {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), data, bytes.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(signature, digest.data(), digest.size(), key.key.data());
    } else {
        verified = crypto_sign_verify_detached(signature, data, bytes.size(), key.key.data());
    }
    if (verified != 0) return fail(SignatureFault::verification, "the signature does not match the bytes");

    // The trusted comment is authenticated together with the signature it belongs to.
    auto comment = lines[2].substr(kTrusted.size());
    std::string signed_comment(reinterpret_cast<char const*>(signature), kSignatureBytes);
    signed_comment.append(comment);
    if (crypto_sign_verify_detached(reinterpret_cast<unsigned char const*>(global.data()),
                                    reinterpret_cast<unsigned char const*>(signed_comment.data()),
                                    signed_comment.size(), key.key.data()) != 0)
        return fail(SignatureFault::verification, "the global signature does not match the trusted comment");
    return {};
}

}  // namespace corbelwick::updater::package
