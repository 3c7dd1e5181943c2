#include "platform/instance/handover_deep_links.hpp"
#include "platform/instance/single_instance.hpp"
#include "platform/memory/memory_shell.hpp"
#include "platform_instance/probe_process.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

namespace corbelwick::platform {
namespace {

using test_support::ProbeProcess;
using test_support::TempDir;

std::filesystem::path private_dir(TempDir const& temp) { return temp / "tamarox.corbelwick"; }

TEST(HandoverWire, RoundTripsBytesAndRefusesMalformedForms) {
    Handover handover{{"/usr/bin/corbelwick", "corbelwick://a", std::string("\xFF\x00x", 3), ""}, "/home/me"};
    auto encoded = encode_handover(handover);
    EXPECT_EQ(decode_handover(encoded).value(), handover);
    EXPECT_EQ(decode_handover(encode_handover({})).value(), Handover{});

    std::string const malformed[] = {
        "",
        "CWH2" + encoded.substr(4),
        encoded.substr(0, encoded.size() - 1),
        encoded + "x",
        std::string("CWH1\x04\x00\x00\x00\xFF\xFF\xFF\xFF", 12),  // four billion arguments in four bytes
    };
    for (auto const& bytes : malformed) EXPECT_FALSE(decode_handover(bytes)) << testing::PrintToString(bytes);
}

TEST(InstanceDirectory, RuntimeDirectoryElseTmpWithTheUserId) {
    EXPECT_EQ(instance_directory(fixed_environment({{"XDG_RUNTIME_DIR", "/run/user/1000"}}), "tamarox.corbelwick"),
              "/run/user/1000/tamarox.corbelwick");
    auto fallback = "/tmp/tamarox.corbelwick-" + std::to_string(::geteuid());
    EXPECT_EQ(instance_directory(fixed_environment({{"XDG_RUNTIME_DIR", "relative"}}), "tamarox.corbelwick"), fallback);
    EXPECT_EQ(instance_directory(fixed_environment({}), "tamarox.corbelwick"), fallback);
}

TEST(SingleInstance, ASecondProcessHandsOverAndExitsZero) {
    TempDir temp;
    ProbeProcess first(INSTANCE_PROBE, {private_dir(temp).string()});
    ASSERT_TRUE(first.started());
    ASSERT_EQ(first.read_line(), "primary");
    struct stat status {};
    ASSERT_EQ(::stat(private_dir(temp).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    temp.mkdir("elsewhere");
    ProbeProcess second(INSTANCE_PROBE, {private_dir(temp).string(), "corbelwick://open?x=1", "--flag"},
                        (temp / "elsewhere").string());
    EXPECT_EQ(second.wait_exit(), 0);
    EXPECT_EQ(first.read_line(), "handover " + (temp / "elsewhere").string() + "|" + INSTANCE_PROBE +
                                     "|corbelwick://open?x=1|--flag");

    first.close_input();
    EXPECT_EQ(first.wait_exit(), 0);
    // With the first one gone, the next launch is the running instance itself.
    ProbeProcess third(INSTANCE_PROBE, {private_dir(temp).string()});
    EXPECT_EQ(third.read_line(), "primary");
}

TEST(SingleInstance, AStaleSocketOfACrashedInstanceIsReplacedNotObeyed) {
    TempDir temp;
    ASSERT_EQ(::mkdir(private_dir(temp).c_str(), 0700), 0);
    // A socket file whose listener is gone, as a killed process leaves it.
    {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        auto path = (private_dir(temp) / "instance.sock").string();
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    auto claimed = SingleInstance::claim(private_dir(temp), {{"me"}, "/"});
    ASSERT_TRUE(claimed) << claimed.error().message;
    ASSERT_TRUE(*claimed) << "became the running instance";

    claimed->reset();
    {
        // Killed without a chance to clean up: its socket file stays, its lock dies with it.
        ProbeProcess killed(INSTANCE_PROBE, {private_dir(temp).string()});
        ASSERT_EQ(killed.read_line(), "primary");
    }
    EXPECT_TRUE(std::filesystem::exists(private_dir(temp) / "instance.sock"));
    ProbeProcess next(INSTANCE_PROBE, {private_dir(temp).string()});
    EXPECT_EQ(next.read_line(), "primary");
}

TEST(SingleInstance, HandOversReachTheGuardsHandlerInOrder) {
    TempDir temp;
    auto claimed = SingleInstance::claim(private_dir(temp), {{"first"}, "/"});
    ASSERT_TRUE(claimed && *claimed);
    std::mutex mutex;
    std::vector<Handover> seen;
    (*claimed)->listen([&](Handover h) {
        std::lock_guard lock(mutex);
        seen.push_back(std::move(h));
    });
    for (auto link : {"corbelwick://a", "corbelwick://b"}) {
        auto second = SingleInstance::claim(private_dir(temp), {{"/bin/corbelwick", link}, "/work"});
        ASSERT_TRUE(second) << second.error().message;
        EXPECT_FALSE(*second) << "handed over";
    }
    ASSERT_TRUE(test_support::wait_until([&] {
        std::lock_guard lock(mutex);
        return seen.size() == 2;
    }));
    EXPECT_EQ(seen[0], (Handover{{"/bin/corbelwick", "corbelwick://a"}, "/work"}));
    EXPECT_EQ(seen[1].arguments[1], "corbelwick://b");
}

TEST(SingleInstance, ADirectoryOthersCanEnterIsRefused) {
    TempDir temp;
    ASSERT_EQ(::mkdir(private_dir(temp).c_str(), 0755), 0);
    ASSERT_EQ(::chmod(private_dir(temp).c_str(), 0755), 0);
    auto claimed = SingleInstance::claim(private_dir(temp), {});
    ASSERT_FALSE(claimed);
    EXPECT_NE(claimed.error().message.find("is not private to this user"), std::string::npos);

    temp.symlink(private_dir(temp).string(), "link");
    ASSERT_EQ(::chmod(private_dir(temp).c_str(), 0700), 0);
    EXPECT_FALSE(SingleInstance::claim(temp / "link", {})) << "a link in the directory's place is not followed";
}

TEST(SingleInstance, AHandOverFromAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    TempDir temp;
    auto claimed = SingleInstance::claim(private_dir(temp), {});
    ASSERT_TRUE(claimed && *claimed);
    std::atomic<int> handed{0};
    (*claimed)->listen([&](Handover) { ++handed; });
    // Open the directory to everyone so that only the peer check stands in the way.
    ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(private_dir(temp).c_str(), 0755), 0);
    ASSERT_EQ(::chmod((private_dir(temp) / "instance.sock").c_str(), 0777), 0);

    pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        auto path = (private_dir(temp) / "instance.sock").string();
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(11);
        auto frame = encode_handover({{"intruder", "corbelwick://x"}, "/"});
        // The guard may have closed the connection already: no SIGPIPE.
        (void)!::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        char reply = 0;
        // The guard closes the connection without an answer (an end or a reset).
        ::_exit(::read(fd, &reply, 1) <= 0 ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // A hand-over from this user still gets through afterwards, and only it.
    auto mine = SingleInstance::claim(private_dir(temp), {{"me"}, "/"}, {});
    ASSERT_FALSE(mine) << "the directory is no longer private, so even this user's launch stops";
    ASSERT_EQ(::chmod(private_dir(temp).c_str(), 0700), 0);
    ASSERT_TRUE(SingleInstance::claim(private_dir(temp), {{"me"}, "/"}));
    EXPECT_TRUE(test_support::wait_until([&] { return handed.load() == 1; }));
}

TEST(HandoverDeepLinks, SchemeUrlsAreParsedAndDeliveredOnTheMainThread) {
    EXPECT_EQ(scheme_urls({"corbelwick://skipped-program-path", "corbelwick://a", "--flag", "CORBELWICK://B",
                           "corbelwick:", "https://x.test/", std::string("corbelwick://\xFF")},
                          "corbelwick"),
              (std::vector<std::string>{"corbelwick://a", "corbelwick://B", "corbelwick:"}));

    MemoryShell loop;
    HandoverDeepLinks links(loop, "corbelwick", {"/bin/corbelwick", "corbelwick://start"});
    EXPECT_EQ(links.startup_urls(), std::vector<std::string>{"corbelwick://start"});
    std::vector<std::string> delivered;
    links.set_open_urls_handler([&](std::vector<std::string> const& urls) {
        delivered.insert(delivered.end(), urls.begin(), urls.end());
    });
    std::thread guard([&] {
        links.deliver({"/bin/corbelwick", "--new"});
        links.deliver({"/bin/corbelwick", "corbelwick://one", "corbelwick://two"});
    });
    guard.join();
    EXPECT_TRUE(delivered.empty()) << "nothing runs on the guard's thread";
    EXPECT_EQ(loop.run_posted(), 1u) << "a launch without links posts nothing";
    EXPECT_EQ(delivered, (std::vector<std::string>{"corbelwick://one", "corbelwick://two"}));
}

}  // namespace
}  // namespace corbelwick::platform
