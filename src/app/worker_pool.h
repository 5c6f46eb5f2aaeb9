// The pool on which knocks and health checks run.
//
// Rules the model relies on:
//  - one lock guards the list of waiting tasks;
//  - adding a task drops every waiting task with an equal tag, then puts
//    the new task at the front;
//  - a worker takes the task at the back (the oldest) and runs it outside
//    the lock; with nothing waiting it blocks until an add wakes it, so an
//    idle pool costs no wake-ups and a new task starts at once;
//  - a task once taken is never withdrawn;
//  - workers start with the pool and run until the process ends; the
//    process ends without joining them (_Exit, quick_exit), so a worker
//    blocked waiting for work ends with it and holds nothing up.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "task_tag.h"

namespace ziruduz {

// A unit of work; it receives the tag it was added under.
using Work = std::function<void(const TaskTag &)>;

// What the model needs of a pool; tests give it a recording fake.
class TaskPool {
public:
    virtual ~TaskPool() = default;
    virtual void add(TaskTag tag, Work work) = 0;
};

// The processor count the user-interface toolkit reports.
constexpr std::size_t kToolkitCoreCount = 8;
// max(cores, 3) - 2 workers.
constexpr std::size_t pool_size(std::size_t cores) { return (cores < 3 ? 3 : cores) - 2; }
constexpr std::size_t kPoolWorkers = pool_size(kToolkitCoreCount);
static_assert(kPoolWorkers == 6);

class WorkerPool final : public TaskPool {
public:
    explicit WorkerPool(std::size_t workers = kPoolWorkers);
    // Releases only this handle: the workers are detached and keep their
    // own share of the waiting list and of the signal they wait on, so they
    // go on until the process ends and nothing they touch, a blocked worker
    // included, is freed under them.
    ~WorkerPool() override;
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    void add(TaskTag tag, Work work) override;

    std::size_t worker_count() const { return workers_; }
    // Number of tasks waiting (not yet taken).
    std::size_t waiting() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    std::size_t workers_;
};

} // namespace ziruduz
