#include "support/test_ca.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <stdexcept>

namespace corbelwick::test {
namespace {

void check(bool ok, char const* what) {
    if (!ok) throw std::runtime_error(std::string("test CA: ") + what + " failed");
}

EVP_PKEY* new_key() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    check(key != nullptr, "key generation");
    return key;
}

std::string to_pem(X509* certificate) {
    BIO* bio = BIO_new(BIO_s_mem());
    check(PEM_write_bio_X509(bio, certificate) == 1, "certificate PEM");
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return out;
}

std::string to_pem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    check(PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key PEM");
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return out;
}

void add_extension(X509* certificate, X509* issuer, int nid, std::string const& value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    check(extension != nullptr, "extension");
    check(X509_add_ext(certificate, extension, -1) == 1, "adding an extension");
    X509_EXTENSION_free(extension);
}

X509* new_certificate(EVP_PKEY* key, std::string const& common_name) {
    static std::atomic<long> serial{1};
    X509* certificate = X509_new();
    check(certificate != nullptr, "certificate allocation");
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial.fetch_add(1));
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<unsigned char const*>(common_name.c_str()),
                               -1, -1, 0);
    return certificate;
}

}  // namespace

struct TestCa::Keys {
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
};

TestCa::TestCa() : keys_(new Keys) {
    keys_->key = new_key();
    keys_->certificate = new_certificate(keys_->key, "CorbelWick Test CA");
    check(X509_set_issuer_name(keys_->certificate, X509_get_subject_name(keys_->certificate)) == 1, "issuer");
    add_extension(keys_->certificate, keys_->certificate, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(keys_->certificate, keys_->certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(keys_->certificate, keys_->certificate, NID_subject_key_identifier, "hash");
    check(X509_sign(keys_->certificate, keys_->key, EVP_sha256()) > 0, "CA signature");
    ca_pem_ = to_pem(keys_->certificate);
}

TestCa::TestCa(std::string const& ca_pem, std::string const& key_pem) : keys_(new Keys) {
    BIO* bio = BIO_new_mem_buf(ca_pem.data(), int(ca_pem.size()));
    keys_->certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    check(keys_->certificate != nullptr, "reading the CA certificate");
    bio = BIO_new_mem_buf(key_pem.data(), int(key_pem.size()));
    keys_->key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    check(keys_->key != nullptr, "reading the CA key");
    ca_pem_ = ca_pem;
}

TestCa::~TestCa() {
    X509_free(keys_->certificate);
    EVP_PKEY_free(keys_->key);
    delete keys_;
}

TestLeaf TestCa::issue(std::vector<std::string> const& dns_names, std::vector<std::string> const& ip_addresses) const {
    EVP_PKEY* key = new_key();
    X509* certificate =
        new_certificate(key, dns_names.empty() ? (ip_addresses.empty() ? "leaf" : ip_addresses.front()) : dns_names.front());
    check(X509_set_issuer_name(certificate, X509_get_subject_name(keys_->certificate)) == 1, "issuer");
    std::string names;
    for (auto const& name : dns_names) names += (names.empty() ? "DNS:" : ",DNS:") + name;
    for (auto const& address : ip_addresses) names += (names.empty() ? "IP:" : ",IP:") + address;
    if (!names.empty()) add_extension(certificate, keys_->certificate, NID_subject_alt_name, names);
    add_extension(certificate, keys_->certificate, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(certificate, keys_->certificate, NID_ext_key_usage, "serverAuth");
    add_extension(certificate, keys_->certificate, NID_authority_key_identifier, "keyid");
    check(X509_sign(certificate, keys_->key, EVP_sha256()) > 0, "leaf signature");
    TestLeaf leaf{to_pem(certificate), to_pem(key)};
    X509_free(certificate);
    EVP_PKEY_free(key);
    return leaf;
}

}  // namespace corbelwick::test
