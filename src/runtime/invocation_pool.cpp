#include "runtime/invocation_pool.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace corbelwick::runtime {

namespace {

// The pool whose task this thread runs, if any.
thread_local void const* current_pool = nullptr;

}  // namespace

struct InvocationPool::State {
    struct Worker {
        std::condition_variable wake;
        bool called = false;  // taken off the idle stack by a post
        std::thread thread;
    };
    using Workers = std::list<Worker>;

    explicit State(Limits given) : limits(given) {
        limits.kept = std::max(limits.kept, 1u);
        limits.normal = std::max(limits.normal, 1u);
        limits.most = std::max({limits.most, limits.normal, limits.kept});
    }

    bool normal_may_start() const { return busy_normal < limits.normal; }
    bool work_for_a_thread() const { return !urgent.empty() || (!normal.empty() && normal_may_start()); }
    bool quiet() const { return busy == 0 && urgent.empty() && normal.empty(); }
    // Whether an idle thread may end: only those above the kept ones, and none while the
    // pool is being joined (join waits for each).
    bool may_end() const { return workers.size() > limits.kept && !joining; }

    // Makes a thread for the pool; false when none can be made. Called with the lock
    // held, so the new thread finds its entry complete when it first takes the lock.
    static bool start_thread(std::shared_ptr<State> const& state) {
        auto entry = state->workers.emplace(state->workers.end());
        try {
            entry->thread = std::thread(run_worker, state, entry);
        } catch (std::system_error const&) {
            state->workers.erase(entry);
            return false;
        }
        ++state->starting;
        return true;
    }

    static void run_worker(std::shared_ptr<State> state, Workers::iterator self) {
        current_pool = state.get();
        std::unique_lock lock(state->mutex);
        --state->starting;
        for (;;) {
            if (state->work_for_a_thread()) {
                bool const urgent_task = !state->urgent.empty();
                auto& queue = urgent_task ? state->urgent : state->normal;
                Task task = std::move(queue.front());
                queue.pop_front();
                ++state->busy;
                if (!urgent_task) ++state->busy_normal;
                lock.unlock();
                task();
                task = nullptr;  // what it holds goes before the lock is taken again
                lock.lock();
                --state->busy;
                if (!urgent_task) --state->busy_normal;
                if (state->quiet()) state->settled.notify_all();
                continue;
            }
            // Normal tasks still queued at their limit are taken by the busy threads.
            if (state->joining) return;
            self->called = false;
            state->idle.push_back(&*self);
            while (!self->called) {
                if (!state->may_end()) {
                    self->wake.wait(lock);
                    continue;
                }
                auto waited = self->wake.wait_for(lock, state->limits.idle_end);
                if (waited == std::cv_status::timeout && !self->called && state->may_end()) {
                    // The least recently used threads end first: the others sit above them.
                    std::erase(state->idle, &*self);
                    std::thread me = std::move(self->thread);
                    state->workers.erase(self);
                    me.detach();
                    return;  // `state` outlives the lock, which is let go first
                }
            }
        }
    }

    Limits limits;
    mutable std::mutex mutex;
    mutable std::condition_variable settled;  // busy fell to zero with nothing queued
    std::deque<Task> urgent;
    std::deque<Task> normal;
    std::vector<Worker*> idle;  // the last to become free on top
    Workers workers;
    std::size_t starting = 0;     // threads made that have not looked for work yet
    std::size_t busy = 0;         // threads running a task
    std::size_t busy_normal = 0;  // of which running a normal one
    bool joining = false;         // no more threads are made
    bool ended = false;           // the threads are gone: posts are dropped
};

InvocationPool::InvocationPool() : InvocationPool(Limits{}) {}

InvocationPool::InvocationPool(Limits limits) : state_(std::make_shared<State>(limits)) {
    std::lock_guard lock(state_->mutex);
    for (unsigned i = 0; i < state_->limits.kept; ++i)
        if (!State::start_thread(state_)) throw std::system_error(EAGAIN, std::generic_category(), "no invocation thread");
}

InvocationPool::~InvocationPool() { join(); }

void InvocationPool::post(Task task, Urgency urgency) {
    auto& state = *state_;
    std::unique_lock lock(state.mutex);
    if (state.ended) {
        lock.unlock();
        return;  // destroyed unrun, outside the lock: what it holds may post again
    }
    bool const urgent = urgency == Urgency::urgent;
    (urgent ? state.urgent : state.normal).push_back(std::move(task));
    // At the limit for normal tasks, the first of them to finish takes this one.
    if (!urgent && !state.normal_may_start()) return;
    if (!state.idle.empty()) {
        auto* worker = state.idle.back();
        state.idle.pop_back();
        worker->called = true;
        lock.unlock();
        worker->wake.notify_one();
        return;
    }
    // Every thread is busy. Without a new one (at the limit, or none can be made) the
    // first thread to finish takes the task; a thread that is starting takes one anyway.
    if (state.joining || state.workers.size() >= state.limits.most) return;
    if (state.starting >= state.urgent.size() + state.normal.size()) return;
    (void)State::start_thread(state_);
}

void InvocationPool::defer(Task task, Urgency urgency) {
    if (current_pool != state_.get()) {
        post(std::move(task), urgency);
        return;
    }
    std::lock_guard lock(state_->mutex);
    (urgency == Urgency::urgent ? state_->urgent : state_->normal).push_back(std::move(task));
}

bool InvocationPool::wait_idle_until(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(state_->mutex);
    return state_->settled.wait_until(lock, deadline, [&] { return state_->quiet(); });
}

void InvocationPool::join() {
    auto& state = *state_;
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(state.mutex);
        if (state.ended) return;
        state.joining = true;
        for (auto* worker : state.idle) {
            worker->called = true;
            worker->wake.notify_one();
        }
        state.idle.clear();
        for (auto& worker : state.workers) threads.push_back(std::move(worker.thread));
    }
    for (auto& thread : threads) thread.join();
    std::deque<Task> urgent, normal;
    {
        std::lock_guard lock(state.mutex);
        state.ended = true;
        state.workers.clear();
        urgent.swap(state.urgent);
        normal.swap(state.normal);
    }
    // Destroyed outside the lock: what a task holds may post again.
}

std::size_t InvocationPool::threads() const {
    std::lock_guard lock(state_->mutex);
    return state_->workers.size();
}

std::size_t InvocationPool::idle_threads() const {
    std::lock_guard lock(state_->mutex);
    return state_->idle.size();
}

}  // namespace corbelwick::runtime
