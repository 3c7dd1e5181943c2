#pragma once
// A certificate authority made fresh for one test run, and leaf certificates it signs,
// all in memory (OpenSSL's C API; no files, no command-line tool). Clients under test
// take `ca_pem()` as their only trusted root.

#include <string>
#include <vector>

namespace corbelwick::test {

struct TestLeaf {
    std::string certificate_pem;
    std::string private_key_pem;
};

class TestCa {
public:
    // A new P-256 key and a self-signed CA certificate valid from an hour ago for a day.
    TestCa();
    // An existing CA (its certificate and private key, PEM), for a service that clients
    // built to trust that CA must accept.
    TestCa(std::string const& ca_pem, std::string const& key_pem);
    ~TestCa();
    TestCa(TestCa const&) = delete;
    TestCa& operator=(TestCa const&) = delete;

    std::string const& ca_pem() const { return ca_pem_; }

    // A server certificate for the given DNS names and IP addresses ("127.0.0.1", "::1").
    TestLeaf issue(std::vector<std::string> const& dns_names, std::vector<std::string> const& ip_addresses) const;

private:
    struct Keys;
    Keys* keys_;
    std::string ca_pem_;
};

}  // namespace corbelwick::test
