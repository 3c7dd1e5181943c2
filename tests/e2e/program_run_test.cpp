// What the tests' own child processes start with. A test that crashes leaves its
// children running; they must not keep its sockets, or a fixed port (the update origin's)
// stays taken for every test after it in the run.

#include "program_run.hpp"

#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace corbelwick::test {
namespace {

TEST(ProgramRunTest, AProgramGetsOnlyTheStandardStreamsNotTheTestsSockets) {
    // A listening socket as a fixture opens it: without close-on-exec, far from 0-2.
    int const socket = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(socket, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(socket, 1), 0);
    int const listener = ::fcntl(socket, F_DUPFD, 200);
    ::close(socket);
    ASSERT_GE(listener, 200);

    test_support::TempDir const dir("cw-program-run");
    // What each of the shell's descriptors is (the directory being listed is one of them).
    std::string const list = "for fd in /proc/$$/fd/*; do echo \"${fd##*/} $(readlink $fd)\"; done";
    ProgramRun run({"/bin/sh", "-c", list}, {{"PATH", "/usr/bin:/bin"}}, dir.path(), "descriptors");
    ASSERT_EQ(run.wait_exit(test_support::kWait), 0) << run.standard_error();
    ::close(listener);
    std::istringstream listed(run.standard_output());
    std::vector<std::string> sockets;
    for (std::string line; std::getline(listed, line);)
        if (line.find("socket:") != std::string::npos) sockets.push_back(line);
    EXPECT_TRUE(sockets.empty()) << run.standard_output();
    EXPECT_NE(run.standard_output().find("0 /dev/null"), std::string::npos) << run.standard_output();
}

}  // namespace
}  // namespace corbelwick::test
