/*
 * Finds the test server through environment variables that are read once, and talks to it only
 * through files in its bucket. The test writes served files, _faults.json and _release_ files
 * there, and reads back the logs the server writes. Each TestFolder empties its bucket folder and
 * its scratch folder when it is built, so a test never sees files left by an earlier run. Small
 * helpers read and write whole files, inspect folders, make repeatable bytes, run one download in
 * either mode, and measure time from the tick counter or the wall clock.
 */
#include "tests/unit/httpkit_test_support.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace httpkit_test {
namespace {

int PortFromEnv(const char* name) {
    const char* value = std::getenv(name);
    // atoi yields 0 both for an unset variable and for text that is not a number, and Complete()
    // treats 0 as a missing port.
    return value ? std::atoi(value) : 0;
}

// "/work/build/bucket" -> "Z:\work\build\bucket"
std::wstring WindowsPathFromEnv(const char* name, const wchar_t* below = L"") {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::wstring();
    std::wstring path = L"Z:";
    // Bytes are widened one by one, not decoded, so only ASCII paths map faithfully onto the Z:
    // drive.
    for (const char* c = value; *c; ++c) path += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
    return path + below;
}

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

void MakeEmptyFolder(const std::wstring& path) {
    // Create each level; then remove the files a previous run left.
    for (size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
        CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
    }
    CreateDirectoryW(path.c_str(), nullptr);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        // Only files are deleted; subfolders, and "." and "..", are left alone.
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((path + L"\\" + found.cFileName).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

}  // namespace

const ServerEnv& Env() {
    // The lambda runs once, on the first call, so later changes to the environment are not seen.
    static const ServerEnv env = [] {
        ServerEnv e;
        e.httpsPort = PortFromEnv("TEST_HTTPS_PORT");
        e.untrustedPort = PortFromEnv("TEST_UNTRUSTED_PORT");
        e.httpPort = PortFromEnv("TEST_HTTP_PORT");
        e.bucket = WindowsPathFromEnv("TEST_BUCKET");
        e.scratch = WindowsPathFromEnv("TEST_BUILD_DIR", L"\\httpkit-scratch");
        return e;
    }();
    return env;
}

TestFolder::TestFolder(const std::string& name)
    : m_name(name), m_bucket(Env().bucket + L"\\httpkit\\" + Wide(name)), m_scratch(Env().scratch + L"\\" + Wide(name)) {
    MakeEmptyFolder(m_bucket);
    MakeEmptyFolder(m_scratch);
}

std::string TestFolder::UrlPath(const std::string& file) const { return "/httpkit/" + m_name + "/" + file; }

std::wstring TestFolder::HttpsUrl(const std::string& file) const {
    return L"https://localhost:" + std::to_wstring(Env().httpsPort) + Wide(UrlPath(file));
}

std::wstring TestFolder::UntrustedUrl(const std::string& file) const {
    return L"https://localhost:" + std::to_wstring(Env().untrustedPort) + Wide(UrlPath(file));
}

std::wstring TestFolder::HttpUrl(const std::string& file) const {
    return L"http://localhost:" + std::to_wstring(Env().httpPort) + Wide(UrlPath(file));
}

std::wstring TestFolder::LocalPath(const std::string& file) const { return m_scratch + L"\\" + Wide(file); }

void TestFolder::Serve(const std::string& file, const std::string& bytes) const {
    WriteBytes(m_bucket + L"\\" + Wide(file), bytes);
}

void TestFolder::SetFaults(const std::string& json) const { WriteBytes(m_bucket + L"\\_faults.json", json); }

std::string TestFolder::RequestLog() const {
    std::string log;
    ReadBytes(m_bucket + L"\\_requests.log", &log);
    return log;
}

double TestFolder::FirstArrival(const std::string& file) const {
    // Lines: "<arrival> <connection serial> <METHOD> <file name> <range>"
    std::string log;
    ReadBytes(m_bucket + L"\\_arrivals.log", &log);
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        char method[16] = {}, name[256] = {};
        double arrival = 0;
        unsigned serial = 0;
        std::string line = log.substr(start, end - start);
        // The widths 15 and 255 keep sscanf inside the buffers. Lines that do not yield all four
        // fields are skipped, and the first line whose name matches exactly wins. A missing log
        // leaves the text empty, so the result is 0.
        if (std::sscanf(line.c_str(), "%lf %u %15s %255s", &arrival, &serial, method, name) == 4 && file == name) {
            return arrival;
        }
        // A last line with no newline ends at log.size(), and the jump past it ends the loop.
        start = end + 1;
    }
    return 0;
}

void TestFolder::Release(const std::string& file, int steps) const {
    WriteBytes(m_bucket + L"\\_release_" + Wide(file), std::to_string(steps));
}

std::string TestBytes(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    // The odd multiplier spreads neighbouring seeds apart. Each byte comes from the top 8 bits of
    // a 32-bit linear congruential step, whose low bits cycle quickly.
    uint32_t state = seed * 2654435761u + 1;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

bool WriteBytes(const std::wstring& path, const std::string& bytes) {
    FILE* file = _wfopen(path.c_str(), L"wb");
    if (!file) return false;
    bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Success needs every byte written and the close, which flushes, to succeed.
    return fclose(file) == 0 && written;
}

bool ReadBytes(const std::wstring& path, std::string* bytes) {
    bytes->clear();
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (!file) return false;
    char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) bytes->append(chunk, got);
    fclose(file);
    return true;
}

int CountFiles(const std::wstring& folder) {
    int count = 0;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++count;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return count;
}

int64_t LargestFileSize(const std::wstring& folder) {
    // -1 stands for no files or no folder, so an empty file (0) still counts.
    int64_t largest = -1;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return largest;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        // The size is split into two 32-bit halves, which are joined here.
        int64_t size = (int64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
        if (size > largest) largest = size;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return largest;
}

std::string Narrow(const std::wstring& text) {
    std::string out;
    // Any character above ASCII becomes '?'.
    for (wchar_t c : text) out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

bool WaitFor(const std::function<bool()>& done, double seconds) {
    uint64_t start = GetTickCount64();
    while (!done()) {
        // Once the time is up, done is checked one last time, so a condition met during the final
        // sleep still counts.
        if (SecondsSince(start) > seconds) return done();
        Sleep(5);
    }
    return true;
}

const char* Name(Mode mode) { return mode == Mode::Blocking ? "Download" : "DownloadAsync"; }

bool Fetch(HttpClient& client, Mode mode, const std::wstring& url, const std::wstring& path) {
    if (mode == Mode::Blocking) return client.Download(url.c_str(), path.c_str());
    std::unique_ptr<HttpTask> task = client.DownloadAsync(url.c_str(), path.c_str());
    if (!task || !task->Run()) return false;
    // These EXPECTs only record failures. The return value still comes from the task's own result.
    EXPECT_TRUE(WaitFor([&] { return task->IsFinished(); }, 60)) << "task did not finish";
    EXPECT_EQ(task->GetStatus(), TASK_STATUS_COMPLETED);
    return task->GetResultBool();
}

std::string FileText(const std::wstring& path) {
    std::string bytes;
    return ReadBytes(path, &bytes) ? bytes : std::string("<missing>");
}

bool Contains(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

void ServerFolderTest::SetUp() {
    ASSERT_TRUE(Env().Complete()) << "run through ctest: the test server's ports and bucket come from it";
    // The folder is named after the running test, so each test gets separate bucket and scratch
    // folders.
    folder = std::make_unique<TestFolder>(::testing::UnitTest::GetInstance()->current_test_info()->name());
}

uint64_t Now() { return GetTickCount64(); }

double SecondsSince1970() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    uint64_t ticks = (uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;  // 100 ns since 1601
    // The FILETIME counts 100 ns ticks from 1601. Subtracting the ticks up to 1970 and dividing by
    // 1e7 gives Unix seconds, the scale FirstArrival reads from the server's log.
    return double(ticks - 116444736000000000ull) / 1e7;
}

// 64-bit ticks are in milliseconds and do not wrap in practice, so the plain difference divided by
// 1000 gives seconds.
double SecondsSince(uint64_t startTick) { return static_cast<double>(GetTickCount64() - startTick) / 1000.0; }

}  // namespace httpkit_test
