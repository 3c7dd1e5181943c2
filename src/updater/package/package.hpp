#pragma once
// The updater package: what finds this program's releases, fetches a release's package,
// proves it was signed with the updater key, installs it in place of the running program
// and starts the new one. The update flows depend only on this interface; the Linux form
// (AppImage) lives in updater/linux/.
//
// Thread-safety: every call blocks and may run on any thread, one operation at a time.
// Blocking calls take a stop question that they ask between pieces of work (and every
// few milliseconds while a request waits); when it answers true they return early with
// an error.

#include "common/result.hpp"
#include "platform/http/http_client.hpp"
#include "updater/network/failure.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corbelwick::updater::package {

using network::PackageError;
using network::PackageErrorKind;
using StopQuestion = std::function<bool()>;

// Changes the HTTP client settings of every request the package makes.
using ClientOptions = std::function<void(platform::http::ClientConfig& config)>;

struct ClientSettings {
    std::string public_key;              // base64 of a minisign public key file
    std::string target;                  // the platform key in release documents
    std::vector<std::string> endpoints;  // release document URLs, tried in order
    std::vector<platform::http::Header> headers;  // sent with every request
    ClientOptions options;
};

// A release the check found: copyable, carrying everything a later download needs.
struct Release {
    nlohmann::json raw;  // the whole release document
    std::string version;
    std::optional<std::string> notes;
    std::string url;        // the target's package
    std::string signature;  // base64 of the package's minisign signature file
    std::chrono::seconds download_timeout{1200};
    ClientSettings settings;  // applied again to the download
};

// Package bytes whose signature has been verified against the updater key. Only
// verify_package makes one, so nothing unverified can reach an install.
class VerifiedPackage {
public:
    std::string const& bytes() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }

private:
    friend Result<VerifiedPackage, PackageError> verify_package(std::string_view, std::string_view, std::string);
    explicit VerifiedPackage(std::string bytes) : bytes_(std::move(bytes)) {}
    std::string bytes_;
};

// Checks `bytes` against `signature` (base64 of a minisign signature file) made with
// `public_key` (base64 of a minisign public key file). Errors: the signature kinds.
Result<VerifiedPackage, PackageError> verify_package(std::string_view public_key, std::string_view signature,
                                                     std::string bytes);

struct DownloadCallbacks {
    // Before each received piece is kept: its length and the announced total length.
    std::function<void(std::size_t piece, std::optional<std::uint64_t> total)> chunk;
    // Once, after the last piece, before the signature check.
    std::function<void()> finish;
    // More received or announced bytes end the download ("too_large").
    std::uint64_t max_bytes = 0;
};

class PackageClient {
public:
    virtual ~PackageClient() = default;
    // Asks the endpoints for the target's release: none when no newer release is
    // offered, the release when one is, or an error.
    virtual Result<std::optional<Release>, PackageError> check(StopQuestion const& stop) = 0;
};

class Package {
public:
    virtual ~Package() = default;

    // A client for these settings; an error when they cannot be used (a key that is not a
    // minisign key, an endpoint that is not an https URL, a malformed header).
    virtual Result<std::unique_ptr<PackageClient>, PackageError> client(ClientSettings settings) = 0;

    // Fetches the release's package within its download timeout, then verifies it.
    virtual Result<VerifiedPackage, PackageError> download(Release const& release, DownloadCallbacks const& callbacks,
                                                           StopQuestion const& stop) = 0;

    // Puts the package in place of the installed program; on an error the old program is
    // left as it was.
    virtual Result<void, PackageError> install(Release const& release, VerifiedPackage const& package) = 0;

    // Whether this copy of the program can put a new version in place of itself: success,
    // or why it cannot (the text says so to the user). Decided once, when the package is
    // made, by the same check the install makes, so the flows can refuse before any
    // download, question or drain.
    virtual Result<void> self_replacement() const = 0;

    // Ends this process by the road Quit takes and, as its last step, starts the installed
    // program with this process's arguments. An error, with nothing ended, when the new
    // program cannot be started.
    virtual Result<void, PackageError> restart() = 0;
};

// The client options of every package request: https only (the client refuses any other
// scheme itself and never retries), no redirect followed, and a request that receives
// nothing for 60 s fails.
ClientOptions package_client_options();

// A PackageError of kind "other" with this text.
PackageError package_error(std::string text);

}  // namespace corbelwick::updater::package
