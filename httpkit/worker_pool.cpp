#include "httpkit/worker_pool.h"

#include "httpkit/httpkit.h"
#include "httpkit/part_file.h"
#include "httpkit/task_state.h"

#include <process.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace httpkit_detail {

// What the pool and its threads own together: a worker stuck in a read may outlive the pool.
struct PoolShared {
    std::mutex mutex;
    std::condition_variable wake;     // work queued, or stop
    std::condition_variable changed;  // a task ended, or a worker left
    std::deque<std::shared_ptr<TaskState>> queue;
    std::vector<std::shared_ptr<TaskState>> running;
    int idle = 0;
    bool stopping = false;
};

namespace {

// More than one task at a time is rare; the cap only guards against runaway thread creation.
constexpr size_t kMaxWorkers = 16;
// How long Stop lets idle and aborted workers leave before it stops waiting for them.
constexpr DWORD kLeaveGraceMs = 300;

void WorkerLoop(const std::shared_ptr<PoolShared>& shared) {
    std::unique_lock<std::mutex> lock(shared->mutex);
    for (;;) {
        ++shared->idle;
        shared->wake.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
        --shared->idle;
        if (shared->stopping) return;
        std::shared_ptr<TaskState> task = shared->queue.front();
        shared->queue.pop_front();
        shared->running.push_back(task);
        lock.unlock();
        task->Execute();
        lock.lock();
        shared->running.erase(std::find(shared->running.begin(), shared->running.end(), task));
        shared->changed.notify_all();
    }
}

unsigned __stdcall WorkerMain(void* argument) {
    std::unique_ptr<std::shared_ptr<PoolShared>> shared(static_cast<std::shared_ptr<PoolShared>*>(argument));
    WorkerLoop(*shared);
    return 0;
}

bool AnyStillRunning(const PoolShared& shared) {
    return std::any_of(shared.running.begin(), shared.running.end(),
                       [](const std::shared_ptr<TaskState>& task) { return task->Status() == TASK_STATUS_RUNNING; });
}

}  // namespace

WorkerThread::~WorkerThread() {
    if (!m_handle) return;
    WaitForSingleObject(m_handle, INFINITE);
    CloseHandle(m_handle);
}

bool WorkerThread::WaitFor(DWORD milliseconds) const {
    return WaitForSingleObject(m_handle, milliseconds) == WAIT_OBJECT_0;
}

void WorkerThread::Release() {
    DiscardPartFilesOf(GetThreadId(m_handle));
    CloseHandle(m_handle);
    m_handle = nullptr;
}

WorkerPool::WorkerPool() : m_shared(std::make_shared<PoolShared>()) {}

WorkerPool::~WorkerPool() { Stop(std::chrono::milliseconds(0)); }

bool WorkerPool::Enqueue(const std::shared_ptr<TaskState>& task, std::wstring* failure) {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    if (m_shared->stopping) {
        *failure = L"cannot start: the download workers have been stopped";
        return false;
    }
    if (task->Status() != TASK_STATUS_LOADED) {
        *failure = L"cannot start: the task has already been started or cancelled";
        return false;
    }
    if (m_shared->queue.size() >= static_cast<size_t>(m_shared->idle) && m_threads.size() < kMaxWorkers) {
        auto argument = std::make_unique<std::shared_ptr<PoolShared>>(m_shared);
        auto handle = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, WorkerMain, argument.get(), 0, nullptr));
        if (handle) {
            argument.release();  // the thread owns it now
            m_threads.emplace_back(handle);
        }
    }
    if (m_threads.empty()) {
        *failure = L"cannot start: no worker thread could be created";
        return false;
    }
    if (!task->MarkQueued()) {
        *failure = L"cannot start: the task has already been started or cancelled";
        return false;
    }
    m_shared->queue.push_back(task);
    m_shared->wake.notify_one();
    return true;
}

void WorkerPool::Stop(std::chrono::milliseconds bound) {
    std::vector<WorkerThread> threads;
    {
        std::unique_lock<std::mutex> lock(m_shared->mutex);
        if (m_shared->stopping) return;
        m_shared->stopping = true;
        for (const std::shared_ptr<TaskState>& task : m_shared->queue) {
            task->End(TASK_STATUS_CANCELED, L"canceled: the download workers were stopped");
        }
        m_shared->queue.clear();
        m_shared->wake.notify_all();
        // A cancelled task may still sit in a read; only tasks still running are worth waiting for.
        auto deadline = std::chrono::steady_clock::now() + bound;
        while (AnyStillRunning(*m_shared) && std::chrono::steady_clock::now() < deadline) {
            m_shared->changed.wait_for(lock, std::chrono::milliseconds(50));
        }
        for (const std::shared_ptr<TaskState>& task : m_shared->running) {
            task->End(TASK_STATUS_ABORTED, L"aborted: the download workers were stopped");
        }
        threads.swap(m_threads);
    }
    DWORD graceEnd = GetTickCount() + kLeaveGraceMs;
    for (WorkerThread& thread : threads) {
        DWORD now = GetTickCount();
        DWORD left = static_cast<int>(graceEnd - now) > 0 ? graceEnd - now : 0;
        // Wine does not interrupt a read from a stalled server when its handle closes; such a worker
        // ends at the receive time-out, touching only what it co-owns. Its part file goes now.
        if (!thread.WaitFor(left)) thread.Release();
    }
}

WorkerPool& Workers() {
    static WorkerPool pool;
    return pool;
}

}  // namespace httpkit_detail
