#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <functional>
#include <thread>

#include "runtime/sequence_checker.hpp"

namespace corbelwick::runtime {
namespace {

namespace asio = boost::asio;

// Runs `body` as a handler of `executor` on a thread of the loop's own, as the link loop
// runs its strands.
template <class Executor>
void run_as_handler(asio::io_context& io, Executor executor, std::function<void()> body) {
    asio::post(executor, std::move(body));
    std::thread loop([&] { io.run(); });
    loop.join();
    io.restart();
}

TEST(SequenceCheckerTest, PassesOnTheOwningStrandWhicheverThreadRunsIt) {
    asio::io_context io;
    Strand strand = asio::make_strand(io);
    SequenceChecker on_strand(strand);
    int checked = 0;
    for (int round = 0; round < 2; ++round)
        run_as_handler(io, strand, [&] {
            on_strand.check();
            ++checked;
        });
    EXPECT_EQ(checked, 2);
}

#ifndef NDEBUG
// What a checker is for: state touched off its strand stops the program at the place.
TEST(SequenceCheckerDeathTest, AbortsOffTheOwningStrand) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        char const* where;
        std::function<void(asio::io_context&, SequenceChecker const&)> run;
    };
    Case const cases[] = {
        {"another strand of the same loop",
         [](asio::io_context& io, SequenceChecker const& checker) {
             run_as_handler(io, asio::make_strand(io), [&] { checker.check(); });
         }},
        {"the loop itself, outside any strand",
         [](asio::io_context& io, SequenceChecker const& checker) {
             run_as_handler(io, io.get_executor(), [&] { checker.check(); });
         }},
        {"a thread of no loop", [](asio::io_context&, SequenceChecker const& checker) { checker.check(); }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.where);
        EXPECT_DEATH(
            {
                asio::io_context io;
                SequenceChecker checker(asio::make_strand(io));
                c.run(io, checker);
            },
            "sequence_checker_test.cpp:[0-9]+: .*runs off the strand that owns its state");
    }
}
#endif

}  // namespace
}  // namespace corbelwick::runtime
