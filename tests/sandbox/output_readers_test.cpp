// Readers are bounded in memory and in time: a writer that never closes its end cannot
// hold the caller past the grace period.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "local_host/execution/output_readers.hpp"

namespace corbelwick::local_host {
namespace {

using namespace std::chrono_literals;

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

Pipe make_pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

TEST(OutputReaders, GiveUpOnPipesHeldOpenAfterTheGrace) {
    Pipe out = make_pipe();
    Pipe err = make_pipe();
    ASSERT_EQ(::write(out.write_end.get(), "partial", 7), 7);

    OutputReaders readers;
    ASSERT_TRUE(readers.start(std::move(out.read_end), std::move(err.read_end), 100));
    auto started = std::chrono::steady_clock::now();
    readers.finish(100ms);  // the write ends stay open
    auto waited = std::chrono::steady_clock::now() - started;

    EXPECT_GE(waited, 100ms);
    EXPECT_LT(waited, 30s);  // bounded, whatever the machine's load
    EXPECT_EQ(readers.stdout_reader().output.bytes, "partial");
    EXPECT_FALSE(readers.stdout_reader().failed);
    EXPECT_EQ(readers.stderr_reader().output.bytes, "");
}

TEST(OutputReaders, ReadToTheEndKeepingThePrefix) {
    Pipe out = make_pipe();
    Pipe err = make_pipe();
    OutputReaders readers;
    ASSERT_TRUE(readers.start(std::move(out.read_end), std::move(err.read_end), 5));
    std::string chunk(20000, 'z');
    ASSERT_EQ(::write(out.write_end.get(), chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
    ASSERT_EQ(::write(err.write_end.get(), "abc", 3), 3);
    out.write_end.reset();
    err.write_end.reset();
    readers.finish(30s);
    EXPECT_EQ(readers.stdout_reader().output.bytes, "zzzzz");
    EXPECT_TRUE(readers.stdout_reader().output.truncated);
    EXPECT_EQ(readers.stderr_reader().output.bytes, "abc");
    EXPECT_FALSE(readers.stderr_reader().output.truncated);
}

}  // namespace
}  // namespace corbelwick::local_host
