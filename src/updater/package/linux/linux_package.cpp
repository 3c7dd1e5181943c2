#include "updater/package/linux/linux_package.hpp"

#include "common/json.hpp"
#include "common/url/url.hpp"
#include "updater/package/linux/appimage.hpp"
#include "updater/package/minisign.hpp"
#include "updater/policy/release_record.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace corbelwick::updater::linux_package {
namespace {

namespace http = platform::http;
using package::PackageError;
using package::PackageErrorKind;
using package::package_error;

// A release document is small; a larger answer is not one.
constexpr std::size_t kMaxReleaseDocumentBytes = 1048576;
// Each request of a check is bounded on its own as well; the caller's runner bounds the
// whole attempt.
constexpr std::chrono::seconds kCheckRequestTimeout{30};

PackageError http_error(http::HttpError const& error) {
    PackageError out;
    out.kind = PackageErrorKind::http_client;
    out.chain = error.chain;
    out.timed_out = error.timeout;
    return out;
}

Result<http::HttpClient, PackageError> client_for(package::ClientSettings const& settings, LinuxPackageConfig const& config,
                                                  std::chrono::seconds timeout) {
    http::ClientConfig client_config;
    client_config.timeout = timeout;
    client_config.trust_roots_pem = config.trust_roots_pem;
    client_config.environment = config.environment;
    if (settings.options) settings.options(client_config);
    auto client = http::HttpClient::build(std::move(client_config));
    if (!client) return http_error(client.error());
    return std::move(*client);
}

http::Request get(std::string url, package::ClientSettings const& settings) {
    http::Request request;
    request.method = "GET";
    request.url = std::move(url);
    request.headers = settings.headers;
    return request;
}

std::optional<std::uint64_t> content_length(http::Response const& head) {
    auto value = head.header("content-length");
    if (!value || value->empty()) return std::nullopt;
    std::uint64_t length = 0;
    auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), length);
    if (error != std::errc() || end != value->data() + value->size()) return std::nullopt;
    return length;
}

class LinuxPackageClient final : public package::PackageClient {
public:
    LinuxPackageClient(package::ClientSettings settings, LinuxPackageConfig const& config)
        : settings_(std::move(settings)), config_(config) {}

    Result<std::optional<package::Release>, PackageError> check(package::StopQuestion const& stop) override {
        auto client = TRY(client_for(settings_, config_, kCheckRequestTimeout));
        // The endpoints are tried in order; the last one's error is answered.
        std::optional<PackageError> last_error;
        for (auto const& endpoint : settings_.endpoints) {
            auto found = check_one(client, endpoint, stop);
            if (found) return std::move(*found);
            last_error = std::move(found).error();
            if (stop && stop()) break;
        }
        return last_error ? std::move(*last_error) : package_error("no release endpoint");
    }

private:
    Result<std::optional<package::Release>, PackageError> check_one(http::HttpClient const& client, std::string const& endpoint,
                                                                    package::StopQuestion const& stop) {
        std::string body;
        bool too_large = false;
        http::BodySink sink{{},
                            [&](std::string_view piece) {
                                if (piece.size() > kMaxReleaseDocumentBytes - body.size()) {
                                    too_large = true;
                                    return false;
                                }
                                body.append(piece);
                                return true;
                            },
                            stop};
        auto response = client.send(get(endpoint, settings_), sink);
        if (too_large) return package_error("the release document is too large");
        if (!response) return http_error(response.error());
        if (response->status == 204) return std::optional<package::Release>();  // nothing offered
        if (response->status != 200)
            return package_error("the release endpoint answered status " + std::to_string(response->status));

        auto document = parse_json_capped(body);
        if (!document) return package_error("the release document is not JSON: " + document.error().message);
        auto record = read_release_record(*document);
        if (!record) return package_error("the release document is not a release: " + record.error().message);
        auto entry = record->platforms.find(settings_.target);
        if (entry == record->platforms.end())
            return package_error("the release has no package for " + settings_.target);
        auto text = std::string_view(record->version);
        if (text.starts_with('v')) text.remove_prefix(1);
        auto version = parse_version(text);
        if (!version) return package_error("the release version is not a version");
        if (!(*version > config_.running_version)) return std::optional<package::Release>();

        package::Release release;
        release.raw = std::move(*document);
        release.version = std::string(text);
        release.notes = record->notes;
        release.url = entry->second.url;
        release.signature = entry->second.signature;
        release.settings = settings_;
        return std::optional<package::Release>(std::move(release));
    }

