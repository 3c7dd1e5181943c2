#pragma once
// Links of the program's scheme ("corbelwick://...") reach the service's pages as the
// event "corbelwick:deep-link" (payload: the link's text), and each one brings the main
// window forward. The program never interprets a link; the page does.
//
// emit_deep_link may be called from any thread: it uses only the platform's emit and
// window operations, which accept every thread.

#include "shell/core/app.hpp"

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace corbelwick::shell {

inline constexpr std::string_view kDeepLinkEvent = "corbelwick:deep-link";
inline constexpr std::string_view kDeepLinkPrefix = "corbelwick://";
// How long start-up links wait for the main page to listen before they are emitted anyway.
inline constexpr std::chrono::milliseconds kStartupDeepLinkWait{60'000};

// Emits the event to every window, then shows, unminimizes and focuses the window "main"
// when it exists. Failures are ignored; the page is not navigated.
void emit_deep_link(App const& app, std::string const& link);

// Installs the listener for links that reach the running program: each one is emitted,
// in order.
void setup_deep_links(App const& app);

// The start-up links: the process arguments that are UTF-8 text and begin with
// "corbelwick://" (byte for byte; the program's path is looked at too), then the links
// the deep-link facility reports, except those that are only an argument above as the
// URL parser writes it (the facility reports the arguments again).
std::vector<std::string> startup_deep_links(App const& app, std::vector<std::string> const& arguments);

// The first occurrence of each text, in input order.
std::vector<std::string> unique_startup_deep_links(std::vector<std::string> const& links);

// This launch's arguments as the program started again after an update gets them: without
// the program's path and without every argument that is or may be a link of the scheme
// (one that begins with "corbelwick://", or that the URL parser reads as a link of the
// scheme). Those were delivered once, at this launch; a link may carry a one-time ticket.
std::vector<std::string> arguments_without_links(std::vector<std::string> const& arguments);

// With start-up links, starts a short-lived thread that waits until the main page listens
// for the deep-link event (its page loads after setup, and listeners go with every new
// page), at most `longest_wait`, then emits each distinct link in order. The thread
// ends early, emitting nothing, when its stop is requested (the owner's destruction).
// Without links, starts nothing and answers a thread that is not joinable. Fails only
// when the thread cannot be started.
Result<std::jthread> emit_startup_deep_links(App const& app, std::vector<std::string> const& arguments,
                                             std::chrono::milliseconds longest_wait = kStartupDeepLinkWait);

}  // namespace corbelwick::shell
