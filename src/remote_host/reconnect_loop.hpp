#pragma once
// Keeps one device socket session open for the loop's own generation: after every end of
// a session that is still current it records the end in the status, stops running work,
// pauses and opens the next one, until the link is stopped or another start or a
// disconnect raises the generation.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>

#include "remote_host/link/credentials.hpp"
#include "remote_host/link/link_state.hpp"

namespace corbelwick::remote_host {

boost::asio::awaitable<void> reconnect_loop(std::shared_ptr<LinkState> link, Credentials credentials,
                                            std::uint64_t own_generation);

}  // namespace corbelwick::remote_host
