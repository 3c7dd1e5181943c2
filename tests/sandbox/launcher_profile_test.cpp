// The launcher accepts exactly the profiles the program writes and refuses everything
// else before anything runs.

#include <sys/wait.h>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>

#include "local_host/execution/launcher_line.hpp"
#include "local_host/execution/sandbox_profile.hpp"
#include "sandbox/sandbox_fixture.hpp"
#include "sandbox_profile.hpp"

namespace corbelwick::local_host::testing {
namespace {

using sandbox::read_profile;

std::string with_line(std::string profile, std::size_t index, std::string const& replacement) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) start = profile.find('\n', start) + 1;
    std::size_t end = profile.find('\n', start);
    return profile.replace(start, end - start, replacement);
}

TEST_F(SandboxTest, ProgramProfilesAreAccepted) {
    auto command = command_profile(workspace_, 43210);
    ASSERT_TRUE(command) << command.error();
    auto read = read_profile(*command);
    ASSERT_TRUE(read) << read.error();
    auto const& policy = *read;
    EXPECT_EQ(policy.root, std::filesystem::canonical(workspace_).string());
    EXPECT_EQ(policy.proxy_port, 43210);
    EXPECT_TRUE(policy.tls_files);

    auto base = isolation_probe_profile(workspace_);
    ASSERT_TRUE(base) << base.error();
    auto read_base = read_profile(*base);
    ASSERT_TRUE(read_base) << read_base.error();
    EXPECT_FALSE(read_base->proxy_port);
    EXPECT_FALSE(read_base->tls_files);
}

TEST_F(SandboxTest, ProfileTextIsTheProgramsOwn) {
    auto profile = command_profile(workspace_, 8080);
    ASSERT_TRUE(profile) << profile.error();
    std::string root = std::filesystem::canonical(workspace_).string();
    EXPECT_EQ(*profile,
              "(version 1)\n(deny default)\n(allow process-exec process-fork)\n(allow signal (target self))\n"
              "(allow sysctl-read)\n(allow file-read-metadata)\n"
              "(allow file-read* (literal \"/\") (literal \"/usr\") (literal \"/System\"))\n"
              "(allow file-read* (subpath \"/usr/lib\") (subpath \"/System/Library\") (subpath \"/bin\") "
              "(subpath \"/usr/bin\"))\n"
              "(allow file-read* (subpath \"/System/Volumes/Preboot/Cryptexes/OS\"))\n"
              "(allow file-read* file-write* (subpath \"" + root + "\"))\n"
              "(allow file-read* file-write* (literal \"/dev/null\"))\n"
              "(allow file-read* (literal \"/dev/urandom\") (literal \"/dev/random\"))\n"
              "\n(allow network-outbound (remote ip \"localhost:8080\"))\n"
              "(allow file-read* (literal \"/private/etc/ssl/openssl.cnf\") (literal \"/private/etc/ssl/cert.pem\"))\n");
}

TEST_F(SandboxTest, RootIsWrittenAsAJsonString) {
    auto odd = workspace_ / "quote\"back\\slash\nline";
    std::filesystem::create_directory(odd);
    auto profile = isolation_probe_profile(odd);
    ASSERT_TRUE(profile) << profile.error();
    EXPECT_NE(profile->find("quote\\\"back\\\\slash\\nline\"))\n"), std::string::npos) << *profile;
    auto read = read_profile(*profile);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->root, std::filesystem::canonical(odd).string());
}

