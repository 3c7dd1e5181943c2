#include "remote_host/enrolment/enrolment.hpp"

#include "common/utf8.hpp"
#include "platform/keystore/secret_service_key_store.hpp"
#include "platform/system/computer_name.hpp"

namespace corbelwick::remote_host {

platform::http::ClientConfig enrolment_http_config() {
    platform::http::ClientConfig config;
    config.timeout = kHttpTimeout;
    return config;
}

EnrolmentServices production_enrolment_services(std::string const& keychain_service, std::string builtin_api_base) {
    EnrolmentServices services;
    services.key_store = std::make_shared<platform::SecretServiceKeyStore>(keychain_service);
    services.environment = system_environment();
    services.builtin_api_base = std::move(builtin_api_base);
    services.computer_name = [] { return platform::computer_name(); };
    return services;
}

std::string credentials_account(std::string_view user_id) { return "local-device:" + std::string(user_id); }

std::string choose_api_base(EnrolmentServices const& services) {
    auto environment = services.environment ? services.environment : system_environment();
    if (auto value = environment("CORBELWICK_API_BASE_URL"); value && is_valid_utf8(*value)) return *value;
    return services.builtin_api_base;
}

std::string api_url(std::string_view base, std::string_view path) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return std::string(base) + std::string(path);
}

}  // namespace corbelwick::remote_host
