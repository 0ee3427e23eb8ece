#pragma once
// Reads an extended dialog template (DLGTEMPLATEEX) as it is stored in a program's resources.
#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

// A name-or-ordinal field reads as its text, "#N" for ordinal N, or "" when absent.
struct DialogItem {
    DWORD helpId = 0;
    DWORD exStyle = 0;
    DWORD style = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    int id = 0;
    std::wstring className;  // predefined classes by their names ("Button", "Static", ...)
    std::wstring text;
};

struct DialogTemplate {
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    std::wstring menu;
    std::wstring className;
    std::wstring caption;
    WORD pointSize = 0;  // font fields: only with DS_SETFONT
    WORD weight = 0;
    BYTE italic = 0;
    BYTE charset = 0;
    std::wstring typeface;
    std::vector<DialogItem> items;
};

// False when the bytes are not an extended template or end before it does.
bool ReadDialogTemplateEx(const BYTE* data, size_t size, DialogTemplate& result);
