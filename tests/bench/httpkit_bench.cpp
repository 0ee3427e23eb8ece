// Downloads one URL to one file, through the kit's DownloadAsync ("kit") or through a bare WinHTTP
// read loop ("bare"), and prints the throughput and the process's peak working set.
// Usage: httpkit_bench kit|bare URL LOCAL_PATH      (run by httpkit_bench.sh)
#include "httpkit/handles.h"
#include "httpkit/httpkit.h"
#include "httpkit/url.h"

#include <windows.h>
#include <psapi.h>
#include <winhttp.h>

#include <cstdio>
#include <string>
#include <vector>

using httpkit_detail::FileHandle;
using httpkit_detail::InternetHandle;

namespace {

// Starts the download with DownloadAsync and Run, then polls IsFinished every 5 ms before reading
// the result. Any failure prints the client's last error text.
bool RunKit(const wchar_t* url, const wchar_t* path) {
    HttpClient client;
    std::unique_ptr<HttpTask> task = client.DownloadAsync(url, path);
    if (!task || !task->Run()) {
        fwprintf(stderr, L"%ls\n", client.GetLastErrorText().c_str());
        return false;
    }
    while (!task->IsFinished()) Sleep(5);  // a UI thread polling the task, like the dialog's timer
    bool worked = task->GetResultBool();
    if (!worked) fwprintf(stderr, L"%ls\n", client.GetLastErrorText().c_str());
    // The task is destroyed before CleanupMemory is called, so the cleanup never runs while the
    // task still exists.
    task.reset();
    HttpKit::CleanupMemory();
    return worked;
}

// The plainest loop WinHTTP allows: one request, 64 KiB reads, each written to the file.
bool RunBare(const wchar_t* url, const wchar_t* path) {
    httpkit_detail::UrlParts parts;
    if (!httpkit_detail::SplitUrl(url, &parts)) return false;
    // Each handle is opened only when the one before it exists. A failed open leaves every later
    // handle null, and the single request check below catches all of them.
    InternetHandle session(WinHttpOpen(L"bench", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, 0));
    InternetHandle connection(session ? WinHttpConnect(session.get(), parts.host.c_str(), parts.port, 0) : nullptr);
    InternetHandle request(connection ? WinHttpOpenRequest(connection.get(), L"GET", parts.pathAndQuery.c_str(), nullptr,
                                                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                           parts.secure ? WINHTTP_FLAG_SECURE : 0)
                                      : nullptr);
    // Because of the short-circuit, only the first failing call runs, and its GetLastError code is
    // the one printed.
    if (!request || !WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.get(), nullptr)) {
        fwprintf(stderr, L"request failed: %lu\n", GetLastError());
        return false;
    }
    FileHandle file(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid()) return false;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        DWORD got = 0, written = 0;
        if (!WinHttpReadData(request.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got)) {
            fwprintf(stderr, L"read failed: %lu\n", GetLastError());
            return false;
        }
        // A read of 0 bytes marks the end of the response body, and it is the only way this loop
        // returns true.
        if (got == 0) return true;
        // A write shorter than the read counts as a failure, just like a failed WriteFile.
        if (!WriteFile(file.Get(), buffer.data(), got, &written, nullptr) || written != got) return false;
    }
}

unsigned long long FileSize(const wchar_t* path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return 0;
    // Joins the two 32-bit halves of the size. A file that cannot be queried reports 0 bytes.
    return (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // A wrong argument count or a mode other than "kit" or "bare" exits with 2. A failed download
    // exits with 1.
    if (argc != 4 || (std::wstring(argv[1]) != L"kit" && std::wstring(argv[1]) != L"bare")) {
        fwprintf(stderr, L"usage: httpkit_bench kit|bare URL LOCAL_PATH\n");
        return 2;
    }
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    // The timed span covers the whole download in either mode, connection set-up included.
    QueryPerformanceCounter(&start);
    bool worked = std::wstring(argv[1]) == L"kit" ? RunKit(argv[2], argv[3]) : RunBare(argv[2], argv[3]);
    QueryPerformanceCounter(&end);
    if (!worked) return 1;

    double seconds = static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
    // The byte count comes from the written file, so both modes are measured the same way.
    unsigned long long bytes = FileSize(argv[3]);
    PROCESS_MEMORY_COUNTERS memory = {};
    memory.cb = sizeof memory;
    GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
    // The rate uses decimal megabytes (1e6), while the working set is shown in MiB. For example,
    // 50,000,000 bytes in 2 s prints mb_per_s 25.0.
    wprintf(L"bytes %llu\nseconds %.3f\nmb_per_s %.1f\npeak_working_set_mib %.1f\n", bytes, seconds,
            static_cast<double>(bytes) / seconds / 1e6, static_cast<double>(memory.PeakWorkingSetSize) / 1048576.0);
    return 0;
}
