#include "worker_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace ziruduz {

struct WorkerPool::Shared {
    struct Task {
        TaskTag tag;
        Work work;
    };
    mutable std::mutex lock;
    // Signalled on every add; idle workers wait on it under `lock`.
    std::condition_variable added;
    // Newest at the front, oldest at the back.
    std::deque<Task> waiting;
};

namespace {

void worker_loop(std::shared_ptr<WorkerPool::Shared> shared)
{
    for (;;) {
        WorkerPool::Shared::Task task;
        {
            std::unique_lock<std::mutex> guard(shared->lock);
            // The list is checked before every wait, so a task added while
            // this worker ran its last one is not missed.
            shared->added.wait(guard, [&] { return !shared->waiting.empty(); });
            task = std::move(shared->waiting.back());
            shared->waiting.pop_back();
        }
        if (task.work)
            task.work(task.tag);
    }
}

} // namespace

WorkerPool::WorkerPool(std::size_t workers) : shared_(std::make_shared<Shared>()), workers_(workers)
{
    for (std::size_t i = 0; i < workers; ++i)
        std::thread(worker_loop, shared_).detach();
}

WorkerPool::~WorkerPool() = default;

void WorkerPool::add(TaskTag tag, Work work)
{
    Shared::Task task{std::move(tag), std::move(work)};
    // Dropped tasks are destroyed after the lock is released: their work may
    // own copies whose destruction should not lengthen the critical section.
    std::deque<Shared::Task> dropped;
    {
        std::lock_guard<std::mutex> guard(shared_->lock);
        auto &w = shared_->waiting;
        for (auto it = w.begin(); it != w.end();) {
            if (it->tag == task.tag) {
                dropped.push_back(std::move(*it));
                it = w.erase(it);
            } else {
                ++it;
            }
        }
        w.push_front(std::move(task));
    }
    // One more task, one worker woken; a busy worker that comes free first
    // takes it and the woken one waits again.
    shared_->added.notify_one();
}

std::size_t WorkerPool::waiting() const
{
    std::lock_guard<std::mutex> guard(shared_->lock);
    return shared_->waiting.size();
}

} // namespace ziruduz
