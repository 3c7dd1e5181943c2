#pragma once
// Checks a server certificate against extra roots (a test build's own CA) with GIO's
// TLS backend, for the web views, which otherwise trust only the system's roots.

#include <gio/gio.h>

#include <string>
#include <string_view>
#include <vector>

namespace corbelwick::platform::gtk {

// True when `certificate` (with the chain it carries) is valid for `host` and issued by
// one of the roots in `roots_pem`.
bool issued_by_roots(GTlsCertificate* certificate, std::string const& host, std::string_view roots_pem);

// The DNS names and IP addresses the certificate is issued for.
std::vector<std::string> certificate_names(GTlsCertificate* certificate);

}  // namespace corbelwick::platform::gtk
