#include "updater/package/minisign.hpp"
#include "updater/package/package.hpp"

#include "common/base64.hpp"
#include "support/temp_dir.hpp"
#include "updater_support/test_signer.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <functional>
#include <sstream>
#include <vector>

namespace corbelwick::updater::package {
namespace {

std::vector<std::string> split_lines(std::string const& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string join_lines(std::vector<std::string> const& lines) {
    std::string out;
    for (auto const& line : lines) out += line + "\n";
    return out;
}

// Decodes line `index`, changes its bytes, encodes it again.
std::string with_line_bytes(std::string const& file, std::size_t index, std::function<void(std::string&)> change) {
    auto lines = split_lines(file);
    auto bytes = *base64_decode(lines[index]);
    change(bytes);
    lines[index] = base64_encode(bytes);
    return join_lines(lines);
}

std::string with_line(std::string const& file, std::size_t index, std::string line) {
    auto lines = split_lines(file);
    lines[index] = std::move(line);
    return join_lines(lines);
}

TEST(Minisign, VerifiesBothAlgorithmsAndRefusesEveryTampering) {
    fixtures::TestSigner signer;
    fixtures::TestSigner other;
    auto key = read_public_key(signer.public_key());
    ASSERT_TRUE(key);
    std::string const bytes = "package bytes \x01\x02\xff";
    auto const ed = signer.signature_file(bytes, true);
    auto const legacy = signer.signature_file(bytes, false);
    auto const ed_lines = split_lines(ed);

    struct Case {
        char const* name;
        std::string encoded;  // base64 of the signature file, or a broken outer layer
        std::string data;
        std::optional<SignatureFault> fault;  // none: verifies
    };
    auto enc = [](std::string const& file) { return base64_encode(file); };
    Case const cases[] = {
        {"prehashed", enc(ed), bytes, std::nullopt},
        {"legacy", enc(legacy), bytes, std::nullopt},
        {"without the final line break", enc(ed.substr(0, ed.size() - 1)), bytes, std::nullopt},
        {"altered bytes", enc(ed), bytes + "x", SignatureFault::verification},
        {"altered bytes legacy", enc(legacy), "Package bytes \x01\x02\xff", SignatureFault::verification},
        {"empty bytes", enc(ed), "", SignatureFault::verification},
        {"another key", enc(other.signature_file(bytes)), bytes, SignatureFault::verification},
        {"another key with our key id",
         enc(with_line_bytes(other.signature_file(bytes), 1,
                             [&](std::string& b) { b.replace(2, 8, reinterpret_cast<char const*>(signer.key_id().data()), 8); })),
         bytes, SignatureFault::verification},
        {"wrong key id", enc(with_line_bytes(ed, 1, [](std::string& b) { b[5] ^= 1; })), bytes,
         SignatureFault::verification},
        {"flipped signature bit", enc(with_line_bytes(ed, 1, [](std::string& b) { b[40] ^= 1; })), bytes,
         SignatureFault::verification},
        {"algorithm switched", enc(with_line_bytes(ed, 1, [](std::string& b) { b[1] = 'd'; })), bytes,
         SignatureFault::verification},
        {"unknown algorithm", enc(with_line_bytes(ed, 1, [](std::string& b) { b[1] = 'X'; })), bytes,
         SignatureFault::verification},
        {"short signature", enc(with_line_bytes(ed, 1, [](std::string& b) { b.pop_back(); })), bytes,
         SignatureFault::verification},
        {"long signature", enc(with_line_bytes(ed, 1, [](std::string& b) { b.push_back('x'); })), bytes,
         SignatureFault::verification},
        {"altered trusted comment", enc(with_line(ed, 2, "trusted comment: timestamp:1767225601\tfile:package")),
         bytes, SignatureFault::verification},
        {"trusted comment of the other algorithm", enc(with_line(ed, 3, split_lines(legacy)[3])), bytes,
         SignatureFault::verification},
        {"flipped global signature", enc(with_line_bytes(ed, 3, [](std::string& b) { b[0] ^= 1; })), bytes,
         SignatureFault::verification},
        {"short global signature", enc(with_line_bytes(ed, 3, [](std::string& b) { b.pop_back(); })), bytes,
         SignatureFault::verification},
        {"no trusted comment prefix", enc(with_line(ed, 2, "comment: timestamp")), bytes, SignatureFault::verification},
        {"missing global signature", enc(join_lines({ed_lines.begin(), ed_lines.begin() + 3})), bytes,
         SignatureFault::verification},
        {"extra line", enc(ed + "more\n"), bytes, SignatureFault::verification},
        {"outer layer not base64", "not base64!", bytes, SignatureFault::base64},
        {"outer layer with a line break", enc(ed) + "\n", bytes, SignatureFault::base64},
        {"signature line not base64", enc(with_line(ed, 1, "RW*invalid")), bytes, SignatureFault::base64},
        {"global line not base64", enc(with_line(ed, 3, "%%%%")), bytes, SignatureFault::base64},
        {"not UTF-8", enc(with_line(ed, 0, "untrusted comment: \xff\xfe")), bytes, SignatureFault::utf8},
        {"empty", "", bytes, SignatureFault::verification},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto verified = verify_signature(*key, c.encoded, c.data);
        if (!c.fault) {
            EXPECT_TRUE(verified) << verified.error().detail;
        } else {
            ASSERT_FALSE(verified);
            EXPECT_EQ(verified.error().fault, *c.fault) << verified.error().detail;
        }
    }
}

TEST(Minisign, PublicKeyFileIsReadStrictly) {
    fixtures::TestSigner signer;
    auto file = signer.public_key_file();
    auto key_line = split_lines(file)[1];
    struct Case {
        char const* name;
        std::string encoded;
        std::optional<SignatureFault> fault;
    };
    Case const cases[] = {
        {"valid", signer.public_key(), std::nullopt},
        {"not base64", "???", SignatureFault::base64},
        {"one line", base64_encode(key_line + "\n"), SignatureFault::verification},
        {"key not base64", base64_encode("untrusted comment: k\n#" + key_line + "\n"), SignatureFault::base64},
        {"wrong algorithm", base64_encode(with_line_bytes(file, 1, [](std::string& b) { b[1] = 'D'; })),
         SignatureFault::verification},
        {"short key", base64_encode(with_line_bytes(file, 1, [](std::string& b) { b.pop_back(); })),
         SignatureFault::verification},
        {"not UTF-8", base64_encode("untrusted comment: \xc3\n" + key_line + "\n"), SignatureFault::utf8},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto key = read_public_key(c.encoded);
        if (!c.fault) {
            ASSERT_TRUE(key);
            EXPECT_EQ(key->key_id, signer.key_id());
        } else {
            ASSERT_FALSE(key);
            EXPECT_EQ(key.error().fault, *c.fault);
        }
    }
}

TEST(Minisign, VerifiedPackagesMapSignatureFaultsToTheirKinds) {
    fixtures::TestSigner signer;
    auto verified = verify_package(signer.public_key(), signer.sign("bytes"), "bytes");
    ASSERT_TRUE(verified);
    EXPECT_EQ(verified->bytes(), "bytes");
    auto altered = verify_package(signer.public_key(), signer.sign("bytes"), "bytez");
    ASSERT_FALSE(altered);
    EXPECT_EQ(altered.error().kind, PackageErrorKind::signature_verification);
    EXPECT_EQ(network::package_failure(altered.error()).message(), "UPDATE_SIGNATURE_INVALID");
    auto bad_base64 = verify_package(signer.public_key(), "@@@@", "bytes");
    ASSERT_FALSE(bad_base64);
    EXPECT_EQ(bad_base64.error().kind, PackageErrorKind::signature_base64);
    auto not_utf8 = verify_package(signer.public_key(), base64_encode("\xff"), "bytes");
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error().kind, PackageErrorKind::signature_utf8);
}

// Runs a command line; its exit status.
int run(std::string const& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The real tool: a key pair and signatures made by Debian's minisign verify with our
// reader, and signatures of our test signer verify with minisign.
TEST(Minisign, InteroperatesWithTheMinisignTool) {
    ASSERT_EQ(run("command -v minisign >/dev/null"), 0) << "minisign is not installed (scripts/install-deps)";
    test_support::TempDir dir("cw-minisign");
    auto path = [&](char const* name) { return (dir / name).string(); };
    std::string package(200000, 'z');
    for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 7 % 251);
    dir.write("package", package);
    ASSERT_EQ(run("minisign -G -W -p " + path("key.pub") + " -s " + path("key.sec") + " >/dev/null 2>&1"), 0);
    ASSERT_EQ(run("minisign -S -s " + path("key.sec") + " -m " + path("package") + " -x " + path("package.sig") +
                  " -t 'release 1.4.0' >/dev/null 2>&1"),
              0);
    ASSERT_EQ(run("minisign -S -l -s " + path("key.sec") + " -m " + path("package") + " -x " + path("package.legacy") +
                  " >/dev/null 2>&1"),
              0);
    auto key = read_public_key(base64_encode(test_support::read_all(dir / "key.pub")));
    ASSERT_TRUE(key) << key.error().detail;
    for (char const* signature : {"package.sig", "package.legacy"}) {
        SCOPED_TRACE(signature);
        auto encoded = base64_encode(test_support::read_all(dir / signature));
        EXPECT_TRUE(verify_signature(*key, encoded, package));
        EXPECT_FALSE(verify_signature(*key, encoded, package.substr(1)));
    }

    fixtures::TestSigner signer;
    dir.write("ours.pub", signer.public_key_file());
    for (bool prehashed : {true, false}) {
        dir.write("ours.sig", signer.signature_file(package, prehashed));
        EXPECT_EQ(run("minisign -V -q -p " + path("ours.pub") + " -m " + path("package") + " -x " + path("ours.sig")), 0)
            << (prehashed ? "prehashed" : "legacy");
    }
}

// A test build trusts a key made by minisign; its tests sign with that key's secret half.
TEST(Minisign, TheTestSignerSignsWithAKeyMadeByTheMinisignTool) {
    ASSERT_EQ(run("command -v minisign >/dev/null"), 0) << "minisign is not installed (scripts/install-deps)";
    test_support::TempDir dir("cw-minisign");
    auto path = [&](char const* name) { return (dir / name).string(); };
    ASSERT_EQ(run("minisign -G -W -p " + path("key.pub") + " -s " + path("key.sec") + " >/dev/null 2>&1"), 0);
    auto signer = fixtures::TestSigner::from_secret_key_file(test_support::read_all(dir / "key.sec"));
    ASSERT_TRUE(signer);
    EXPECT_EQ(split_lines(signer->public_key_file())[1], split_lines(test_support::read_all(dir / "key.pub"))[1]);
    dir.write("package", "the package");
    dir.write("package.sig", signer->signature_file("the package"));
    EXPECT_EQ(run("minisign -V -q -p " + path("key.pub") + " -m " + path("package") + " -x " + path("package.sig")), 0);

    EXPECT_FALSE(fixtures::TestSigner::from_secret_key_file(test_support::read_all(dir / "key.pub")));
    // A key protected by a password is not one a test can use.
    auto encrypted = with_line_bytes(test_support::read_all(dir / "key.sec"), 1, [](std::string& b) { b[2] = 'S'; });
    EXPECT_FALSE(fixtures::TestSigner::from_secret_key_file(encrypted));
}

}  // namespace
}  // namespace corbelwick::updater::package
