#include "worker_pool.h"

#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace ziruduz {

struct WorkerPool::Shared {
    struct Task {
        TaskTag tag;
        Work work;
    };
    mutable std::mutex lock;
    // Newest at the front, oldest at the back.
    std::deque<Task> waiting;
};

namespace {

void worker_loop(std::shared_ptr<WorkerPool::Shared> shared)
{
    for (;;) {
        std::optional<TaskTag> tag;
        Work work;
        {
            std::lock_guard<std::mutex> guard(shared->lock);
            if (!shared->waiting.empty()) {
                tag = std::move(shared->waiting.back().tag);
                work = std::move(shared->waiting.back().work);
                shared->waiting.pop_back();
            }
        }
        if (!tag) {
            std::this_thread::sleep_for(WorkerPool::kIdleLook);
            continue;
        }
        if (work)
            work(*tag);
    }
}

} // namespace

WorkerPool::WorkerPool(std::size_t workers)
    : shared_(std::make_shared<Shared>()), workers_(workers)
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
}

std::size_t WorkerPool::waiting() const
{
    std::lock_guard<std::mutex> guard(shared_->lock);
    return shared_->waiting.size();
}

} // namespace ziruduz
