#pragma once
// What enrolment and authentication are given besides the remote host: the key store of
// the device credentials, the environment (API base override), the built-in API origin,
// the HTTP client's configuration and the computer's name. Production wiring uses
// `production_enrolment_services`; tests inject a loopback service's CA, short
// time-outs, an in-memory key store and a fixed name.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/environment.hpp"
#include "common/result.hpp"
#include "platform/http/http_client.hpp"
#include "platform/keystore/key_store.hpp"

namespace corbelwick::remote_host {

// The whole of one enrolment or authentication request: connecting, sending, every
// redirect and reading the answer.
inline constexpr std::chrono::milliseconds kHttpTimeout{15000};

// The client's defaults with the time-out of kHttpTimeout.
platform::http::ClientConfig enrolment_http_config();

struct EnrolmentServices {
    // Opened for the remote host's keychain service name.
    std::shared_ptr<platform::KeyStore> key_store;
    // Where CORBELWICK_API_BASE_URL is read; null: the process environment.
    Environment environment;
    // The service's API origin built into the program (an https origin).
    std::string builtin_api_base;
    // One client per request; kHttpTimeout each, the compiled-in roots.
    platform::http::ClientConfig http = enrolment_http_config();
    // The folder registration uses the same client but waits longer: the user has just
    // picked the folder, and a hung service must still not hold the folder flow (and its
    // admission lease, which an update waits for) for ever.
    std::chrono::milliseconds folder_registration_timeout{60000};
    // The device name sent to the service; null: platform::computer_name.
    std::function<Result<std::string>()> computer_name;
};

// The Secret Service store for `keychain_service`, the process environment, the
// compiled-in roots and the real computer name.
EnrolmentServices production_enrolment_services(std::string const& keychain_service, std::string builtin_api_base);

// The account of the device credentials of one user, and the older single account that
// is read only when that one is absent.
std::string credentials_account(std::string_view user_id);
inline constexpr char const* kLegacyCredentialsAccount = "local-device";

// The API base an enrolment uses: CORBELWICK_API_BASE_URL when it is set and valid
// UTF-8 (taken as it is, empty included), else the built-in origin.
std::string choose_api_base(EnrolmentServices const& services);

// A request URL: the base without its trailing "/" characters, then the path.
std::string api_url(std::string_view base, std::string_view path);

// The texts these operations show to the page.
namespace enrolment_text {
inline constexpr char const* kAlreadyEnrolled = "A local host is already enrolled in this application session.";
inline constexpr char const* kHttpsRequired = "Local host requires HTTPS (localhost HTTP is development-only).";
inline constexpr char const* kEnrollmentRejected = "Device enrollment rejected: ";
inline constexpr char const* kMissingDeviceId = "Missing device ID";
inline constexpr char const* kMissingOwner = "Missing owner";
inline constexpr char const* kMissingCredential = "Missing credential";
inline constexpr char const* kKeychainEnrollmentFailed = "Keychain enrollment failed: ";
inline constexpr char const* kEnrollmentCancelled = "Device enrollment was cancelled";
inline constexpr char const* kKeychainAccessFailed = "Keychain access failed: ";
inline constexpr char const* kInvalidLegacyCredentials = "Invalid saved legacy credentials";
inline constexpr char const* kInvalidDeviceCredentials = "Invalid saved device credentials";
inline constexpr char const* kPathNotUtf8 = "path contains invalid UTF-8 characters";
inline constexpr char const* kIdentityRejected = "Native identity rejected: ";
inline constexpr char const* kAuthenticationCancelled = "Local authentication was cancelled";
}  // namespace enrolment_text

}  // namespace corbelwick::remote_host
