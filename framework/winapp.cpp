/*
 * Keeps one application pointer, set by the CWinApp constructor, so wWinMain can find the object
 * built before it runs and start its Run sequence. AfxGetApp and AfxGetMainWnd read the same
 * pointer.
 */
#include "framework/winapp.h"

namespace {
CWinApp* g_theOneApp = nullptr;
}

CWinApp::CWinApp(const wchar_t*) {
    g_theOneApp = this;
}

CWinApp::~CWinApp() {
    if (g_theOneApp == this) g_theOneApp = nullptr;
}

int CWinApp::Run(HINSTANCE instance, const wchar_t* commandLine) {
    m_hInstance = instance;
    m_lpCmdLine = commandLine ? commandLine : L"";
    if (InitInstance()) {
        MSG msg;
        // GetMessageW returns 0 for WM_QUIT and -1 on error, so the loop ends on either.
        while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    } else if (m_pMainWnd && m_pMainWnd->GetSafeHwnd()) {
        m_pMainWnd->DestroyWindow();
    }
    return ExitInstance();
}

CWinApp* AfxGetApp() {
    return g_theOneApp;
}

CWnd* AfxGetMainWnd() {
    return g_theOneApp ? g_theOneApp->m_pMainWnd : nullptr;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int) {
    CWinApp* app = AfxGetApp();
    return app ? app->Run(instance, commandLine) : 1;
}
