// What the HTTP kit's tests share: where the test server is, and files in its bucket.
#pragma once

#include "httpkit/httpkit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace httpkit_test {

// Ports and folders of the build's test server, from the environment ctest sets.
struct ServerEnv {
    int httpsPort = 0;
    int untrustedPort = 0;
    int httpPort = 0;
    std::wstring bucket;   // Windows path of the bucket folder (through Wine's Z: drive)
    std::wstring scratch;  // Windows path of a folder for downloaded files
    bool Complete() const { return httpsPort && untrustedPort && httpPort && !bucket.empty(); }
};
const ServerEnv& Env();

// A folder of the bucket (httpkit/<name>) and a scratch folder of the same name, both emptied.
class TestFolder {
public:
    explicit TestFolder(const std::string& name);

    std::wstring HttpsUrl(const std::string& file) const;      // trusted test CA
    std::wstring UntrustedUrl(const std::string& file) const;  // CA nobody trusts
    std::wstring HttpUrl(const std::string& file) const;       // plain HTTP
    std::string UrlPath(const std::string& file) const;        // "/httpkit/<name>/<file>"
    std::wstring LocalPath(const std::string& file) const;     // in the scratch folder

    void Serve(const std::string& file, const std::string& bytes) const;
    // Writes _faults.json: a JSON object text mapping file names to rule lists.
    void SetFaults(const std::string& json) const;
    std::string RequestLog() const;
    // The arrival (seconds since 1970, the server's clock) of the first request for `file`; 0 for none.
    double FirstArrival(const std::string& file) const;
    // Lets the server send the first `steps` steps of a file served with the {"paced": K} rule.
    void Release(const std::string& file, int steps) const;
    std::wstring ScratchFolder() const { return m_scratch; }

private:
    std::string m_name;
    std::wstring m_bucket;
    std::wstring m_scratch;
};

std::string TestBytes(size_t size, uint32_t seed);   // deterministic, not repeating within a file
bool WriteBytes(const std::wstring& path, const std::string& bytes);
bool ReadBytes(const std::wstring& path, std::string* bytes);
int CountFiles(const std::wstring& folder);          // regular files directly in the folder
int64_t LargestFileSize(const std::wstring& folder); // of the files directly in the folder; -1: none
std::string Narrow(const std::wstring& text);        // for test messages

// Runs one download through the blocking call or through a task, and waits for the task to end.
enum class Mode { Blocking, Async };
const Mode kModes[] = {Mode::Blocking, Mode::Async};
const char* Name(Mode mode);
bool Fetch(HttpClient& client, Mode mode, const std::wstring& url, const std::wstring& path);

std::string FileText(const std::wstring& path);  // the file's bytes, or "<missing>"
bool Contains(const std::wstring& text, const wchar_t* part);

// A test with a client and a folder named after the test (see TestFolder).
class ServerFolderTest : public ::testing::Test {
protected:
    void SetUp() override;
    std::unique_ptr<TestFolder> folder;
    HttpClient client;
};

// Polls `done` every few milliseconds until it holds or `seconds` pass; returns its last value.
bool WaitFor(const std::function<bool()>& done, double seconds);
double SecondsSince(uint64_t startTick);
uint64_t Now();
double SecondsSince1970();  // this machine's clock, as the test server's logs give it

}  // namespace httpkit_test
