#pragma once
// The GTK main loop as the platform's event loop. See platform/event_loop.hpp.

#include "platform/event_loop.hpp"
#include "platform/gtk/main_thread.hpp"

#include <mutex>
#include <optional>
#include <vector>

namespace corbelwick::platform::gtk {

class GtkEventLoop final : public EventLoop {
public:
    explicit GtkEventLoop(MainThread& main) : main_(main) {}

    Result<int> run(std::function<Result<void>()> setup) override;
    void exit(int status) override;
    void post(std::function<void()> task) override;
    void set_termination_handler(std::function<void()> handler) override;

private:
    MainThread& main_;
    std::mutex mutex_;
    std::optional<int> status_;
    std::function<void()> on_termination_;  // main thread only
    std::vector<unsigned> signal_sources_;  // main thread only
};

}  // namespace corbelwick::platform::gtk
