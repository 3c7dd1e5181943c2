#include "remote_host/invocation_pool.hpp"

#include <algorithm>
#include <utility>

namespace corbelwick::remote_host {

namespace {

// The pool whose task this thread runs, if any.
thread_local InvocationPool const* current_pool = nullptr;

}  // namespace

InvocationPool::InvocationPool(unsigned threads) : workers_(std::max(threads, 1u)) {
    threads_.reserve(workers_.size());
    for (auto& worker : workers_) threads_.emplace_back([this, &worker] { run_worker(worker); });
}

InvocationPool::~InvocationPool() { join(); }

void InvocationPool::post(Task task) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(task));
    if (idle_.empty()) return;  // every thread is busy: the first to finish takes it
    Worker* worker = idle_.back();
    idle_.pop_back();
    worker->called = true;
    lock.unlock();
    worker->wake.notify_one();
}

void InvocationPool::defer(Task task) {
    if (current_pool != this) {
        post(std::move(task));
        return;
    }
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
}

void InvocationPool::join() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        joining_ = true;
        threads.swap(threads_);
        for (auto* worker : idle_) worker->called = true;
        idle_.clear();
    }
    for (auto& worker : workers_) worker.wake.notify_one();
    for (auto& thread : threads) thread.join();
    std::deque<Task> left;
    {
        std::lock_guard lock(mutex_);
        left.swap(queue_);
    }
    // Destroyed outside the lock: what a task holds may post again.
}

std::size_t InvocationPool::idle_threads() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
}

void InvocationPool::run_worker(Worker& self) {
    current_pool = this;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!queue_.empty()) {
            Task task = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            task();
            task = nullptr;  // what it holds goes before the lock is taken again
            lock.lock();
            continue;
        }
        if (joining_) return;
        self.called = false;
        idle_.push_back(&self);
        self.wake.wait(lock, [&] { return self.called; });
    }
}

}  // namespace corbelwick::remote_host
