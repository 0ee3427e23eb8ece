// exitcode: starts a program, waits for its end and writes its exit code (in decimal) to a file,
// then exits with the same code. Read the file once exitcode has ended: it is then whole.
// Usage: exitcode CODE-FILE PROGRAM [ARGUMENT...]
// Exits 1 on bad usage, 2 when the program cannot be started (the file then says why).
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// One argument quoted as the C runtime's command-line parser reads it back.
std::wstring Quote(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');  // before the closing quote
    return quoted + L"\"";
}

bool WriteText(const wchar_t* path, const std::string& text) {
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool wrote = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                       written == text.size();
    CloseHandle(file);
    return wrote;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        fwprintf(stderr, L"usage: exitcode CODE-FILE PROGRAM [ARGUMENT...]\n");
        return 1;
    }
    std::wstring commandLine = Quote(argv[2]);
    for (int i = 3; i < argc; ++i) commandLine += L" " + Quote(argv[i]);

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // Wine without its preloader now and then cannot lay out a new process's memory ("failed to map
    // the shared user data"); the start then fails with an internal error before the program ran
    // at all, and is made again.
    BOOL started = FALSE;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        started = CreateProcessW(argv[2], &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                 &process);
        if (!started && GetLastError() != ERROR_INTERNAL_ERROR) break;
    }
    if (!started) {
        const DWORD error = GetLastError();
        fwprintf(stderr, L"exitcode: cannot start %ls: error %lu\n", argv[2], error);
        WriteText(argv[1], "cannot start: error " + std::to_string(error));
        return 2;
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    if (!WriteText(argv[1], std::to_string(code))) fwprintf(stderr, L"exitcode: cannot write %ls\n", argv[1]);
    return static_cast<int>(code);
}
