#pragma once
#include "framework/dialog.h"
#include "resources/resource.h"

// The small "Info download" box opened from the system menu.
class CAboutDlg : public CDialogEx {
public:
    CAboutDlg() : CDialogEx(IDD_ABOUTBOX, nullptr) {}
    ~CAboutDlg() override = default;
};
