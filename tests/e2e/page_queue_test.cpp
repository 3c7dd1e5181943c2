#include "page_queue.hpp"

#include <gtest/gtest.h>

namespace corbelwick::test {
namespace {

// The number of the command `page` takes with its poll, or -1 when it takes none.
int taken(PageQueue& queue, std::string const& page) {
    auto command = queue.poll(page);
    return command ? (*command)["seq"].get<int>() : -1;
}

// A page that polls once more after its program has ended (its web process outlives the
// program) must not take the command meant for the next program's page.
TEST(PageQueue, APageOfAStoppedProgramTakesNothingMore) {
    PageQueue queue;
    int before = queue.send("get_update_state", {});
    EXPECT_EQ(taken(queue, "old"), before);
    queue.program_ended();
    int after = queue.send("get_update_state", {});
    EXPECT_EQ(taken(queue, "old"), -1);
    EXPECT_EQ(taken(queue, "new"), after);
    EXPECT_EQ(taken(queue, "old"), -1);
}

// A program that starts its successor before it ends: the successor's page may poll
// before the test hears of the end, and is still the one that gets the next command.
TEST(PageQueue, APageOfTheSuccessorThatPolledBeforeTheEndWasHeardOfTakesTheNextCommand) {
    PageQueue queue;
    EXPECT_EQ(taken(queue, "old"), -1);
    int install = queue.send("install_update", {});
    EXPECT_EQ(taken(queue, "old"), install);
    EXPECT_EQ(taken(queue, "new"), -1);
    queue.program_ended();
    int after = queue.send("get_update_state", {});
    EXPECT_EQ(taken(queue, "old"), -1);
    EXPECT_EQ(taken(queue, "new"), after);
}

// Within one program's life a reloaded page replaces the one before; a program that
// ended before its page took anything leaves none of its pages able to take commands.
TEST(PageQueue, OnlyTheNewestPageOfTheLivingProgramTakesCommands) {
    PageQueue queue;
    EXPECT_EQ(taken(queue, "first"), -1);
    EXPECT_EQ(taken(queue, "reloaded"), -1);
    int call = queue.send("desktop_info", {});
    EXPECT_EQ(taken(queue, "first"), -1);
    EXPECT_EQ(taken(queue, "reloaded"), call);

    queue.program_ended();
    EXPECT_EQ(taken(queue, "second"), -1);
    queue.program_ended();  // the second program ended too, having taken nothing
    int last = queue.send("desktop_info", {});
    EXPECT_EQ(taken(queue, "second"), -1);
    EXPECT_EQ(taken(queue, "third"), last);
    EXPECT_NE(queue.account(last).find("second (2, ended)"), std::string::npos) << queue.account(last);
}

}  // namespace
}  // namespace corbelwick::test
