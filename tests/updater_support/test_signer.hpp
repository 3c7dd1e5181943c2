#pragma once
// A minisign signer for tests: a fresh libsodium key pair with a random key id, writing
// minisign's own public key and signature file formats (both algorithms), so release
// fixtures can be signed and every part of a signature can be tampered with.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corbelwick::updater::fixtures {

class TestSigner {
public:
    TestSigner();
    // The key pair of an unencrypted minisign secret key file (`minisign -G -W`), such as
    // the one a test build is made to trust; none when the text is not one.
    static std::optional<TestSigner> from_secret_key_file(std::string_view file_text);

    // The two-line public key file, and its base64 as the program is configured with.
    std::string public_key_file() const;
    std::string public_key() const;

    // The four-line signature file of `bytes`: "ED" (BLAKE2b-512 prehash, minisign's
    // default) or the legacy "Ed" over the bytes themselves.
    std::string signature_file(std::string_view bytes, bool prehashed = true,
                               std::string_view trusted_comment = "timestamp:1767225600\tfile:package") const;
    // Its base64, as release manifests carry it.
    std::string sign(std::string_view bytes, bool prehashed = true) const;

    std::array<std::uint8_t, 8> const& key_id() const { return key_id_; }

private:
    std::array<std::uint8_t, 8> key_id_{};
    std::array<std::uint8_t, 32> public_key_{};
    std::array<std::uint8_t, 64> secret_key_{};
};

}  // namespace corbelwick::updater::fixtures
