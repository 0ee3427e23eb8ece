// The dialog templates compiled into the shipped program, control by control, and whether the
// one-line texts of the statics fit their width in the dialog's font.
#include "resources/resource.h"
#include "tests/unit/dialog_template.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <cwctype>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

const DWORD kText = SS_LEFT | WS_GROUP;  // a static of left-aligned text
const DWORD kChild = WS_CHILD | WS_VISIBLE;

struct ExpectedItem {
    int id;
    const wchar_t* className;
    const wchar_t* text;  // "#N": ordinal N
    short x, y, cx, cy;
    DWORD style;  // besides WS_CHILD | WS_VISIBLE
    DWORD exStyle;
};

struct ExpectedDialog {
    int resourceId;
    DWORD style;
    DWORD exStyle;
    short cx, cy;
    const wchar_t* caption;
    std::vector<ExpectedItem> items;
};

const DWORD kDialogFrame = DS_SETFONT | DS_MODALFRAME | DS_FIXEDSYS | WS_POPUP | WS_CAPTION | WS_SYSMENU;

const ExpectedDialog kDownloadDialog = {
    IDD_DOWNLOADER_DIALOG, kDialogFrame | WS_VISIBLE, WS_EX_APPWINDOW, 302, 167, L"Talvex Software Downloader",
    {
        {IDC_BANNER, L"Static", L"", 0, 0, 87, 166, kText, WS_EX_STATICEDGE},
        // Names and titles show verbatim: an "&" in them is no mnemonic.
        {IDC_HEADER, L"Static", L"", 95, 10, 192, 41, kText | SS_NOPREFIX, 0},
        {IDC_FILE_STATUS, L"Static", L"Connecting to server...", 95, 59, 190, 8, kText | SS_NOPREFIX, 0},
        {IDC_TOTAL_STATUS, L"Static", L"", 95, 72, 190, 8, kText | SS_NOPREFIX, 0},
        {IDC_PROGRESS, L"msctls_progress32", L"", 94, 84, 200, 14, WS_BORDER, 0},
        {IDCANCEL, L"Button", L"Cancel", 245, 146, 50, 14, BS_PUSHBUTTON | WS_TABSTOP, 0},
        {-1, L"Static", L"Questions? support@talvex.example", 95, 148, 145, 8, kText, 0},
    }};

const ExpectedDialog kAboutBox = {
    IDD_ABOUTBOX, kDialogFrame, 0, 170, 62, L"Info download",
    {
        {-1, L"Static", L"#122", 14, 14, 20, 20, SS_ICON, 0},
        {-1, L"Static", L"Talvex Software Downloader", 42, 14, 114, 8, kText | SS_NOPREFIX, 0},
        {-1, L"Static", L"\u00a9 2023 Talvex Software", 42, 26, 114, 8, kText, 0},
        {IDOK, L"Button", L"OK", 113, 41, 50, 14, BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP, 0},
    }};

// Class names compare without regard to case, as window classes do (the resource compiler
// writes a class given by name in capitals).
std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

std::wstring Describe(int id, const std::wstring& className, const std::wstring& text, short x, short y, short cx,
                      short cy, DWORD style, DWORD exStyle) {
    std::wostringstream out;
    out << L"id " << id << L" " << Lower(className) << L" \"" << text << L"\" at " << x << L"," << y << L" size "
        << cx << L"x" << cy << std::hex << L" style 0x" << style << L" exstyle 0x" << exStyle;
    return out.str();
}

std::wstring Describe(const DialogItem& item) {
    return Describe(item.id, item.className, item.text, item.x, item.y, item.cx, item.cy, item.style, item.exStyle);
}

std::wstring Describe(const ExpectedItem& item) {
    return Describe(item.id, item.className, item.text, item.x, item.y, item.cx, item.cy, kChild | item.style,
                    item.exStyle);
}

using Module = std::unique_ptr<std::remove_pointer_t<HMODULE>, decltype(&FreeLibrary)>;

// The shipped program beside this test's folder: BUILD\downloader.exe for BUILD\tests\this.exe.
Module LoadShippedProgram() {
    wchar_t self[MAX_PATH];
    std::wstring path(self, GetModuleFileNameW(nullptr, self, MAX_PATH));
    for (int level = 0; level < 2; ++level) path.erase(path.find_last_of(L'\\'));
    path += L"\\downloader.exe";
    return Module(LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE),
                  &FreeLibrary);
}

// The raw bytes of one dialog template of the module.
std::vector<BYTE> TemplateBytes(HMODULE module, int resourceId) {
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(resourceId), MAKEINTRESOURCEW(5) /* RT_DIALOG */);
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const BYTE* data = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
    if (!data) return {};
    return std::vector<BYTE>(data, data + SizeofResource(module, found));
}

