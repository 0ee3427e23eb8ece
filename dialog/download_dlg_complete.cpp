// The end of a completed run: tell the user, start the installer, close the dialog.
#include "dialog/download_dlg.h"
#include "dialog/installer_path.h"
#include "dialog/run_box_scope.h"
#include "launcher/app.h"
#include "resources/resource.h"

#include <shellapi.h>

// This runs once TransferStep has found every file verified and set m_complete. It tries each
// listed ".exe" in list order until one starts, then ends through OnOK if m_complete is still set,
// otherwise through OnCancel.
void DownloadDlg::OnDownloadComplete() {
    // From the completion box to the installer's start, the run's own boxes decide how it ends.
    RunBoxScope completionBoxes(m_runBoxesOpen);
    MessageBox(LoadResourceString(IDS_COMPLETE_TEXT), LoadResourceString(IDS_COMPLETE_CAPTION), MB_OK);

    bool started = false;
    for (size_t i = 0; i < m_files.size() && !started; ++i) {
        const CString& path = m_files[i].localPath;
        if (!IsInstallerExtension(FileExtension(path))) continue;
        CString directory = WorkingDirectory(path);
        for (;;) {
            HINSTANCE result = ::ShellExecuteW(m_hWnd, L"open", path, nullptr, directory, SW_SHOWNORMAL);
            // The result is an HINSTANCE only in type; its low 32 bits carry the code that
            // InstallerStartOutcome reads.
            uint32_t code = static_cast<uint32_t>(reinterpret_cast<UINT_PTR>(result));
            InstallerStart outcome = InstallerStartOutcome(code);
            if (outcome == InstallerStart::Started) {
                started = true;
                break;
            }
            // A Yes retries the same file. A No leaves started false and m_complete untouched, so
            // the outer loop moves on to the next ".exe" entry.
            if (outcome == InstallerStart::Refused) {
                if (MessageBox(LoadResourceString(IDS_RETRY_INSTALLER), LoadResourceString(IDS_APP_NAME),
                               MB_YESNO | MB_ICONINFORMATION) == IDYES)
                    continue;
                break;
            }
            CString message;
            message.Format(LoadResourceString(IDS_ERR_STARTING), code, path);
            // StopWithError clears m_complete, so the check below ends the dialog through
            // OnCancel.
            StopWithError(message);
            break;
        }
    }

    if (m_complete) {
        CDialogEx::OnOK();
    } else {
        OnCancel();
    }
}
