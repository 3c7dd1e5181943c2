#include "platform/gtk/main_thread.hpp"

#include <glib.h>

namespace corbelwick::platform::gtk {

namespace {

struct Job {
    std::function<void()> task;
    std::function<void()> finished;  // runs once, whether the task ran or was dropped
};

gboolean run_job(gpointer data) {
    auto* job = static_cast<Job*>(data);
    if (job->task) job->task();
    return G_SOURCE_REMOVE;
}

void drop_job(gpointer data) {
    auto* job = static_cast<Job*>(data);
    if (job->finished) job->finished();
    delete job;
}

void queue(std::function<void()> task, std::function<void()> finished) {
    // An idle source is always dispatched by the thread that runs the main context,
    // unlike g_main_context_invoke, which runs the function in the caller when nobody
    // owns the context.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_job, new Job{std::move(task), std::move(finished)}, drop_job);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

}  // namespace

MainThread::MainThread() : main_(std::this_thread::get_id()), shared_(std::make_shared<Shared>()) {}

bool MainThread::run(std::function<void()> task) {
    if (is_current()) {
        task();
        return true;
    }
    struct Waiter {
        bool done = false;
        bool ran = false;
    };
    auto waiter = std::make_shared<Waiter>();
    auto shared = shared_;
    {
        std::lock_guard lock(shared->mutex);
        if (shared->stopped) return false;
    }
    queue(
        [shared, waiter, &task] {
            {
                std::lock_guard lock(shared->mutex);
                if (shared->stopped) return;
            }
            // The caller waits until `finished` runs, so `task` is still alive here.
            task();
            std::lock_guard lock(shared->mutex);
            waiter->ran = true;
        },
        [shared, waiter] {
            std::lock_guard lock(shared->mutex);
            waiter->done = true;
            shared->changed.notify_all();
        });
    std::unique_lock lock(shared->mutex);
    shared->changed.wait(lock, [&] { return waiter->done || shared->stopped; });
    return waiter->ran;
}

void MainThread::post(std::function<void()> task) {
    auto shared = shared_;
    {
        std::lock_guard lock(shared->mutex);
        if (shared->stopped) return;
    }
    queue(
        [shared, task = std::move(task)] {
            {
                std::lock_guard lock(shared->mutex);
                if (shared->stopped) return;
            }
            task();
        },
        {});
}

bool MainThread::stopped() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->stopped;
}

void MainThread::stop() {
    std::lock_guard lock(shared_->mutex);
    shared_->stopped = true;
    shared_->changed.notify_all();
}

}  // namespace corbelwick::platform::gtk
