// Fetching and reading the manifest, checking files, and the Retry/Cancel prompt after a failed transfer.
#include "dialog/download_dlg.h"
#include "dialog/file_checksum.h"
#include "dialog/manifest_reader.h"
#include "dialog/own_file_names.h"
#include "dialog/run_box_scope.h"
#include "launcher/app.h"
#include "resources/resource.h"

// This runs synchronously on the first timer tick. After a failure answered with Retry, m_files is
// still empty, so OnTimer clears m_startTick and fetches again on the next tick.
void DownloadDlg::FetchManifest() {
    CString manifestUrl = m_url + kManifestFileName;
    CString manifestPath = m_destFolder + kManifestFileName;
    if (m_http.Download(manifestUrl, manifestPath)) {
        ReadManifest(manifestPath);
    } else {
        OnTransferFailed();
    }
}

void DownloadDlg::ReadManifest(const CString& path) {
    // This fills m_files and the byte totals, checking local files through FileChecksum. An open
    // or read error stops the run with the manifest's path in the message.
    ReadManifestFile(
        path, m_url, m_destFolder, m_files, m_bytesTotal, m_bytesDone,
        [this](const CString& filePath, uint32_t& checksum) { return FileChecksum(filePath, checksum); },
        [this, &path](ManifestError error) {
            CString message;
            message.Format(LoadResourceString(error == ManifestError::CannotOpen ? IDS_ERR_OPENING : IDS_ERR_READING),
                           path);
            StopWithError(message);
        });
}

uint32_t DownloadDlg::FileChecksum(const CString& path, uint32_t& checksum) {
    // m_stopped is passed by reference, so a cancel during checksumming ends it at the next block
    // with a result of 0.
    return ComputeFileChecksum(path, checksum, m_stopped);
}

void DownloadDlg::OnTransferFailed() {
    m_complete = false;
    // This keeps TransferStep from acting on ticks that arrive while the modal box below runs.
    m_prompting = true;
    // Before the manifest is read the list is empty: the server itself could not be reached.
    CString message = LoadResourceString(m_files.empty() ? IDS_ERR_FIREWALL : IDS_ERR_CONNECTION);
    g_pApp->Log(L"%s", message);

    RunBoxScope prompt(m_runBoxesOpen);
    CWnd* mainWnd = AfxGetMainWnd();
    int answer = ::MessageBoxW(mainWnd ? mainWnd->GetSafeHwnd() : nullptr, message,
                               LoadResourceString(IDS_ERROR_CAPTION), MB_RETRYCANCEL | MB_ICONERROR);
    if (answer == IDRETRY) {
        g_pApp->Log(L"Retrying...");
        m_prompting = false;
        if (m_task) {
            m_task->Cancel();
            m_task.reset();
        }
        m_http.CloseAllConnections();
        // The current file gets fresh starts against kMaxStartsPerRetry, and the next tick
        // restarts it. With an empty list, m_current is 0 and nothing is reset.
        if (m_current < static_cast<int32_t>(m_files.size())) m_files[m_current].attempts = 0;
        return;
    }
    m_prompting = false;
    StopWithError();
}
