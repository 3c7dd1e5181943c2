#include "updater_support/test_signer.hpp"

#include "common/base64.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace corbelwick::updater::fixtures {
namespace {

std::string as_text(std::uint8_t const* data, std::size_t size) {
    return std::string(reinterpret_cast<char const*>(data), size);
}

std::string key_id_hex(std::array<std::uint8_t, 8> const& id) {
    // minisign prints the id as a little-endian 64-bit number in upper-case hex.
    std::string out;
    char digits[3];
    for (std::size_t i = id.size(); i-- > 0;) {
        std::snprintf(digits, sizeof digits, "%02X", id[i]);
        out += digits;
    }
    return out;
}

}  // namespace

TestSigner::TestSigner() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(public_key_.data(), secret_key_.data());
    randombytes_buf(key_id_.data(), key_id_.size());
}

std::optional<TestSigner> TestSigner::from_secret_key_file(std::string_view file_text) {
    // Line two: "Ed", the key derivation algorithm (zero: not encrypted), "B2", 32 bytes
    // of salt, two 8-byte limits, then the key id, the 64-byte secret key (its last 32
    // bytes are the public key) and a 32-byte checksum.
    constexpr std::size_t kIdAt = 54, kSecretAt = kIdAt + 8, kSize = kSecretAt + 64 + 32;
    auto first_end = file_text.find('\n');
    if (first_end == std::string_view::npos) return std::nullopt;
    auto line = file_text.substr(first_end + 1);
    line = line.substr(0, line.find('\n'));
    auto raw = base64_decode(line);
    if (!raw || raw->size() != kSize || raw->compare(0, 2, "Ed") != 0 || raw->compare(2, 2, std::string(2, '\0')) != 0)
        return std::nullopt;
    TestSigner signer;
    std::copy_n(raw->begin() + kIdAt, 8, signer.key_id_.begin());
    std::copy_n(raw->begin() + kSecretAt, 64, signer.secret_key_.begin());
    std::copy_n(raw->begin() + kSecretAt + 32, 32, signer.public_key_.begin());
    return signer;
}

std::string TestSigner::public_key_file() const {
    std::string raw = "Ed" + as_text(key_id_.data(), key_id_.size()) + as_text(public_key_.data(), public_key_.size());
    return "untrusted comment: minisign public key " + key_id_hex(key_id_) + "\n" + base64_encode(raw) + "\n";
}

std::string TestSigner::public_key() const { return base64_encode(public_key_file()); }

std::string TestSigner::signature_file(std::string_view bytes, bool prehashed, std::string_view trusted_comment) const {
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    if (prehashed) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), reinterpret_cast<unsigned char const*>(bytes.data()),
                           bytes.size(), nullptr, 0);
        crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(), secret_key_.data());
    } else {
        crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<unsigned char const*>(bytes.data()),
                             bytes.size(), secret_key_.data());
    }
    std::string signed_comment = as_text(signature.data(), signature.size()) + std::string(trusted_comment);
    std::array<std::uint8_t, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<unsigned char const*>(signed_comment.data()),
                         signed_comment.size(), secret_key_.data());
    std::string line = std::string(prehashed ? "ED" : "Ed") + as_text(key_id_.data(), key_id_.size()) +
                       as_text(signature.data(), signature.size());
    return "untrusted comment: signature from minisign secret key\n" + base64_encode(line) + "\ntrusted comment: " +
           std::string(trusted_comment) + "\n" + base64_encode(as_text(global.data(), global.size())) + "\n";
}

std::string TestSigner::sign(std::string_view bytes, bool prehashed) const {
    return base64_encode(signature_file(bytes, prehashed));
}

}  // namespace corbelwick::updater::fixtures