DialogTemplate ReadTemplate(HMODULE module, int resourceId) {
    std::vector<BYTE> bytes = TemplateBytes(module, resourceId);
    DialogTemplate result;
    EXPECT_TRUE(ReadDialogTemplateEx(bytes.data(), bytes.size(), result)) << "dialog " << resourceId;
    return result;
}

void ExpectTemplate(const ExpectedDialog& expected) {
    Module program = LoadShippedProgram();
    ASSERT_TRUE(program) << "downloader.exe beside the tests' folder";
    DialogTemplate actual = ReadTemplate(program.get(), expected.resourceId);
    EXPECT_EQ(actual.style, expected.style);
    EXPECT_EQ(actual.exStyle, expected.exStyle);
    EXPECT_EQ(actual.x, 0);
    EXPECT_EQ(actual.y, 0);
    EXPECT_EQ(actual.cx, expected.cx);
    EXPECT_EQ(actual.cy, expected.cy);
    EXPECT_EQ(actual.menu, L"");
    EXPECT_EQ(actual.className, L"");
    EXPECT_EQ(actual.caption, expected.caption);
    EXPECT_EQ(actual.pointSize, 8);
    EXPECT_EQ(actual.typeface, L"MS Shell Dlg");
    ASSERT_EQ(actual.items.size(), expected.items.size());
    for (size_t i = 0; i < expected.items.size(); ++i) {
        EXPECT_EQ(Describe(actual.items[i]), Describe(expected.items[i])) << "control " << i;
        EXPECT_EQ(actual.items[i].helpId, 0u) << "control " << i;
    }
}

// How wide a text is in a window's own font, in pixels, drawn on one line.
int TextWidth(HWND window, const std::wstring& text, UINT prefixFlag) {
    HDC dc = GetDC(window);
    HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(window, WM_GETFONT, 0, 0)));
    RECT extent = {};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &extent, DT_CALCRECT | DT_SINGLELINE | prefixFlag);
    SelectObject(dc, previous);
    ReleaseDC(window, dc);
    return extent.right - extent.left;
}

INT_PTR CALLBACK QuietDialog(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// Creates the dialog hidden from the program's template and checks each static of one line of
// text: its text, in the font the dialog gives it, is no wider than the static, so nothing wraps.
void ExpectOneLineTextsFit(int resourceId) {
    Module program = LoadShippedProgram();
    ASSERT_TRUE(program);
    std::vector<BYTE> bytes = TemplateBytes(program.get(), resourceId);
    DialogTemplate parsed;
    ASSERT_TRUE(ReadDialogTemplateEx(bytes.data(), bytes.size(), parsed));
    DWORD style = parsed.style & ~WS_VISIBLE;
    memcpy(bytes.data() + 12, &style, sizeof(style));  // dlgVer, signature, helpID, exStyle, then style

    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    std::unique_ptr<std::remove_pointer_t<HWND>, decltype(&DestroyWindow)> dialog(
        CreateDialogIndirectParamW(program.get(), reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()), nullptr,
                                   &QuietDialog, 0),
        &DestroyWindow);
    ASSERT_TRUE(dialog) << "error " << GetLastError();

    int checked = 0;
    HWND child = GetWindow(dialog.get(), GW_CHILD);
    for (const DialogItem& item : parsed.items) {
        ASSERT_TRUE(child);
        bool oneLineText = item.className == L"Static" && (item.style & SS_TYPEMASK) == SS_LEFT && item.cy == 8 &&
                           !item.text.empty();
        if (oneLineText) {
            RECT client = {};
            GetClientRect(child, &client);
            int width = TextWidth(child, item.text, (item.style & SS_NOPREFIX) ? DT_NOPREFIX : 0);
            EXPECT_LE(width, client.right) << "\"" << item.text << "\" is "
                                           << width << " px wide in a static of " << client.right << " px";
            ++checked;
        }
        child = GetWindow(child, GW_HWNDNEXT);
    }
    EXPECT_GT(checked, 0);
}

}  // namespace

TEST(DialogTemplates, DownloadDialogAsDrawn) { ExpectTemplate(kDownloadDialog); }

TEST(DialogTemplates, AboutBoxAsDrawn) { ExpectTemplate(kAboutBox); }

TEST(DialogTemplates, OneLineTextsFitTheirStatics) {
    ExpectOneLineTextsFit(IDD_ABOUTBOX);
    ExpectOneLineTextsFit(IDD_DOWNLOADER_DIALOG);
}
