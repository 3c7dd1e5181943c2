#include "platform/gtk/tls_trust.hpp"

namespace corbelwick::platform::gtk {

namespace {

std::vector<std::string> pem_blocks(std::string_view pem) {
    static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
    std::vector<std::string> blocks;
    std::size_t start = 0;
    while (true) {
        auto begin = pem.find("-----BEGIN CERTIFICATE-----", start);
        if (begin == std::string_view::npos) break;
        auto end = pem.find(kEnd, begin);
        if (end == std::string_view::npos) break;
        blocks.emplace_back(pem.substr(begin, end + kEnd.size() - begin));
        start = end + kEnd.size();
    }
    return blocks;
}

}  // namespace

bool issued_by_roots(GTlsCertificate* certificate, std::string const& host, std::string_view roots_pem) {
    GSocketConnectable* identity = g_network_address_new(host.c_str(), 443);
    bool trusted = false;
    for (auto const& block : pem_blocks(roots_pem)) {
        GError* error = nullptr;
        GTlsCertificate* root = g_tls_certificate_new_from_pem(block.c_str(), gssize(block.size()), &error);
        if (!root) {
            g_clear_error(&error);
            continue;
        }
        GTlsCertificateFlags flags = g_tls_certificate_verify(certificate, identity, root);
        g_object_unref(root);
        if (flags == 0) {
            trusted = true;
            break;
        }
    }
    g_object_unref(identity);
    return trusted;
}

std::vector<std::string> certificate_names(GTlsCertificate* certificate) {
    std::vector<std::string> names;
    GPtrArray* dns = nullptr;
    GPtrArray* addresses = nullptr;
    g_object_get(certificate, "dns-names", &dns, "ip-addresses", &addresses, nullptr);
    if (dns) {
        for (guint i = 0; i < dns->len; ++i) {
            gsize size = 0;
            auto const* data = static_cast<char const*>(g_bytes_get_data(static_cast<GBytes*>(dns->pdata[i]), &size));
            if (data) names.emplace_back(data, size);
        }
        g_ptr_array_unref(dns);
    }
    if (addresses) {
        for (guint i = 0; i < addresses->len; ++i) {
            char* text = g_inet_address_to_string(G_INET_ADDRESS(addresses->pdata[i]));
            names.emplace_back(text);
            g_free(text);
        }
        g_ptr_array_unref(addresses);
    }
    return names;
}

}  // namespace corbelwick::platform::gtk
