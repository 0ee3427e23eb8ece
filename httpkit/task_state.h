// The shared part of one asynchronous download: owned jointly by the task handle, the worker pool
// and the worker running it, so any of them may go first.
#pragma once

#include "httpkit/client_state.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace httpkit_detail {

struct TaskState {
    TaskState(std::wstring url, std::wstring localPath, std::shared_ptr<ClientState> client);

    int Status() const { return m_word.load() & kStatusMask; }
    bool Result() const { return (m_word.load() & kResultBit) != 0; }
    int Percent() const { return m_percent.load(); }

    bool MarkQueued();                                   // loaded -> queued
    // Ends a task that has not finished (loaded, queued or running) with `status`, and tells the
    // client why; false when the task had already ended.
    bool End(int status, const std::wstring& why);
    void ReportFailure(const std::wstring& text) { m_client->SetLastError(text); }
    // Runs `step` while the task is still running, and keeps End waiting until it is over: the task
    // ends either before the step or after it. False, without running it, once the task has ended.
    bool RunWhileRunning(const std::function<void()>& step);
    // Runs the transfer on the calling worker thread, unless the task was ended while queued.
    void Execute();

    const std::wstring url;
    const std::wstring localPath;

private:
    // Status and result change together, so no reader sees a result without its final status.
    static constexpr int kStatusMask = 0xFF;
    static constexpr int kResultBit = 0x100;

    bool Move(int from, int to) { return m_word.compare_exchange_strong(from, to); }

    std::shared_ptr<ClientState> m_client;
    std::mutex m_ending;  // held by End and by RunWhileRunning's step
    std::atomic<int> m_word;
    std::atomic<int> m_percent{0};
};

}  // namespace httpkit_detail
