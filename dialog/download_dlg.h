#pragma once
// The download dialog: the one window of a run. It fetches the manifest, downloads and verifies
// the listed files one after the other, shows progress and starts the installer.
#include "dialog/panel_ctrl.h"
#include "dialog/transfer_record.h"
#include "framework/controls.h"
#include "framework/dialog.h"
#include "httpkit/httpkit.h"

#include <cstdint>
#include <memory>
#include <vector>

class DownloadDlg : public CDialogEx {
public:
    DownloadDlg(const wchar_t* destFolder, const wchar_t* url, const wchar_t* title, COLORREF textColor);
    ~DownloadDlg() override;

protected:
    BOOL OnInitDialog() override;
    // Enter arrives as IDOK while no button holds the default (under Wine even with the focus on
    // Cancel; on Windows the focused Cancel holds it, and Enter arrives as IDCANCEL). A run ends only
    // through its completion (the base class's OnOK) or a cancel, so IDOK does nothing.
    void OnOK() override {}
    void OnCancel() override;
    // The user's cancel: the Cancel button, Escape and the close box arrive as IDCANCEL.
    void OnUserCancel();

    void OnSysCommand(UINT id, LPARAM lParam);
    void OnPaint();
    void OnTimer(UINT_PTR timerId);
    HCURSOR OnQueryDragIcon();
    void OnDestroy();

    DECLARE_MESSAGE_MAP()

private:
    // Ends the run after an error: markers first, then the message (if any) in an error box,
    // the HTTP client's last-error text in the log, and the cancel path without a box.
    void StopWithError(const wchar_t* message = nullptr);

    void TransferStep();
    void ShowProgress();
    void FetchManifest();
    void ReadManifest(const CString& path);
    uint32_t FileChecksum(const CString& path, uint32_t& checksum);
    void OnTransferFailed();
    void OnDownloadComplete();
    void StartNextDownload(TransferRecord& record);

    CProgressCtrl m_progress;
    PanelCtrl m_panel;
    HttpClient m_http;
    std::unique_ptr<HttpTask> m_task;
    HICON m_hIcon = nullptr;
    UINT_PTR m_timerId = 0;
    CString m_destFolder;
    CString m_url;
    CString m_title;
    COLORREF m_textColor = 0;
    uint64_t m_bytesTotal = 0;
    uint64_t m_bytesDone = 0;
    int32_t m_current = 0;
    bool m_complete = false;
    bool m_stopped = false;
    uint32_t m_lastPercent = 0;
    uint32_t m_startTick = 0;
    uint32_t m_sampleTick = 0;
    uint64_t m_sampleBytes = 0;
    float m_rateMegabytes = 0.0f;
    float m_rateSeconds = 0.0f;
    bool m_prompting = false;
    std::vector<TransferRecord> m_files;
    int32_t m_runBoxesOpen = 0;  // boxes of the run now open (RunBoxScope)
};
