#include "launcher/app.h"

#include "dialog/download_dlg.h"
#include "dialog/own_file_names.h"
#include "httpkit/httpkit.h"
#include "launcher/destination_folder.h"
#include "launcher/product_identity.h"
#include "launcher/single_run.h"
#include "resources/resource.h"

#include <commctrl.h>
#include "framework/gdiplus.h"
#include "framework/plain_file.h"

App theApp;
App* g_pApp = nullptr;
ULONG_PTR g_gdiplusToken = 0;
Gdiplus::GdiplusStartupInput g_gdiplusStartupInput;

namespace {

const wchar_t kVersionText[] = L"23.13";
const char kBuildDate[11] = {'J', 'u', 'n', ' ', '2', '2', ' ', '2', '0', '2', '3'};
// How long a second start waits for the running run to show its window (one that came right after it).
const DWORD kWaitForRunningWindowMs = 3000;

CString WidenAnsi(const char* text, int length) {
    int wideLength = MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0);
    std::wstring wide(wideLength > 0 ? wideLength : 0, L'\0');
    if (wideLength > 0) MultiByteToWideChar(CP_ACP, 0, text, length, &wide[0], wideLength);
    return CString(wide);
}

CString ModulePath() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return CString(path);
}

}  // namespace

App::App() : CWinApp(nullptr) {}

App::~App() = default;

void App::IdentifyProductOrExit(CString& title, CString& url) {
    ProductIdentity identity = IdentifyProduct(ProgramPath(m_lpCmdLine, ModulePath()), &LoadResourceString);
    if (identity.errorId != 0) FatalError(L"%s", LoadResourceString(identity.errorId));
    title = identity.title;
    url = identity.url;
}

BOOL App::InitInstance() {
    g_pApp = this;

    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);  // the dialog still opens without them
    CWinApp::InitInstance();
    Gdiplus::GdiplusStartup(&g_gdiplusToken, &g_gdiplusStartupInput, nullptr);  // the banner copes without it

    CString title, url;
    IdentifyProductOrExit(title, url);

    CString destFolder = DestinationFolder(DownloadBaseFolder(), title);
    // Held until the run has ended, after the kit's clean-up.
    SingleRunGuard singleRun(destFolder);
    if (singleRun.AnotherRunGoesOn()) {
        // The running run carries on; this start touches nothing of it.
        BringRunToFront(singleRun, kWaitForRunningWindowMs);
        return FALSE;
    }
    CreateDirectoryW(destFolder, nullptr);  // an existing folder is reused; a failure shows later

    m_logPath = destFolder + kLogFileName;
    // Every start begins a new log; a link of the log's name is left alone, never what it points at.
    plain_file::DeletePlainFile(std::wstring(m_logPath.GetString()));

    Log(L"%s (%s %s)", LoadResourceString(IDS_APP_NAME), kVersionText, WidenAnsi(kBuildDate, sizeof kBuildDate));
    Log(L"Dest=%s, url=%s", destFolder, url);

    ULARGE_INTEGER available = {};
    if (!GetDiskFreeSpaceExW(destFolder, &available, nullptr, nullptr)) {
        Log(L"Unable to determine free disk space. Continuing...");
    } else if (!HasEnoughFreeSpace(available.QuadPart)) {
        CString drive = DriveOf(destFolder);
        CString message;
        message.Format(LoadResourceString(IDS_LOW_DISK), drive, drive, 10);
        ErrorBox(L"%s", message);
        return FALSE;
    }

    COLORREF textColor = ParseBannerColor(LoadResourceString(IDS_TEXT_COLOR));

    DownloadDlg dialog(destFolder, url, title, textColor);
    m_pMainWnd = &dialog;
    dialog.DoModal();
    m_pMainWnd = nullptr;

    HttpKit::CleanupMemory();
    return FALSE;
}

int App::ExitInstance() {
    Gdiplus::GdiplusShutdown(g_gdiplusToken);
    return CWinApp::ExitInstance();
}
