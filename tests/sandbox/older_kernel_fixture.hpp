#pragma once
// The launcher run as on an older kernel (older_kernel/older_kernel.cpp), one test per
// Landlock ABI from 0 (none) to 7, with user namespaces and without.

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "sandbox/sandbox_fixture.hpp"

namespace corbelwick::local_host::testing {

using OlderKernel = std::tuple<int, bool>;  // Landlock ABI, user namespaces

class OlderKernelTest : public SandboxTest, public ::testing::WithParamInterface<OlderKernel> {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        real_launcher_ = runtime_.launcher;
        launch_as({});
        runtime_.notice = [this](std::string const& text) { notices_.push_back(text); };
    }

    // The program starts the launcher with exactly its own arguments: a script puts the
    // tool in front of it, which runs it as `user` when one is given (the workspace
    // becomes that user's).
    void launch_as(std::optional<uid_t> user) {
        auto script = base_ / "older-kernel-launcher";
        std::ofstream(script) << "#!/bin/sh\nexec '" << SANDBOX_OLDER_KERNEL << "' " << abi() << ' '
                              << (namespaces() ? "with" : "without")
                              << (user ? " --user " + std::to_string(*user) : std::string()) << " '"
                              << real_launcher_.string() << "' \"$@\"\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        runtime_.launcher = script;
        if (!user) return;
        std::filesystem::permissions(base_, std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
        ASSERT_EQ(::chown(workspace_.c_str(), *user, *user), 0);
    }

    int abi() const { return std::get<0>(GetParam()); }
    bool namespaces() const { return std::get<1>(GetParam()); }
    // Nothing holds the filesystem rules: no mount namespace, no Landlock.
    bool refused() const { return !namespaces() && abi() == 0; }
    bool reaches_its_proxy() const { return namespaces() || abi() >= 4; }
    bool signals_held() const { return namespaces() || abi() >= 6; }

    // The command's result where it may run; where nothing can hold its rules, checks
    // that it was refused before it ran and gives nothing.
    std::optional<CommandResult> run_here(std::string const& command) {
        notices_.clear();
        auto result = run("touch ran; " + command);
        EXPECT_TRUE(result) << result.error();
        if (!result) return std::nullopt;
        if (refused()) {
            EXPECT_EQ(result->exit_code, 126);
            EXPECT_NE(result->output.find("corbelwick-sandbox: nothing can hold a command's filesystem rules"),
                      std::string::npos)
                << result->output;
            EXPECT_FALSE(std::filesystem::exists(workspace_ / "ran"));
            return std::nullopt;
        }
        EXPECT_TRUE(std::filesystem::exists(workspace_ / "ran")) << result->output;
        std::filesystem::remove(workspace_ / "ran");
        return *result;
    }

    bool notice_starts(std::string const& start) const {
        for (auto const& notice : notices_)
            if (notice.rfind(start, 0) == 0) return true;
        return false;
    }

    std::vector<std::string> notices_;
    std::filesystem::path real_launcher_;
};

inline std::string kernel_name(::testing::TestParamInfo<OlderKernel> const& info) {
    return "Abi" + std::to_string(std::get<0>(info.param)) + (std::get<1>(info.param) ? "With" : "Without") +
           "Namespaces";
}

}  // namespace corbelwick::local_host::testing
