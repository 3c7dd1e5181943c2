#pragma once
// Brings calls from any thread onto the GTK main thread. GTK and WebKit may only be
// touched from the thread that runs the main loop, while the platform promises its
// callers that every operation works from any thread; every operation goes through here.
//   - On the main thread a call runs at once: a handler that calls back into a window
//     must not wait for itself.
//   - From another thread the call is queued on the main context (as an idle source,
//     never run by the calling thread itself) and the caller waits for it.
//   - Once the loop has ended, waiting callers and later calls get their fallback at
//     once instead of waiting for a loop that will not run again.
// Safe to use from any thread.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace corbelwick::platform::gtk {

class MainThread {
public:
    // The calling thread becomes the main thread.
    MainThread();
    MainThread(MainThread const&) = delete;
    MainThread& operator=(MainThread const&) = delete;

    bool is_current() const { return std::this_thread::get_id() == main_; }

    // Runs `task` on the main thread and waits for it; false when it did not run
    // because the loop has ended.
    bool run(std::function<void()> task);

    // The value of `task` run on the main thread, or `fallback` when it could not run.
    template <class T, class F>
    T call(F&& task, T fallback) {
        std::optional<T> value;
        if (!run([&] { value.emplace(task()); }) || !value) return fallback;
        return std::move(*value);
    }

    // Queues `task` for the main thread without waiting; from the main thread too, where
    // it runs after the current handler returns. Dropped once the loop has ended.
    void post(std::function<void()> task);

    // The loop has ended: fail every waiting and later call. Called on the main thread
    // (so no queued task is running while it happens).
    void stop();
    bool stopped() const;

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        bool stopped = false;
    };
    std::thread::id const main_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace corbelwick::platform::gtk
