#pragma once
// Verification of minisign signatures (libsodium's Ed25519 and BLAKE2b).
//
// A public key is given as base64 of minisign's two-line key file (an untrusted comment,
// then base64 of "Ed" + 8-byte key id + 32-byte key). A signature is given as base64 of
// minisign's four-line signature file: an untrusted comment; base64 of the algorithm
// ("Ed": the signature covers the bytes themselves; "ED": it covers their BLAKE2b-512
// hash, minisign's default since 0.8), the key id and the 64-byte signature; the trusted
// comment; and base64 of the global signature over the signature and the trusted
// comment's text. Everything is checked: the key id, the signature over the bytes and
// the global signature, so neither the bytes nor the trusted comment can be altered.

#include "common/result.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace corbelwick::updater::package {

enum class SignatureFault {
    base64,        // a layer is not valid base64
    utf8,          // the signature file is not UTF-8 text
    verification,  // a malformed file, another key, or a signature that does not verify
};

struct SignatureError {
    SignatureFault fault = SignatureFault::verification;
    std::string detail;  // for logs and tests; never shown to the user
};

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// Reads base64 of a minisign public key file.
Result<PublicKey, SignatureError> read_public_key(std::string_view encoded_file);

// Verifies `bytes` against base64 of a minisign signature file made with `key`.
Result<void, SignatureError> verify_signature(PublicKey const& key, std::string_view encoded_signature_file,
                                              std::string_view bytes);

}  // namespace corbelwick::updater::package
