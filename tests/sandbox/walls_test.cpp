// Which wall holds each rule on each kind of system, and what the program's log hears of
// it: the table the README summarises.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "confinement_notices.hpp"
#include "walls.hpp"

namespace corbelwick::sandbox {
namespace {

// The walls of every rule, in the order of kRules: files, network, other processes,
// signals, abstract sockets.
struct SystemCase {
    int abi;
    bool namespaces;  // user namespaces (or root): view, network and PID namespaces
    char const* walls;
};

constexpr SystemCase kSystems[] = {
    {0, true, "view|net ns|PID ns|PID ns|seccomp"},
    {1, true, "view|net ns|PID ns|PID ns|seccomp"},
    {3, true, "view|net ns|PID ns|PID ns|seccomp"},
    {4, true, "view|net ns|PID ns|PID ns|seccomp"},
    {7, true, "view|net ns|PID ns|PID ns|seccomp"},
    {0, false, "refused|no network|nothing|nothing|seccomp"},
    {1, false, "Landlock|no network|Landlock|nothing|seccomp"},
    {2, false, "Landlock|no network|Landlock|nothing|seccomp"},
    {3, false, "Landlock|no network|Landlock|nothing|seccomp"},
    {4, false, "Landlock|Landlock|Landlock|nothing|seccomp"},
    {5, false, "Landlock|Landlock|Landlock|nothing|seccomp"},
    {6, false, "Landlock|Landlock|Landlock|Landlock|seccomp"},
    {7, false, "Landlock|Landlock|Landlock|Landlock|seccomp"},
};

System system_of(int abi, bool namespaces) { return System{abi, namespaces, namespaces, namespaces}; }

TEST(Walls, EachRuleHasTheStrongestWallTheSystemOffers) {
    for (auto const& c : kSystems) {
        SCOPED_TRACE("ABI " + std::to_string(c.abi) + (c.namespaces ? " with" : " without") + " namespaces");
        std::string walls;
        for (auto rule : kRules) walls += (walls.empty() ? "" : "|") + wall_name(first_wall(rule, system_of(c.abi, c.namespaces)));
        EXPECT_EQ(walls, c.walls);
    }
}

TEST(Walls, LandlockIsTheSecondWallFromTheAbiThatKnowsTheRule) {
    struct Case {
        Rule rule;
        int from;
    };
    constexpr Case kCases[] = {
        {Rule::files, 1}, {Rule::network, 4}, {Rule::other_processes, 1}, {Rule::signals, 6},
        {Rule::abstract_sockets, 6},
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(rule_name(c.rule));
        EXPECT_FALSE(landlock_holds(c.rule, 0));
        EXPECT_FALSE(landlock_holds(c.rule, c.from - 1));
        EXPECT_TRUE(landlock_holds(c.rule, c.from));
        EXPECT_TRUE(landlock_holds(c.rule, 7));
    }
}

// One namespace missing at a time: only its rules fall to the next wall.
TEST(Walls, AMissingNamespaceHandsOnlyItsRulesOn) {
    System without_network{2, true, false, true};
    EXPECT_EQ(first_wall(Rule::network, without_network), Wall::no_network);
    EXPECT_EQ(first_wall(Rule::files, without_network), Wall::filesystem_view);
    EXPECT_EQ(first_wall(Rule::signals, without_network), Wall::process_namespace);
    System without_view{0, false, true, true};
    EXPECT_EQ(first_wall(Rule::files, without_view), Wall::refused);
    EXPECT_EQ(first_wall(Rule::network, without_view), Wall::network_namespace);
}

struct NoticeCase {
    char const* name;
    System system;
    bool proxy;
    std::vector<std::string> starts;  // of every notice, in order
};

TEST(Walls, TheLogHearsOfEveryWeakerWallOnce) {
    std::vector<NoticeCase> const cases = {
        {"everything", system_of(7, true), true, {}},
        {"no Landlock", system_of(0, true), true, {"a command runs without Landlock"}},
        {"no namespaces, ABI 7", system_of(7, false), true,
         {"a command runs without namespaces of its own", "a command runs without a network namespace"}},
        {"no namespaces, ABI 4", system_of(4, false), true,
         {"a command runs without namespaces of its own", "a command runs without a network namespace",
          "a command can signal the machine's processes"}},
        {"no namespaces, ABI 2", system_of(2, false), true,
         {"a command runs without namespaces of its own", "a command runs without any network, its proxy included",
          "a command can signal the machine's processes"}},
        {"no namespaces, ABI 2, no proxy", system_of(2, false), false,
         {"a command runs without namespaces of its own", "a command can signal the machine's processes"}},
        {"no view", System{5, false, true, true}, true, {"a command runs without a filesystem view"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto notices = confinement_notices(c.system, c.proxy, MissingWalls{"refused", "refused too"});
        ASSERT_EQ(notices.size(), c.starts.size());
        for (std::size_t i = 0; i < notices.size(); ++i) EXPECT_EQ(notices[i].find(c.starts[i]), 0u) << notices[i];
    }
}

TEST(Walls, TheRefusalSaysWhatIsMissing) {
    auto text = nothing_holds_the_files(MissingWalls{"making a user namespace: Operation not permitted", {}});
    EXPECT_EQ(text,
              "nothing can hold a command's filesystem rules: there is no mount namespace (making a user namespace: "
              "Operation not permitted) and no Landlock in this kernel");
}

}  // namespace
}  // namespace corbelwick::sandbox
