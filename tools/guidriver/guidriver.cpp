// guidriver: inspects and operates the windows of another Windows program from outside, as the
// end-to-end tests' hands and eyes. Results go to stdout; exit code 0 ok, 1 not found, 2 usage.
//
//   guidriver dump [--exe NAME] [--hwnd H] [--sysmenu]
//   guidriver click --hwnd H (--id N | --button TEXT) [--when FILE]
//   guidriver syscommand --hwnd H --cmd N
//   guidriver command --hwnd H --id N
//   guidriver key --hwnd H --vk N [--focus]
//   guidriver close --hwnd H
//   guidriver move --hwnd H --x X --y Y
//   guidriver foreground [--watch SECONDS [--until H]]
#include "actions.h"
#include "json.h"
#include "window_query.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <map>
#include <string>

namespace {

const int kOk = 0;
const int kNotFound = 1;
const int kUsage = 2;

// Options given after the command: "--name value" pairs, and the flag "--sysmenu".
using Options = std::map<std::wstring, std::wstring>;

bool ParseOptions(int argc, wchar_t** argv, Options& options) {
    for (int i = 2; i < argc; ++i) {
        if (wcsncmp(argv[i], L"--", 2) != 0) return false;
        std::wstring name = argv[i] + 2;
        if (name == L"sysmenu" || name == L"focus") {
            options[name] = L"1";
            continue;
        }
        if (i + 1 >= argc) return false;
        options[name] = argv[++i];
    }
    return true;
}

bool ParseNumber(const std::wstring& text, long long& value) {
    if (text.empty()) return false;
    wchar_t* end = nullptr;
    value = static_cast<long long>(wcstoull(text.c_str(), &end, 0));
    if (text[0] == L'-') value = wcstoll(text.c_str(), &end, 0);
    return end && *end == L'\0';
}

bool NumberOption(const Options& options, const wchar_t* name, long long& value) {
    auto it = options.find(name);
    return it != options.end() && ParseNumber(it->second, value);
}

void PrintLine(const std::string& line) {
    fwrite(line.data(), 1, line.size(), stdout);
    fputc('\n', stdout);
}

void PrintError(const wchar_t* message) { fwprintf(stderr, L"guidriver: %ls\n", message); }

std::string WindowJson(const WindowInfo& w) {
    JsonLine json;
    json.beginObject();
    json.key("hwnd").handle(w.hwnd);
    json.key("pid").number(w.pid);
    json.key("exe").string(w.exe);
    json.key("class").string(w.className);
    json.key("title").string(w.title);
    json.key("owner").handle(w.owner);
    json.key("enabled").boolean(w.enabled);
    json.key("complete").boolean(w.complete);
    json.beginArray("rect").number(w.rect.left).number(w.rect.top).number(w.rect.right).number(w.rect.bottom).endArray();
    json.beginArray("children");
    for (const ChildInfo& c : w.children) {
        json.beginObject();
        json.key("hwnd").handle(c.hwnd);
        json.key("id").number(c.id);
        json.key("class").string(c.className);
        json.key("text").string(c.text);
        json.key("visible").boolean(c.visible);
        json.key("enabled").boolean(c.enabled);
        json.key("style").number(c.style);
        if (c.isProgress) {
            json.key("pos").number(c.pos);
            json.beginArray("range").number(c.rangeLo).number(c.rangeHi).endArray();
        }
        json.endObject();
    }
    json.endArray();
    if (w.sysmenuRead) {
        json.beginArray("sysmenu");
        for (const MenuItem& item : w.sysmenu) {
            json.beginObject().key("id").number(static_cast<int>(item.id)).key("text").string(item.text).endObject();
        }
        json.endArray();
    }
    json.endObject();
    return json.text();
}

// Reading the system menu loads guihook.dll into the window's process, so it is done only on request.
int Dump(const Options& options) {
    auto exe = options.find(L"exe");
    long long only = 0;
    bool oneWindow = NumberOption(options, L"hwnd", only);
    if (options.count(L"hwnd") && !oneWindow) return kUsage;
    bool withMenu = options.count(L"sysmenu") != 0;
    bool found = false;
    for (HWND hwnd : VisibleTopLevelWindows(exe == options.end() ? L"" : exe->second)) {
        if (oneWindow && hwnd != reinterpret_cast<HWND>(static_cast<intptr_t>(only))) continue;
        WindowInfo info = DescribeWindow(hwnd, withMenu);
        if (!IsWindowVisible(hwnd)) continue;  // closed while it was being read: a torn snapshot
        PrintLine(WindowJson(info));
        found = true;
    }
    return oneWindow && !found ? kNotFound : kOk;
}

// The window named by --hwnd, or null (after a message) when it is missing or gone.
HWND TargetWindow(const Options& options) {
    long long value = 0;
    if (!NumberOption(options, L"hwnd", value)) {
        PrintError(L"--hwnd needs a window handle");
        return nullptr;
    }
    HWND hwnd = reinterpret_cast<HWND>(static_cast<intptr_t>(value));
    if (!IsWindow(hwnd)) {
        PrintError(L"no such window");
        return nullptr;
    }
    return hwnd;
}

// Waits until the file exists, as long as the window does; false once the window is gone. Says
// {"waiting":true} first, so that a test knows the driver is ready before it makes the file.
bool WaitForFile(HWND window, const std::wstring& path) {
    PrintLine("{\"waiting\":true}");
    fflush(stdout);
    while (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (!IsWindow(window)) return false;
        Sleep(10);
    }
    return true;
}

// With --when, the click waits until that file exists: a test starts the driver ahead and makes
// the file at the moment the click must land, without waiting for a program to start.
int Click(const Options& options) {
    long long id = 0;
    bool byId = NumberOption(options, L"id", id);
    auto text = options.find(L"button");
    if (byId == (text != options.end())) return kUsage;
    HWND window = TargetWindow(options);
    if (!window) return kNotFound;
    auto when = options.find(L"when");
    if (when != options.end() && !WaitForFile(window, when->second)) {
        PrintError(L"the window is gone");
        return kNotFound;
    }
    HWND button = byId ? FindChildById(window, static_cast<int>(id)) : FindButtonByText(window, text->second);
    if (!button) {
        PrintError(L"no such button");
        return kNotFound;
    }
    if (!AcceptsInput(window)) {
        PrintError(L"the window is hidden or disabled");
        return kNotFound;
    }
    if (!CanBeClicked(button)) {
        PrintError(L"the button is hidden or disabled");
        return kNotFound;
    }
    PostClick(button);
    return kOk;
}

// Posts to the window named by --hwnd what post makes of the number given as --<name>.
template <typename Post>
int PostNumber(const Options& options, const wchar_t* name, Post post) {
    long long number = 0;
    if (!NumberOption(options, name, number)) return kUsage;
    HWND window = TargetWindow(options);
    if (!window) return kNotFound;
    post(window, number);
    return kOk;
}

int SysCommand(const Options& options) {
    return PostNumber(options, L"cmd",
                      [](HWND window, long long command) { PostSysCommand(window, static_cast<WPARAM>(command)); });
}

// The command of a control id with no control behind it, as the dialog manager sends IDOK for Enter
// when no button holds the default.
int Command(const Options& options) {
    return PostNumber(options, L"id", [](HWND window, long long id) { PostCommand(window, static_cast<WORD>(id)); });
}

// Brings the window to the front until one of its controls has the keyboard focus, for at most
// `milliseconds`; false when none got it. Done here, in one process, the key follows at once: other
// programs on the same desktop take the foreground whenever they open a window.
bool TakeFocus(HWND window, DWORD milliseconds) {
    const ULONGLONG end = GetTickCount64() + milliseconds;
    HWND root = GetAncestor(window, GA_ROOT);
    for (int attempt = 0; GetTickCount64() < end; ++attempt) {
        if (attempt % 2 == 0) {
            SetForegroundWindow(root);
        } else {  // Wine gives a restored window the focus even where it refuses the foreground
            PostSysCommand(root, SC_MINIMIZE);
            PostSysCommand(root, SC_RESTORE);
        }
        for (ULONGLONG wait = GetTickCount64() + 1000; GetTickCount64() < std::min(wait, end); Sleep(10)) {
            if (FocusedControl(window)) return true;
        }
    }
    return FocusedControl(window) != nullptr;
}

int Key(const Options& options) {
    long long vk = 0;
    if (!NumberOption(options, L"vk", vk)) return kUsage;
    HWND window = TargetWindow(options);
    if (!window) return kNotFound;
    if (!AcceptsInput(window)) {
        PrintError(L"the window is hidden or disabled");
        return kNotFound;
    }
    if (options.count(L"focus") && !TakeFocus(window, 10000)) {
        PrintError(L"no control of the window got the keyboard focus");
        return kNotFound;
    }
    HWND target = PostKeyPress(window, static_cast<UINT>(vk));
    PrintLine("{\"target\":\"" + HexHandle(target) + "\"}");
    return kOk;
}

int Close(const Options& options) {
    HWND window = TargetWindow(options);
    if (!window) return kNotFound;
    PostSysCommand(window, SC_CLOSE);
    return kOk;
}

// Moves a top-level window (keeping its size) and raises it above its siblings, as a user dragging
// it by its caption would; screenshots of it are then not covered by other programs' windows.
int Move(const Options& options) {
    long long x = 0, y = 0;
    if (!NumberOption(options, L"x", x) || !NumberOption(options, L"y", y)) return kUsage;
    HWND window = TargetWindow(options);
    if (!window) return kNotFound;
    SetWindowPos(window, HWND_TOP, static_cast<int>(x), static_cast<int>(y), 0, 0, SWP_NOSIZE);
    return kOk;
}

// The window that has the foreground, the one the user's keys go to: {"hwnd": "0x..."}; a null
// handle when none has it.
// With --watch, looks every 10 ms for that many seconds and prints a line for the window that has
// it at the start and for each change, each line at once, ending early once --until has it: a
// test sees a window that held the foreground only for a moment, on a desktop other programs share.
int Foreground(const Options& options) {
    long long seconds = 0, until = 0;
    if (options.count(L"watch") && !NumberOption(options, L"watch", seconds)) return kUsage;
    if (options.count(L"until") && !NumberOption(options, L"until", until)) return kUsage;
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
    HWND shown = nullptr;
    for (bool first = true;; first = false) {
        HWND now = GetForegroundWindow();
        if (first || now != shown) {
            PrintLine("{\"hwnd\":\"" + HexHandle(now) + "\"}");
            fflush(stdout);
            shown = now;
        }
        if (GetTickCount64() >= end || (until && now == reinterpret_cast<HWND>(static_cast<intptr_t>(until)))) break;
        Sleep(10);
    }
    return kOk;
}

int Usage() {
    fwprintf(stderr,
             L"usage: guidriver dump [--exe NAME] [--hwnd H] [--sysmenu]\n"
             L"       guidriver click --hwnd H (--id N | --button TEXT) [--when FILE]\n"
             L"       guidriver syscommand --hwnd H --cmd N\n"
             L"       guidriver command --hwnd H --id N\n"
             L"       guidriver key --hwnd H --vk N [--focus]\n"
             L"       guidriver close --hwnd H\n"
             L"       guidriver move --hwnd H --x X --y Y\n"
             L"       guidriver foreground [--watch SECONDS [--until H]]\n");
    return kUsage;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    Options options;
    if (argc < 2 || !ParseOptions(argc, argv, options)) return Usage();
    std::wstring command = argv[1];
    bool needsWindow = command != L"dump" && command != L"foreground";
    if (needsWindow && options.find(L"hwnd") == options.end()) return Usage();
    int result = kUsage;
    if (command == L"dump") result = Dump(options);
    else if (command == L"click") result = Click(options);
    else if (command == L"syscommand") result = SysCommand(options);
    else if (command == L"command") result = Command(options);
    else if (command == L"key") result = Key(options);
    else if (command == L"close") result = Close(options);
    else if (command == L"move") result = Move(options);
    else if (command == L"foreground") result = Foreground(options);
    else return Usage();
    if (result == kUsage) return Usage();
    fflush(stdout);
    return result;
}