    package::ClientSettings settings_;
    LinuxPackageConfig const& config_;
};

}  // namespace

LinuxPackage::LinuxPackage(LinuxPackageConfig config) : config_(std::move(config)) {
    if (!config_.environment) config_.environment = system_environment();
    if (auto image = locate_appimage(config_.environment, running_executable()); !image)
        self_replacement_ = image.error();
}

Result<std::unique_ptr<package::PackageClient>, PackageError> LinuxPackage::client(package::ClientSettings settings) {
    if (auto key = package::read_public_key(settings.public_key); !key) return package_error("the updater public key is not a minisign key");
    if (settings.endpoints.empty()) return package_error("no release endpoint");
    for (auto const& endpoint : settings.endpoints) {
        auto url = Url::parse(endpoint);
        if (!url || url->scheme() != "https") return package_error("a release endpoint is not an https URL");
    }
    for (auto const& header : settings.headers)
        if (header.name.empty() || header.value.find_first_of("\r\n") != std::string::npos)
            return package_error("a request header is malformed");
    return std::unique_ptr<package::PackageClient>(std::make_unique<LinuxPackageClient>(std::move(settings), config_));
}

Result<package::VerifiedPackage, PackageError> LinuxPackage::download(package::Release const& release,
                                                                      package::DownloadCallbacks const& callbacks,
                                                                      package::StopQuestion const& stop) {
    auto client = TRY(client_for(release.settings, config_, release.download_timeout));
    std::string bytes;
    std::optional<std::uint64_t> total;
    std::optional<unsigned> refused_status;
    bool too_large = false;
    http::BodySink sink{
        [&](http::Response const& head) {
            if (head.status < 200 || head.status > 299) {
                refused_status = head.status;
                return false;
            }
            total = content_length(head);
            if (total && *total > callbacks.max_bytes) {
                too_large = true;
                return false;
            }
            return true;
        },
        [&](std::string_view piece) {
            if (callbacks.chunk) callbacks.chunk(piece.size(), total);
            // Whatever the announced length said, no more than the limit is ever held.
            if (piece.size() > callbacks.max_bytes - std::min<std::uint64_t>(bytes.size(), callbacks.max_bytes)) {
                too_large = true;
                return false;
            }
            bytes.append(piece);
            return true;
        },
        stop};
    auto response = client.send(get(release.url, release.settings), sink);
    if (too_large) {
        PackageError error = package_error("the package is larger than " + std::to_string(callbacks.max_bytes) + " bytes");
        error.kind = PackageErrorKind::too_large;
        return error;
    }
    if (refused_status) return package_error("the package download answered status " + std::to_string(*refused_status));
    if (!response) return http_error(response.error());
    if (callbacks.finish) callbacks.finish();
    return package::verify_package(release.settings.public_key, release.signature, std::move(bytes));
}

Result<void, PackageError> LinuxPackage::install(package::Release const&, package::VerifiedPackage const& package) {
    auto image = locate_appimage(config_.environment, running_executable());
    if (!image) return package_error(image.error().message);
    if (auto replaced = replace_appimage(*image, package.bytes(), config_.install_fault); !replaced)
        return package_error("the new version could not be written: " + replaced.error().message);
    return {};
}

Result<void, PackageError> LinuxPackage::restart() {
    auto image = locate_appimage(config_.environment, running_executable());
    if (!image) return package_error(image.error().message);
    if (auto handed = restart_program(image->image, config_.arguments, config_.restart); !handed)
        return package_error("the new version could not be started: " + handed.error().message);
    return {};
}

void LinuxPackage::remove_interrupted_installs() const {
    if (auto image = locate_appimage(config_.environment, running_executable()))
        (void)linux_package::remove_interrupted_installs(*image);
}

std::filesystem::path LinuxPackage::running_executable() const {
    return config_.running_executable.empty() ? std::filesystem::path("/proc/self/exe") : config_.running_executable;
}

}  // namespace corbelwick::updater::linux_package
