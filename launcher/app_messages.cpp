// The log file and the error boxes.
#include "launcher/app.h"

#include "launcher/log_file.h"
#include "resources/resource.h"

#include <ctime>

void App::AppendLogLine(const CString& message) {
    if (m_logPath.IsEmpty()) return;
    CString text = message.Left(kMaxMessageChars);
    if (text.IsEmpty()) return;

    time_t now = time(nullptr);
    tm local = {};
    localtime_s(&local, &now);
    // A line that cannot be written is lost; nothing is reported.
    AppendToLog(m_logPath, FormatLogLine(local.tm_hour, local.tm_min, local.tm_sec, text));
}

void App::ShowError(const CString& message) {
    CString text = message.Left(kMaxMessageChars);
    if (text.IsEmpty()) return;
    Log(L"%s", text);
    CString caption = LoadResourceString(IDS_ERROR_CAPTION);
    HWND owner = m_pMainWnd ? m_pMainWnd->GetSafeHwnd() : nullptr;
    ::MessageBoxW(owner, text, caption, MB_OK | MB_ICONERROR);
}

CString LoadResourceString(UINT id) {
    CString text;
    text.LoadString(id);
    return text;
}
