// The log file and the error boxes.
#include "launcher/app.h"

#include "resources/resource.h"

#include <share.h>

#include <cstdio>
#include <ctime>
#include <memory>

namespace {

struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};
using UniqueFile = std::unique_ptr<FILE, FileCloser>;

}  // namespace

void App::AppendLogLine(const CString& message) {
    if (m_logPath.IsEmpty()) return;
    CString text = message.Left(kMaxMessageChars);
    if (text.IsEmpty()) return;

    time_t now = time(nullptr);
    tm local = {};
    localtime_s(&local, &now);
    CString line = FormatLogLine(local.tm_hour, local.tm_min, local.tm_sec, text) + L"\r\n";

    // Opened and closed for every line, shared with any other reader or writer.
    UniqueFile file(_wfsopen(m_logPath, L"ab", _SH_DENYNO));
    if (!file) return;
    // UTF-16 little-endian code units exactly as they are, no byte-order mark.
    fwrite(line.GetString(), sizeof(wchar_t), line.GetLength(), file.get());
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
