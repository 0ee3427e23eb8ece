// The timer-driven run: manifest fetch, then one transfer step per tick.
#include "dialog/download_dlg.h"
#include "framework/plain_file.h"
#include "launcher/app.h"
#include "resources/resource.h"

namespace {

constexpr int32_t kMaxStartsPerRetry = 3;

// The tick count of the fetch doubles as the "manifest fetched" mark, so it must never be 0.
uint32_t NonZeroTickCount() {
    uint32_t tick = ::GetTickCount();
    return tick != 0 ? tick : 1;
}

}  // namespace

void DownloadDlg::OnTimer(UINT_PTR) {
    if (m_stopped || m_complete) return;
    if (m_startTick == 0) {
        m_startTick = NonZeroTickCount();
        FetchManifest();
        if (m_files.empty()) m_startTick = 0;  // fetch again on the next tick
    }
    if (!m_stopped && !m_files.empty()) TransferStep();
}

void DownloadDlg::TransferStep() {
    if (m_stopped || m_prompting || m_files.empty()) return;

    if (m_task) {
        TransferRecord& record = m_files[m_current];
        if (!m_task->IsFinished()) {
            ShowProgress();
            return;
        }
        if (m_task->GetStatus() != TASK_STATUS_COMPLETED || !m_task->GetResultBool()) {
            OnTransferFailed();
            return;
        }
        m_task.reset();

        uint32_t checksum = 0;
        uint32_t length = FileChecksum(record.localPath, checksum);
        if (length == record.size && checksum == record.checksum) {
            m_bytesDone += record.size;
            record.verified = true;
        } else {
            // Fetched again right below; a failed delete is overwritten then. Never through a link.
            plain_file::DeletePlainFile(std::wstring(record.localPath.GetString()));
            g_pApp->Log(L"%s: File size/crc mismatch. Received: (%u, %u), expected: (%u, %u)", record.fileName, length,
                        checksum, record.size, record.checksum);
        }
    }

    m_current = 0;
    while (m_current < static_cast<int32_t>(m_files.size()) && m_files[m_current].verified) ++m_current;
    if (m_current == static_cast<int32_t>(m_files.size())) {
        m_complete = true;
        OnDownloadComplete();
        return;
    }

    TransferRecord& record = m_files[m_current];
    if (record.attempts++ >= kMaxStartsPerRetry) {
        CString message;
        message.Format(LoadResourceString(IDS_ERR_DOWNLOADING), record.fileName);
        StopWithError(message);
        return;
    }
    StartNextDownload(record);
}

void DownloadDlg::StartNextDownload(TransferRecord& record) {
    m_lastPercent = 0;
    m_sampleBytes = m_bytesDone;
    m_sampleTick = ::GetTickCount();

    m_task = m_http.DownloadAsync(record.url, record.localPath);
    if (!m_task || !m_task->Run()) StopWithError();
}
