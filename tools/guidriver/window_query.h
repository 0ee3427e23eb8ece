#pragma once
// Reads what a user would see of the top-level windows of other processes.
#include <windows.h>

#include <string>
#include <vector>

struct MenuItem {
    UINT id;
    std::wstring text;
};

struct ChildInfo {
    HWND hwnd;
    int id;
    std::wstring className;
    std::wstring text;
    bool visible;
    bool enabled;
    DWORD style;  // GWL_STYLE, e.g. SS_NOPREFIX of a static
    bool isProgress;
    int pos;      // progress bars only
    int rangeLo;  // progress bars only
    int rangeHi;  // progress bars only
};

struct WindowInfo {
    HWND hwnd;
    DWORD pid;
    std::wstring exe;  // image file name without folder
    std::wstring className;
    std::wstring title;
    HWND owner;
    bool enabled;
    RECT rect;
    std::vector<ChildInfo> children;
    bool sysmenuRead;  // false when not asked for or not readable
    bool complete;     // false when a text or position could not be read (a busy or vanishing window)
    std::vector<MenuItem> sysmenu;
};

// Window text through WM_GETTEXT with a time-out, so a hung window cannot block the driver.
std::wstring ReadWindowText(HWND hwnd);
std::wstring ReadClassName(HWND hwnd);
// File name part of the image of the process that owns the window; empty when unknown.
std::wstring ProcessImageName(DWORD pid);
bool SameTextIgnoringCase(const std::wstring& a, const std::wstring& b);

// Visible top-level windows, optionally only those of processes whose image name is exeFilter.
std::vector<HWND> VisibleTopLevelWindows(const std::wstring& exeFilter);
WindowInfo DescribeWindow(HWND hwnd, bool withSystemMenu);
