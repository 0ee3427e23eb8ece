// guidriver-target: a small dialog program for the GUI driver's self-check. It opens a dialog,
// then at once a Retry/Cancel box over it; "Later" changes the status line and the progress bar;
// system command 16 opens an "Info" box; the command IDOK (there is no OK button) says so in the
// status line; Cancel (or Escape, or the close command) shows
// "Download canceled" and ends the program with exit code 10 + that box's answer.
#include "target_ids.h"

#include <windows.h>
#include <commctrl.h>

namespace {

const UINT_PTR kStartTimer = 1;

void OnInit(HWND dialog) {
    HMENU menu = GetSystemMenu(dialog, FALSE);
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, IDM_INFO, L"&Info su Driver Target...");
    SendDlgItemMessageW(dialog, IDC_PROGRESS, PBM_SETRANGE32, 0, 100);
    SendDlgItemMessageW(dialog, IDC_PROGRESS, PBM_SETPOS, 40, 0);
    SetTimer(dialog, kStartTimer, 100, nullptr);
}

// The box opens from the first timer tick, as the downloader's error boxes do.
void OnTimer(HWND dialog) {
    KillTimer(dialog, kStartTimer);
    int answer = MessageBoxW(dialog, L"Download failed", L"Errore", MB_RETRYCANCEL | MB_ICONERROR);
    SetDlgItemTextW(dialog, IDC_STATUS, answer == IDRETRY ? L"Retry chosen" : L"Cancel chosen");
}

void OnCancel(HWND dialog) {
    int answer = MessageBoxW(dialog, L"Download canceled", L"Driver Target", MB_OK | MB_ICONINFORMATION);
    EndDialog(dialog, 10 + answer);
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        OnInit(dialog);
        return TRUE;
    case WM_TIMER:
        OnTimer(dialog);
        return TRUE;
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) != IDM_INFO) return FALSE;
        MessageBoxW(dialog, L"Driver Target self-check", L"Info", MB_OK);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDCANCEL) OnCancel(dialog);
        if (LOWORD(wParam) == IDOK) SetDlgItemTextW(dialog, IDC_STATUS, L"OK command");
        if (LOWORD(wParam) == IDC_LATER) {
            SetDlgItemTextW(dialog, IDC_STATUS, L"Later pressed");
            SendDlgItemMessageW(dialog, IDC_PROGRESS, PBM_SETPOS, 75, 0);
        }
        return TRUE;
    }
    return FALSE;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    return static_cast<int>(DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_TARGET), nullptr, DialogProc, 0));
}
