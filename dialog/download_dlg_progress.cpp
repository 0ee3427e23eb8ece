// The progress display of a running download: per-file line, bar, log line and total line.
#include "dialog/download_dlg.h"
#include "dialog/progress_math.h"
#include "launcher/app.h"
#include "resources/resource.h"

// This is called on each tick while the current task runs, so m_task and m_current must be valid.
void DownloadDlg::ShowProgress() {
    const TransferRecord& record = m_files[m_current];
    uint32_t percent = static_cast<uint32_t>(m_task->GetPercentDone());
    uint64_t now = OverallBytes(m_bytesDone, record.size, percent);
    // Only a rise redraws. StartNextDownload resets m_lastPercent to 0, so each new file's first
    // percent above 0 is shown.
    if (percent <= m_lastPercent) return;
    m_lastPercent = percent;

    ::SendMessageW(m_progress.GetSafeHwnd(), PBM_SETPOS, BarPosition(now, m_bytesTotal), 0);

    CString fileLine;
    fileLine.Format(LoadResourceString(IDS_FILE_PROGRESS), record.fileName, static_cast<int>(percent));
    SetDlgItemText(IDC_FILE_STATUS, fileLine);
    g_pApp->Log(L"%s", record.localPath + L" " + fileLine);

    // The rate history lives in members between calls, so it is copied into the sampler and
    // written back after the sample.
    RateSampler sampler{{m_rateMegabytes, m_rateSeconds}, m_sampleTick, m_sampleBytes};
    TakeRateSample(sampler, ::GetTickCount(), now);
    m_rateMegabytes = sampler.history.megabytes;
    m_rateSeconds = sampler.history.seconds;
    m_sampleTick = sampler.sampleTick;
    m_sampleBytes = sampler.sampleBytes;

    CString suffix = TimeLeftSuffix(sampler.history, m_bytesTotal, now);
    SetDlgItemText(IDC_TOTAL_STATUS,
                   TotalProgressText(LoadResourceString(IDS_TOTAL_PROGRESS), now, m_bytesTotal, suffix));
}
