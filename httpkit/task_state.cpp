#include "httpkit/task_state.h"

#include "httpkit/httpkit.h"
#include "httpkit/transfer.h"

namespace httpkit_detail {
namespace {

class TaskObserver : public TransferObserver {
public:
    TaskObserver(TaskState& task, std::atomic<int>& percent) : m_task(task), m_percent(percent) {}
    bool StopRequested() const override { return m_task.Status() != TASK_STATUS_RUNNING; }
    void OnPercent(int percent) override { m_percent.store(percent); }
    // A cancel from another thread comes either before an attempt or after it, never during it.
    bool RunUnlessStopped(const std::function<void()>& attempt) override {
        return m_task.RunWhileRunning(attempt);
    }

private:
    TaskState& m_task;
    std::atomic<int>& m_percent;
};

}  // namespace

TaskState::TaskState(std::wstring url_, std::wstring localPath_, std::shared_ptr<ClientState> client)
    : url(std::move(url_)),
      localPath(std::move(localPath_)),
      m_client(std::move(client)),
      m_word(TASK_STATUS_LOADED) {}

bool TaskState::MarkQueued() { return Move(TASK_STATUS_LOADED, TASK_STATUS_QUEUED); }

bool TaskState::RunWhileRunning(const std::function<void()>& step) {
    std::lock_guard<std::mutex> lock(m_ending);
    if (Status() != TASK_STATUS_RUNNING) return false;
    step();
    return true;
}

bool TaskState::End(int status, const std::wstring& why) {
    std::lock_guard<std::mutex> lock(m_ending);
    auto change = [&] {
        for (int from : {TASK_STATUS_LOADED, TASK_STATUS_QUEUED, TASK_STATUS_RUNNING}) {
            if (Move(from, status)) return true;
        }
        return false;
    };
    return m_client->ChangeAndReport(change, L"GET " + url + L" " + why);
}

void TaskState::Execute() {
    if (!Move(TASK_STATUS_QUEUED, TASK_STATUS_RUNNING)) return;
    TaskObserver observer(*this, m_percent);
    std::wstring failure;
    // A task ended while its route is chosen makes no request after all.
    TransferSessions sessions(*m_client, [this] { return Status() != TASK_STATUS_RUNNING; });
    bool worked = Transfer(sessions, url, localPath, observer, &failure);
    // Only a task nobody ended meanwhile reports; a cancelled one has already told the client.
    int completed = TASK_STATUS_COMPLETED | (worked ? kResultBit : 0);
    m_client->ChangeAndReport([&] { return Move(TASK_STATUS_RUNNING, completed); },
                              worked ? std::wstring() : failure);
}

}  // namespace httpkit_detail