TEST_F(SandboxTest, ForeignProfilesAreRefused) {
    auto base = command_profile(workspace_, 8080);
    ASSERT_TRUE(base);
    struct Case {
        char const* name;
        std::string profile;
    };
    std::vector<Case> const cases = {
        {"empty", ""},
        {"no final line feed", base->substr(0, base->size() - 1)},
        {"an extra line", *base + "(allow network*)\n"},
        {"a line dropped", with_line(*base, 1, "(allow default)")},
        {"network for everything", with_line(*base, 13, "(allow network-outbound)")},
        {"port 0", with_line(*base, 13, "(allow network-outbound (remote ip \"localhost:0\"))")},
        {"port too large", with_line(*base, 13, "(allow network-outbound (remote ip \"localhost:65536\"))")},
        {"port with a leading zero", with_line(*base, 13, "(allow network-outbound (remote ip \"localhost:080\"))")},
        {"another host", with_line(*base, 13, "(allow network-outbound (remote ip \"*:8080\"))")},
        {"root not a string", with_line(*base, 9, "(allow file-read* file-write* (subpath /tmp))")},
        {"relative root", with_line(*base, 9, "(allow file-read* file-write* (subpath \"tmp\"))")},
        {"root with NUL", with_line(*base, 9, "(allow file-read* file-write* (subpath \"/tmp\\u0000x\"))")},
        {"root with a bad escape", with_line(*base, 9, "(allow file-read* file-write* (subpath \"/t\\qmp\"))")},
        {"two roots", with_line(*base, 9, "(allow file-read* file-write* (subpath \"/a\") (subpath \"/b\"))")},
        {"carriage returns", with_line(*base, 0, "(version 1)\r")},
        {"TLS line missing", base->substr(0, base->rfind("(allow file-read* (literal \"/private"))},
        {"network without the empty line", with_line(*base, 12, "(allow sysctl-read)")},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = read_profile(c.profile);
        ASSERT_FALSE(read);
        EXPECT_FALSE(read.error().message.empty());
    }
}

struct LauncherRun {
    int status;
    std::string output;
};

// Runs the launcher in `cwd` with `args`, the program's line at descriptor 3 unless
// `without_line`, and the shell's output and errors on one pipe.
LauncherRun run_launcher(std::filesystem::path const& launcher, std::filesystem::path const& cwd,
                         std::vector<std::string> args, bool without_line = false) {
    LauncherRun run{-1, {}};
    auto line = LauncherLine::open(std::chrono::seconds(60));
    int fds[2];
    if (!line || ::pipe2(fds, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    if (!without_line) ::posix_spawn_file_actions_adddup2(&actions, line->launcher_end(), 3);
    ::posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> argv = {const_cast<char*>(launcher.c_str())};
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, launcher.c_str(), &actions, nullptr, argv.data(), envp);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    line->close_launcher_end();
    if (rc == 0) {
        std::array<char, 4096> buffer;
        ssize_t n;
        while ((n = ::read(fds[0], buffer.data(), buffer.size())) > 0)
            run.output.append(buffer.data(), static_cast<std::size_t>(n));
        ::waitpid(pid, &run.status, 0);
    }
    ::close(fds[0]);
    return run;
}

TEST_F(SandboxTest, LauncherRefusesBeforeRunningAnything) {
    auto profile = command_profile(workspace_, 8080);
    ASSERT_TRUE(profile);
    std::string marker = (workspace_ / "ran").string();
    std::string touch = "touch " + marker;
    struct Case {
        char const* name;
        std::vector<std::string> args;
        char const* message;
        bool without_line = false;
    };
    std::vector<Case> const cases = {
        {"no arguments", {}, "usage"},
        {"another program", {"-p", *profile, "/bin/bash", "-c", touch}, "usage"},
        {"extra argument", {"-p", *profile, "/bin/sh", "-c", touch, "x"}, "usage"},
        {"unknown profile line", {"-p", *profile + "(allow file-write*)\n", "/bin/sh", "-c", touch}, "profile"},
        {"root not canonical",
         {"-p", with_line(*profile, 9, "(allow file-read* file-write* (subpath \"" + workspace_.string() + "/.\"))"),
          "/bin/sh", "-c", touch},
         "canonical"},
        // Without its line the launcher could neither watch for the program's end nor
        // know the time limit.
        {"no line to the program", {"-p", *profile, "/bin/sh", "-c", touch}, "descriptor 3", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = run_launcher(runtime_.launcher, workspace_, c.args, c.without_line);
        ASSERT_TRUE(WIFEXITED(run.status));
        EXPECT_NE(WEXITSTATUS(run.status), 0);
        EXPECT_NE(run.output.find("corbelwick-sandbox: "), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        EXPECT_FALSE(std::filesystem::exists(marker));
    }

    auto accepted = run_launcher(runtime_.launcher, workspace_, {"-p", *profile, "/bin/sh", "-c", touch + "; exit 42"});
    ASSERT_TRUE(WIFEXITED(accepted.status));
    EXPECT_EQ(WEXITSTATUS(accepted.status), 42) << accepted.output;
    EXPECT_TRUE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace corbelwick::local_host::testing
