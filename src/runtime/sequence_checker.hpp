#pragma once
// A checked statement of where some state lives. State that is never locked is safe only
// because every handler that touches it runs on one strand of the link loop, one at a
// time; a comment saying so is not enough, because a coroutine resumes on whatever
// executor the operation it awaited completes on, and one awaited on another executor
// (a channel, a timer of someone else's) quietly moves the rest of the work off the
// strand. So the code that touches such state checks, where it runs, that it runs there.
//
// The owner is the strand itself, not the thread that first ran on it: a strand's
// handlers may run on any thread of its loop, so a thread recorded once would prove
// nothing after the next handler.
//
// Checked in debug builds (the test command's), where a violation prints the place and
// aborts; in a release build (NDEBUG) the checker holds nothing and check() is empty.

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <source_location>

namespace corbelwick::runtime {

// A strand of the link loop (Runtime::io()).
using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

class SequenceChecker {
public:
    explicit SequenceChecker([[maybe_unused]] Strand const& owner)
#ifndef NDEBUG
        : owner_(owner)
#endif
    {
    }

    // Aborts, naming `where`, unless the caller runs on the owning strand.
    void check([[maybe_unused]] std::source_location where = std::source_location::current()) const {
#ifndef NDEBUG
        if (!owner_.running_in_this_thread()) off_sequence(where);
#endif
    }

private:
#ifndef NDEBUG
    [[noreturn]] static void off_sequence(std::source_location const& where);

    Strand owner_;
#endif
};

}  // namespace corbelwick::runtime
