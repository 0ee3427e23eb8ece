// The kit's worker threads: one per task that runs at the same time, started on demand.
#pragma once

#include "httpkit/handles.h"

#include <chrono>
#include <memory>
#include <vector>

namespace httpkit_detail {

struct TaskState;
struct PoolShared;

// Owns a thread started with _beginthreadex; destruction waits for it to end.
class WorkerThread {
public:
    explicit WorkerThread(HANDLE handle) : m_handle(handle) {}
    ~WorkerThread();
    WorkerThread(WorkerThread&& other) noexcept : m_handle(other.m_handle) { other.m_handle = nullptr; }
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    bool WaitFor(DWORD milliseconds) const;  // true once the thread has ended
    // Lets the thread run on unowned, for a worker stuck in a read that will not be interrupted;
    // deletes the part file it is writing.
    void Release();

private:
    HANDLE m_handle;
};

class WorkerPool {
public:
    WorkerPool();
    ~WorkerPool();  // as Stop, without waiting for running tasks
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues a freshly loaded task; false (with *failure) when it is not fresh or no worker can run it.
    bool Enqueue(const std::shared_ptr<TaskState>& task, std::wstring* failure);
    // Cancels queued tasks, waits up to `bound` for running ones, aborts those still running and
    // ends the workers. Nothing can be queued afterwards.
    void Stop(std::chrono::milliseconds bound);

private:
    std::shared_ptr<PoolShared> m_shared;
    std::vector<WorkerThread> m_threads;  // touched only under m_shared's mutex
};

// The process's pool.
WorkerPool& Workers();

}  // namespace httpkit_detail
