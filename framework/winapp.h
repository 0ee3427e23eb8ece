#pragma once
// The application object and the program's start-up.
#include "framework/wnd.h"

class CWinApp {
public:
    explicit CWinApp(const wchar_t* appName = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // Called once at start-up; FALSE ends the program without a message loop of the application's own.
    virtual BOOL InitInstance() { return TRUE; }
    // Called at the end; its value becomes the process's exit code.
    virtual int ExitInstance() { return 0; }

    HINSTANCE m_hInstance = nullptr;
    const wchar_t* m_lpCmdLine = L"";   // the command line after the program's own name
    CWnd* m_pMainWnd = nullptr;

    // Start-up: InitInstance, then (when it returns TRUE) a message loop, then ExitInstance.
    int Run(HINSTANCE instance, const wchar_t* commandLine);
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
