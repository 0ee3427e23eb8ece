#pragma once
// The application object: start-up, the modal run of the download dialog, the log and the
// message boxes every part of the program reports through.
#include "framework/cstring.h"
#include "framework/winapp.h"
#include "launcher/start_up_values.h"

class App : public CWinApp {
public:
    App();
    ~App() override;

    BOOL InitInstance() override;
    int ExitInstance() override;

    // Appends one time-stamped line to the log; nothing while the log path, the format or the
    // message is empty. A finished text goes in as the argument of "%s", never as the format.
    template <typename... Args>
    void Log(const wchar_t* format, const Args&... args) {
        if (!format || !*format || m_logPath.IsEmpty()) return;
        AppendLogLine(FormatText(format, {FormatArg(args)...}));
    }

    // Logs the message, then shows it in an error box owned by the main window.
    template <typename... Args>
    void ErrorBox(const wchar_t* format, const Args&... args) {
        if (!format || !*format) return;
        ShowError(FormatText(format, {FormatArg(args)...}));
    }

    // As ErrorBox, then ends the process with exit code 1 (an empty message returns).
    template <typename... Args>
    void FatalError(const wchar_t* format, const Args&... args) {
        if (!format || !*format) return;
        CString message(FormatText(format, {FormatArg(args)...}));
        if (message.IsEmpty()) return;
        ShowError(message);
        exit(1);
    }

private:
    void AppendLogLine(const CString& message);
    void ShowError(const CString& message);
    // Product title and remote folder from the file name; does not return on a rejected name.
    void IdentifyProductOrExit(CString& title, CString& url);

    CString m_logPath;
};

extern App theApp;
extern App* g_pApp;

// Loads a string of the string table (empty when it is missing).
CString LoadResourceString(UINT id);
