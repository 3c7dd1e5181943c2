// corbelwick-seccomp-compiler OUTPUT
//
// Run when the launcher is built: writes to OUTPUT a C++ header holding the BPF program
// of every variant of the command's seccomp filter (seccomp_filter.hpp), exactly as
// libseccomp builds it from seccomp_rules.cpp for this machine's architecture. A build
// tool only: never part of what ships.

#include <linux/filter.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "seccomp_rules.hpp"

namespace {

using namespace corbelwick::sandbox;

[[noreturn]] void fail(std::string const& message) {
    std::fprintf(stderr, "corbelwick-seccomp-compiler: %s\n", message.c_str());
    std::exit(1);
}

// The program libseccomp makes of `extras`, instruction by instruction.
std::vector<sock_filter> compile(SeccompExtras extras) {
    auto rules = seccomp_rules(extras);
    if (!rules) fail(rules.error().message);
    int memory = ::memfd_create("seccomp-program", MFD_CLOEXEC);
    if (memory < 0) fail(failure("memfd_create").message);
    int rc = seccomp_export_bpf(*rules, memory);
    seccomp_release(*rules);
    if (rc != 0) fail("exporting the program: " + std::to_string(rc));
    off_t size = ::lseek(memory, 0, SEEK_END);
    if (size <= 0 || size % sizeof(sock_filter) != 0) fail("the exported program has an odd size");
    std::vector<sock_filter> program(static_cast<std::size_t>(size) / sizeof(sock_filter));
    if (::pread(memory, program.data(), static_cast<std::size_t>(size), 0) != size)
        fail(failure("reading the program").message);
    ::close(memory);
    return program;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) fail("usage: corbelwick-seccomp-compiler OUTPUT");
    std::string text =
        "// Written by corbelwick-seccomp-compiler from seccomp_rules.cpp when the launcher is built.\n"
        "#pragma once\n\n#include <linux/filter.h>\n\n#include <span>\n\n"
        "namespace corbelwick::sandbox::compiled {\n";
    std::string table = "inline constexpr std::span<sock_filter const> kSeccompPrograms[] = {";
    for (std::size_t variant = 0; variant < kSeccompVariants; ++variant) {
        auto program = compile(seccomp_extras(variant));
        std::string name = "kSeccompProgram" + std::to_string(variant);
        text += "\ninline constexpr sock_filter " + name + "[] = {\n";
        for (auto const& i : program) {
            char line[80];
            std::snprintf(line, sizeof line, "    {0x%04x, %u, %u, 0x%08x},\n", i.code, i.jt, i.jf, i.k);
            text += line;
        }
        text += "};\n";
        table += (variant ? ", " : "") + name;
    }
    text += "\n" + table + "};\n\n}  // namespace corbelwick::sandbox::compiled\n";

    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) fail(std::string("writing ") + argv[1]);
    return 0;
}
