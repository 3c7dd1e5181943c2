// instance_probe <directory> [arguments...]: claims the single instance in <directory>
// with its own path and the given arguments. Handed over: exits 0. Running instance: prints "primary",
// then one line per hand-over ("handover <cwd>|<arg>|<arg>..."), until standard input
// closes. A failure prints it on standard error and exits 3.

#include "platform/instance/single_instance.hpp"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    using namespace corbelwick::platform;
    if (argc < 2) return 2;
    // As the program would hand over: its own path first, then its arguments.
    Handover mine;
    mine.arguments.emplace_back(argv[0]);
    for (int i = 2; i < argc; ++i) mine.arguments.emplace_back(argv[i]);
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) != nullptr) mine.working_directory = cwd;

    auto claimed = SingleInstance::claim(argv[1], mine);
    if (!claimed) {
        std::fprintf(stderr, "%s\n", claimed.error().message.c_str());
        return 3;
    }
    if (!*claimed) return 0;
    auto& guard = **claimed;
    guard.listen([](Handover handover) {
        std::string line = "handover " + handover.working_directory;
        for (auto const& argument : handover.arguments) line += "|" + argument;
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    });
    std::printf("primary\n");
    std::fflush(stdout);
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    return 0;
}
