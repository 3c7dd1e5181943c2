#include "updater/package/package.hpp"

#include "updater/package/minisign.hpp"

namespace corbelwick::updater::package {
namespace {

PackageError signature_error(SignatureError const& error) {
    PackageError out;
    switch (error.fault) {
        case SignatureFault::base64: out.kind = PackageErrorKind::signature_base64; break;
        case SignatureFault::utf8: out.kind = PackageErrorKind::signature_utf8; break;
        case SignatureFault::verification: out.kind = PackageErrorKind::signature_verification; break;
    }
    out.chain = ErrorChain("signature verification failed");
    out.chain.caused_by(error.detail);
    return out;
}

}  // namespace

ClientOptions package_client_options() {
    return [](platform::http::ClientConfig& config) {
        config.follow_redirects = false;
        config.read_timeout = std::chrono::seconds(60);
    };
}

PackageError package_error(std::string text) {
    PackageError error;
    error.kind = PackageErrorKind::other;
    error.chain = ErrorChain(std::move(text));
    return error;
}

Result<VerifiedPackage, PackageError> verify_package(std::string_view public_key, std::string_view signature,
                                                     std::string bytes) {
    auto key = read_public_key(public_key);
    if (!key) return signature_error(key.error());
    if (auto verified = verify_signature(*key, signature, bytes); !verified) return signature_error(verified.error());
    return VerifiedPackage(std::move(bytes));
}

}  // namespace corbelwick::updater::package
