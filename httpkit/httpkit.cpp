#include "httpkit/httpkit.h"

#include "httpkit/client_state.h"
#include "httpkit/proxy_resolver.h"
#include "httpkit/task_state.h"
#include "httpkit/timeouts.h"
#include "httpkit/transfer.h"
#include "httpkit/url.h"
#include "httpkit/worker_pool.h"

using httpkit_detail::ClientState;
using httpkit_detail::Deadline;
using httpkit_detail::TaskState;

namespace {

// How long CleanupMemory waits for a task that is still running before it aborts it.
constexpr std::chrono::milliseconds kCleanupWait(3000);

std::wstring Text(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

// Why a URL and local path cannot be downloaded at all; empty when they can.
std::wstring CheckArguments(const std::wstring& url, const std::wstring& localPath) {
    httpkit_detail::UrlParts parts;
    if (!httpkit_detail::SplitUrl(url, &parts)) return L"GET " + url + L" failed: not an http:// or https:// address";
    if (localPath.empty()) return L"GET " + url + L" failed: no local file name given";
    return std::wstring();
}

// The blocking call holds its caller's thread, so the whole of it is bounded.
class BlockingObserver : public httpkit_detail::TransferObserver {
public:
    BlockingObserver() : m_endBy(Deadline::After(GetTickCount64(), httpkit_detail::kBlockingDownloadLimitMs)) {}
    Deadline EndBy() const override { return m_endBy; }

private:
    Deadline m_endBy;
};

}  // namespace

HttpTask::HttpTask(std::shared_ptr<TaskState> state) : m_state(std::move(state)) {}

HttpTask::~HttpTask() {
    // Nobody can ask for the result any more: a transfer under way winds down by itself.
    if (m_state->Status() != TASK_STATUS_LOADED) m_state->End(TASK_STATUS_CANCELED, L"canceled");
}

bool HttpTask::Run() {
    std::wstring failure;
    if (httpkit_detail::Workers().Enqueue(m_state, &failure)) return true;
    m_state->ReportFailure(L"GET " + m_state->url + L" " + failure);
    return false;
}

bool HttpTask::Cancel() { return m_state->End(TASK_STATUS_CANCELED, L"canceled"); }

bool HttpTask::IsFinished() const {
    int status = m_state->Status();
    return status == TASK_STATUS_CANCELED || status == TASK_STATUS_ABORTED || status == TASK_STATUS_COMPLETED;
}

int HttpTask::GetStatus() const { return m_state->Status(); }

int HttpTask::GetPercentDone() const { return m_state->Percent(); }

bool HttpTask::GetResultBool() const { return m_state->Result(); }

HttpClient::HttpClient() : m_state(std::make_shared<ClientState>()) {}

HttpClient::~HttpClient() = default;

bool HttpClient::Download(const wchar_t* url, const wchar_t* localPath) {
    std::wstring failure = CheckArguments(Text(url), Text(localPath));
    bool worked = false;
    if (failure.empty()) {
        BlockingObserver observer;
        httpkit_detail::TransferSessions sessions(*m_state);
        worked = httpkit_detail::Transfer(sessions, url, localPath, observer, &failure);
    }
    m_state->SetLastError(worked ? std::wstring() : failure);
    return worked;
}

std::unique_ptr<HttpTask> HttpClient::DownloadAsync(const wchar_t* url, const wchar_t* localPath) {
    // The route, and so the session, is chosen when the task runs: that may fetch a proxy script.
    std::wstring failure = CheckArguments(Text(url), Text(localPath));
    if (!failure.empty()) {
        m_state->SetLastError(failure);
        return nullptr;
    }
    auto state = std::make_shared<TaskState>(url, localPath, m_state);
    return std::unique_ptr<HttpTask>(new HttpTask(std::move(state)));
}

bool HttpClient::CloseAllConnections() {
    m_state->DropSession();
    return true;
}

std::wstring HttpClient::GetLastErrorText() const { return m_state->LastError(); }

void HttpClient::SetAllowCachedResponses(bool allow) { m_state->allowCachedResponses = allow; }

bool HttpClient::GetAllowCachedResponses() const { return m_state->allowCachedResponses; }

void HttpKit::CleanupMemory() {
    httpkit_detail::Workers().Stop(kCleanupWait);
    // A proxy script lookup still under way is left to end with the process.
    httpkit_detail::ProcessScriptLookups().Abandon();
}
