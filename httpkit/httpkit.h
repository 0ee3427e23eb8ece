// Our HTTP kit: HTTP/1.1 GET of one URL into one local file, blocking or on the kit's worker
// threads, over WinHTTP (system trust store, the user's proxy settings; certificates always verified).
#pragma once

#include <memory>
#include <string>

namespace httpkit_detail {
struct TaskState;
struct ClientState;
}

enum HttpTaskStatus { TASK_STATUS_EMPTY = 1, TASK_STATUS_LOADED = 2, TASK_STATUS_QUEUED = 3, TASK_STATUS_RUNNING = 4,
                      TASK_STATUS_CANCELED = 5, TASK_STATUS_ABORTED = 6, TASK_STATUS_COMPLETED = 7 };

// Handle of one asynchronous download. Every query is safe from any thread while the transfer runs;
// deleting the handle while it runs cancels the transfer, which winds down by itself.
class HttpTask {
public:
    ~HttpTask();
    HttpTask(const HttpTask&) = delete;
    HttpTask& operator=(const HttpTask&) = delete;

    bool Run();                   // queue on a worker thread; false if cancelled, not fresh or no worker
    bool Cancel();                // ask a queued or running task to stop; returns at once
    bool IsFinished() const;      // status is canceled, aborted or completed
    int GetStatus() const;
    int GetPercentDone() const;   // whole 0..100 from bytes received over Content-Length; 0 until known
    bool GetResultBool() const;   // true only when the transfer worked and the final status is below 400

private:
    friend class HttpClient;
    explicit HttpTask(std::shared_ptr<httpkit_detail::TaskState> state);
    std::shared_ptr<httpkit_detail::TaskState> m_state;
};

class HttpClient {
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // The body of the final response replaces the file at localPath; on failure an earlier file
    // there is left as it was. True only when the transfer worked and the final status is below 400.
    bool Download(const wchar_t* url, const wchar_t* localPath);
    std::unique_ptr<HttpTask> DownloadAsync(const wchar_t* url, const wchar_t* localPath);  // LOADED, or null
    bool CloseAllConnections();                 // drops the kept-alive connections; returns true
    std::wstring GetLastErrorText() const;      // the last operation's failure, empty when there is none
    void SetAllowCachedResponses(bool allow);   // stored only: WinHTTP keeps no cache to answer from
    bool GetAllowCachedResponses() const;       // false initially

private:
    std::shared_ptr<httpkit_detail::ClientState> m_state;
};

namespace HttpKit {
// Stops the worker threads: queued tasks are cancelled, a running one is waited for a few seconds
// and then aborted. A proxy script lookup under way is abandoned. Call once, at the end; no task can
// run after it.
void CleanupMemory();
}
