#pragma once
// The release origin the test build names: a loopback port of its own, whose packages the
// test signs with the key the build trusts.

#include "support/read_file.hpp"
#include "support/test_service.hpp"
#include "updater_support/test_signer.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace corbelwick::test {

// The port of the build's update origin, when it is a loopback one ("https://127.0.0.1:N").
inline std::optional<std::uint16_t> update_origin_port() {
    std::string origin = CORBELWICK_UPDATE_ORIGIN;
    std::string const prefix = "https://127.0.0.1:";
    if (!origin.starts_with(prefix)) return std::nullopt;
    return static_cast<std::uint16_t>(std::stoi(origin.substr(prefix.size())));
}

// Options for a service that stands in for the build's update origin; none when the build's
// origin is not a loopback one with a test key.
inline std::optional<TestServiceOptions> update_origin_options() {
    auto port = update_origin_port();
    if (!port || std::string(CORBELWICK_TEST_UPDATER_KEY).empty()) return std::nullopt;
    TestServiceOptions options;
    options.ca = std::make_pair(test_support::read_file(CORBELWICK_TEST_CA_PEM),
                                test_support::read_file(CORBELWICK_TEST_CA_KEY));
    options.port = *port;
    return options;
}

// The signer whose key the build trusts.
inline std::optional<updater::fixtures::TestSigner> update_signer() {
    auto secret = std::filesystem::path(CORBELWICK_TEST_UPDATER_KEY).replace_extension(".key");
    return updater::fixtures::TestSigner::from_secret_key_file(test_support::read_file(secret));
}

}  // namespace corbelwick::test
