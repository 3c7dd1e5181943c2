#pragma once
// A loopback release origin for updater tests: the shared HTTPS test service with its
// per-run CA, serving channel manifests and packages signed by a test signer.

#include "common/environment.hpp"
#include "updater/policy/channel.hpp"

#include "support/test_service.hpp"
#include "updater_support/test_signer.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace corbelwick::updater::fixtures {

class ReleaseServer {
public:
    ReleaseServer() = default;
    // An origin with these service options (a fixed port, the CA a program trusts) whose
    // releases `signer` signs.
    ReleaseServer(::corbelwick::test::TestServiceOptions options, TestSigner release_signer)
        : service(std::move(options)), signer(std::move(release_signer)) {}

    std::string origin() const { return service.base_url(); }
    std::string const& ca_pem() const { return service.ca_pem(); }

    std::string package_path(std::string const& version) const {
        return "/releases/v" + version + "/CorbelWick_amd64.AppImage";
    }

    // A manifest that passes every rule, whose Linux package is `package` signed by the
    // signer.
    nlohmann::json manifest(std::string const& version, std::string const& package, bool prehashed = true) const {
        std::string base = origin() + "/releases/v" + version + "/";
        std::string other = signer.sign("another platform's package");
        return {
            {"version", version},
            {"notes", "Release " + version},
            {"pub_date", "2026-01-31T12:00:00Z"},
            {"platforms",
             {
                 {"darwin-aarch64", {{"url", base + "CorbelWick_aarch64.app.tar.gz"}, {"signature", other}}},
                 {"darwin-x86_64", {{"url", base + "CorbelWick_x64.app.tar.gz"}, {"signature", other}}},
                 {"windows-x86_64", {{"url", base + "CorbelWick_x64-setup.exe"}, {"signature", other}}},
                 {"linux-x86_64", {{"url", base + "CorbelWick_amd64.AppImage"}, {"signature", signer.sign(package, prehashed)}}},
             }},
            {"corbelwick", {{"schemaVersion", 1}, {"distribution", "active"}, {"revision", 1}, {"reason", ""}}},
        };
    }

    std::string manifest_path(policy::Channel channel) const {
        return "/updates/" + std::string(policy::channel_name(channel)) + ".json";
    }

    void publish(policy::Channel channel, nlohmann::json const& document) {
        ::corbelwick::test::HttpReply reply;
        reply.body = document.dump();
        service.reply("GET", manifest_path(channel), reply);
    }
    void reply_manifest(policy::Channel channel, ::corbelwick::test::HttpReply reply) {
        service.reply("GET", manifest_path(channel), std::move(reply));
    }
    void serve_package(std::string const& version, std::string bytes) {
        ::corbelwick::test::HttpReply reply;
        reply.body = std::move(bytes);
        reply.content_type = "application/octet-stream";
        service.reply("GET", package_path(version), reply);
    }

    ::corbelwick::test::TestService service;
    TestSigner signer;
};

}  // namespace corbelwick::updater::fixtures
