// The temporary file a body streams into: any name valid for the final file works, and the
// temporary files a killed run left behind go when the same file is downloaded again.
#include "framework/file_handle.h"
#include "httpkit/client_state.h"
#include "httpkit/httpkit.h"
#include "httpkit/part_file.h"
#include "httpkit/part_file_name.h"
#include "httpkit/transfer.h"
#include "tests/unit/httpkit_test_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <climits>
#include <functional>
#include <mutex>
#include <iostream>
#include <set>
#include <thread>

using namespace httpkit_test;

namespace {

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

class HttpKitPartFileTest : public ServerFolderTest {};

}  // namespace

// ---- names, no server -------------------------------------------------------------------------------

TEST(HttpKitPartFileName, NeverLongerThanTheFinalNameAndStartsLikeIt) {
    using httpkit_detail::PartFileName;
    struct Case {
        std::wstring finalName;
        unsigned number;
        std::wstring expected;
    };
    const std::wstring smiley = L"\xD83D\xDE00";  // one character, two UTF-16 units
    const Case cases[] = {
        {L"data.bin", 1, L"d~1.part"},
        {L"setup.exe", 1, L"se~1.part"},
        {L"release notes.txt", 12, L"release n~12.part"},
        {L"a", 1, L"a~1.part"},
        {L"a.bin", 1234, L"a~1234.part"},
        {std::wstring(246, L'L') + L".bin", 1, std::wstring(243, L'L') + L"~1.part"},
        {std::wstring(255, L'n'), UINT_MAX, std::wstring(239, L'n') + L"~4294967295.part"},
        {L"xxxxx" + smiley + L"abcdef", 1, L"xxxxx~1.part"},    // the cut falls inside the character
        {L"xxxxxx" + smiley + L"abcde", 1, L"xxxxxx~1.part"},
        {L"xxxx" + smiley + L"abcdefg", 1, L"xxxx" + smiley + L"~1.part"},  // right after it: kept whole
        {L"xxx" + smiley + L"abcdefgh", 10, L"xxx" + smiley + L"~10.part"},
        {smiley + L".bin", 1, smiley + L"~1.part"},             // the first character stays whole
        {smiley + L"abcdef", 1, smiley + L"~1.part"},
        {smiley + L"abcdefg", 1, smiley + L"~1.part"},
        {smiley + smiley + smiley + L"abcdef", 7, smiley + smiley + L"~7.part"},
        {L"\xD83D.bin", 1, L"\xD83D~1.part"},                  // half a character alone is no pair
    };
    for (const Case& c : cases) EXPECT_EQ(PartFileName(c.finalName, c.number), c.expected) << Narrow(c.finalName);

    for (size_t length = 1; length <= 300; ++length) {
        std::wstring name(length, L'q');
        std::set<std::wstring> seen;
        for (unsigned number : {1u, 9u, 10u, 123456u, UINT_MAX}) {
            std::wstring part = PartFileName(name, number);
            std::wstring suffix = L"~" + std::to_wstring(number) + L".part";
            EXPECT_LE(part.size(), std::max(length, suffix.size() + 1)) << length << " " << number;
            EXPECT_EQ(part[0], L'q');
            EXPECT_TRUE(httpkit_detail::IsPartFileNameOf(part, name)) << Narrow(part);
            EXPECT_TRUE(seen.insert(part).second) << "each number gives a name of its own: " << Narrow(part);
        }
    }
    // Names of characters outside the BMP, cut at every length: never half a character.
    for (size_t characters = 1; characters <= 130; ++characters) {
        for (const std::wstring& first : {std::wstring(), std::wstring(L"q")}) {
            std::wstring name = first;
            for (size_t i = 0; i < characters; ++i) name += smiley;
            for (unsigned number : {1u, 10u, UINT_MAX}) {
                std::wstring part = PartFileName(name, number);
                std::wstring suffix = L"~" + std::to_wstring(number) + L".part";
                ASSERT_GT(part.size(), suffix.size());
                std::wstring kept = part.substr(0, part.size() - suffix.size());
                EXPECT_EQ(part.substr(kept.size()), suffix);
                EXPECT_EQ(name.compare(0, kept.size(), kept), 0) << Narrow(part);
                EXPECT_TRUE(kept.size() == first.size() + 2 * ((kept.size() - first.size()) / 2) && !kept.empty() &&
                            kept.back() != L'\xD83D')
                    << "half a character kept: " << Narrow(part);
                const size_t firstCharacter = first.empty() ? 2 : 1;
                EXPECT_LE(part.size(), std::max(name.size(), suffix.size() + firstCharacter)) << Narrow(part);
                EXPECT_TRUE(httpkit_detail::IsPartFileNameOf(part, name)) << Narrow(part);
            }
        }
    }
}

TEST(HttpKitPartFileName, TellsTheTemporaryFilesOfAFileFromAllOthers) {
    struct Case {
        const wchar_t* candidate;
        const wchar_t* finalName;
        bool matches;
    };
    const Case cases[] = {
        {L"d~1.part", L"data.bin", true},       {L"D~77.PART", L"data.bin", true},
        {L"d~4294967295.part", L"data.bin", true},
        {L"d~0.part", L"data.bin", false},      {L"d~01.part", L"data.bin", false},
        {L"d~.part", L"data.bin", false},       {L"d~1x.part", L"data.bin", false},
        {L"d~1.parts", L"data.bin", false},     {L"d~1.par", L"data.bin", false},
        {L"d~1", L"data.bin", false},           {L"~1.part", L"data.bin", false},
        {L"e~1.part", L"data.bin", false},      {L"xd~1.part", L"data.bin", false},
        {L"d~4294967296.part", L"data.bin", false},
        {L"data.bin~1.part", L"data.bin", false},
        {L"data.bin", L"data.bin", false},
        {L"release no~3.part", L"release notes.txt", true},
        {L"release no~3.part", L"release nights.txt", false},
        // A "~" of the file's own name is part of the name, wherever the cut falls.
        {L"my~f~1.part", L"my~file.bin", true},  {L"MY~~12.PART", L"my~file.bin", true},
        {L"my~~1.part", L"my~file.bin", false},  {L"my~f~12.part", L"my~file.bin", false},
        {L"my~f~1.part", L"myfile.bin", false},  {L"~~1.part", L"~.bin", true},
        {L"a~b~c~~1.part", L"a~b~c~d~e.bin", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(httpkit_detail::IsPartFileNameOf(c.candidate, c.finalName), c.matches)
            << Narrow(c.candidate) << " of " << Narrow(c.finalName);
    }
}

// ---- transfers ------------------------------------------------------------------------------------

TEST_F(HttpKitPartFileTest, NamesUpToTheLongestValidOneDownload) {
    int files = 0;
    for (size_t length : {200u, 250u, 255u}) {
        for (Mode mode : kModes) {
            SCOPED_TRACE(std::to_string(length) + " " + Name(mode));
            std::string name = std::string(length - 7, mode == Mode::Async ? 'a' : 'b') + std::to_string(length) + ".bin";
            std::string bytes = TestBytes(100000, static_cast<uint32_t>(length));
            folder->Serve(name, bytes);
            ASSERT_EQ(name.size(), length);
            std::wstring path = folder->LocalPath(name);
            ASSERT_TRUE(WriteBytes(path, "the earlier copy"));
            ++files;
            // A failed transfer leaves the earlier copy; a good one replaces it.
            folder->SetFaults("{\"" + name + "\": [{\"short_after\": 5000}, {\"ok\": true}]}");
            EXPECT_FALSE(Fetch(client, mode, folder->HttpsUrl(name), path));
            EXPECT_EQ(FileText(path), "the earlier copy");
            EXPECT_TRUE(Fetch(client, mode, folder->HttpsUrl(name), path)) << Narrow(client.GetLastErrorText());
            EXPECT_TRUE(FileText(path) == bytes) << "downloaded bytes differ";
            EXPECT_EQ(CountFiles(folder->ScratchFolder()), files) << "no part file may be left behind";
        }
    }
}

TEST_F(HttpKitPartFileTest, TemporaryFilesLeftByAKilledRunGoWhenTheSameFileIsDownloaded) {
    std::string longName = std::string(246, 'L') + ".bin";  // 250 characters
    std::string longPart = std::string(243, 'L') + "~1.part";
    const char* stale[] = {"d~1.part", "d~2048.part", "D~7.PART"};
    const char* kept[] = {"ot~1.part", "d.part", "d~x.part", "d~1.part.txt", "xd~1.part", "d~01.part",
                          "data.bin~1.part", "data.bin", "d~3.part"};
    for (const char* name : stale) ASSERT_TRUE(WriteBytes(folder->LocalPath(name), "left by a killed run"));
    for (const char* name : kept) ASSERT_TRUE(WriteBytes(folder->LocalPath(name), "not ours to touch"));
    ASSERT_TRUE(WriteBytes(folder->LocalPath(longPart), "left by a killed run"));
    // A temporary file still being written by a transfer elsewhere stays.
    HANDLE inUse = CreateFileW(folder->LocalPath("d~3.part").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(inUse, INVALID_HANDLE_VALUE);

    std::string bytes = TestBytes(20000, 1);
    folder->Serve("data.bin", bytes);
    folder->Serve(longName, bytes);
    std::wstring into = folder->ScratchFolder() + L"\\got";
    ASSERT_TRUE(CreateDirectoryW(into.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(client.Download(folder->HttpsUrl("data.bin").c_str(), (into + L"\\data.bin").c_str()))
        << "a download into another folder touches nothing here";
    for (const char* name : stale) EXPECT_TRUE(Exists(folder->LocalPath(name))) << name;

    EXPECT_TRUE(client.Download(folder->HttpsUrl("data.bin").c_str(), folder->LocalPath("data.bin").c_str()))
        << Narrow(client.GetLastErrorText());
    EXPECT_TRUE(FileText(folder->LocalPath("data.bin")) == bytes);
    std::unique_ptr<HttpTask> task =
        client.DownloadAsync(folder->HttpsUrl(longName).c_str(), folder->LocalPath(longName).c_str());
    ASSERT_TRUE(task && task->Run());
    ASSERT_TRUE(WaitFor([&] { return task->IsFinished(); }, 60));
    EXPECT_TRUE(task->GetResultBool()) << Narrow(client.GetLastErrorText());
    CloseHandle(inUse);

    for (const char* name : stale) EXPECT_FALSE(Exists(folder->LocalPath(name))) << name;
    EXPECT_FALSE(Exists(folder->LocalPath(longPart)));
    for (const char* name : kept) {
        EXPECT_TRUE(Exists(folder->LocalPath(name))) << name;
        if (std::string(name) != "data.bin") {
            EXPECT_EQ(FileText(folder->LocalPath(name)), "not ours to touch") << name;
        }
    }
    EXPECT_TRUE(FileText(folder->LocalPath(longName)) == bytes);
    EXPECT_EQ(CountFiles(folder->ScratchFolder()), static_cast<int>(std::size(kept)) + 1);
}

// ---- replacing the earlier copy ---------------------------------------------------------------------

namespace {

// The size of a temporary file in the folder, or -1 when there is none.
long long PartFileSize(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*.part").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return -1;
    FindClose(search);
    return (static_cast<long long>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
}

}  // namespace

// Another program (a virus scanner, a preview) holds the earlier copy open for a while: the finished
// file waits beside it and takes its place once it is free. A copy that stays held or is read-only
// keeps its bytes, and no temporary file stays behind.
TEST_F(HttpKitPartFileTest, AFinishedFileWaitsForABusyEarlierCopyOrLeavesNothingBehind) {
    enum class Obstacle { HeldForAWhile, HeldThroughout, ReadOnly };
    struct Case {
        const char* name;
        Obstacle obstacle;
        bool replaced;
    };
    const Case cases[] = {
        {"held-a-while.bin", Obstacle::HeldForAWhile, true},
        {"held-throughout.bin", Obstacle::HeldThroughout, false},
        {"read-only.bin", Obstacle::ReadOnly, false},
    };
    int files = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = TestBytes(60000, 5);
        folder->Serve(c.name, bytes);
        const std::wstring path = folder->LocalPath(c.name);
        ASSERT_TRUE(WriteBytes(path, "the earlier copy"));
        ++files;
        HANDLE held = INVALID_HANDLE_VALUE;
        if (c.obstacle == Obstacle::ReadOnly) {
            ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
        } else {
            held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
        }
        // Let go of the copy 3 s after the whole new one waits beside it.
        std::thread releaser;
        std::atomic<bool> waited{false};
        if (c.obstacle == Obstacle::HeldForAWhile) {
            releaser = std::thread([&] {
                const long long whole = static_cast<long long>(bytes.size());
                waited = WaitFor([&] { return PartFileSize(folder->ScratchFolder()) == whole; }, 60);
                Sleep(3000);
                CloseHandle(held);
            });
        }
        const uint64_t start = Now();
        const bool done = client.Download(folder->HttpsUrl(c.name).c_str(), path.c_str());
        const double seconds = SecondsSince(start);
        EXPECT_EQ(CountFiles(folder->ScratchFolder()), files) << "no temporary file may be left behind";
        if (releaser.joinable()) releaser.join();
        if (c.obstacle == Obstacle::HeldThroughout) CloseHandle(held);
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        std::cout << "    " << c.name << ": " << seconds << " s" << (done ? "" : ", " + Narrow(client.GetLastErrorText()))
                  << "\n";

        EXPECT_EQ(done, c.replaced) << Narrow(client.GetLastErrorText());
        if (c.replaced) {
            EXPECT_TRUE(waited) << "the finished file never waited beside the earlier copy";
            EXPECT_TRUE(FileText(path) == bytes) << "downloaded bytes differ";
        } else {
            EXPECT_TRUE(Contains(client.GetLastErrorText(), L"cannot replace")) << Narrow(client.GetLastErrorText());
            const std::string text = FileText(path);
            EXPECT_TRUE(text == "the earlier copy") << text.size() << " bytes instead of the earlier copy";
        }
        if (c.obstacle == Obstacle::HeldThroughout) {
            EXPECT_GE(seconds, 10.0) << "tried again for less than 10 s";
        }
    }
}

namespace {

// An earlier copy held open by another program (reading, shared for reading only) and a finished
// new copy waiting beside it, for calling Commit directly.
// Writes an earlier copy at `path` and holds it open as a virus scanner would (reading, shared for
// reading only), so that nothing can replace it until the handle closes.
FileHandle HoldEarlierCopy(const std::wstring& path) {
    EXPECT_TRUE(WriteBytes(path, "the earlier copy"));
    FileHandle held(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_TRUE(held.IsValid());
    return held;
}

struct HeldEarlierCopy {
    explicit HeldEarlierCopy(const std::wstring& destination) : held(HoldEarlierCopy(destination)), part(destination) {
        EXPECT_TRUE(part.Create());
        EXPECT_TRUE(part.Write("the new copy", 12));
    }
    void Release() { held.Close(); }

    FileHandle held;
    httpkit_detail::PartFile part;
};

// A gate whose transfer the test stops, as a task's cancel does: never in the middle of an attempt.
// Counts the attempts it let run.
class StoppableGate : public httpkit_detail::CommitGate {
public:
    bool RunUnlessStopped(const std::function<void()>& attempt) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopped) return false;
        attempt();
        ++attempts;
        return true;
    }
    void Stop() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
    }
    std::atomic<int> attempts{0};

private:
    std::mutex m_mutex;
    bool m_stopped = false;
};

}  // namespace

// The transfer is stopped while its finished file waits for the held earlier copy, and the copy is
// let go right after: the waiting file never takes its place, and goes.
TEST_F(HttpKitPartFileTest, AStoppedTransferNeverReplacesTheEarlierCopy) {
    const std::wstring path = folder->LocalPath("stopped.bin");
    HeldEarlierCopy busy(path);
    StoppableGate gate;
    std::atomic<int> result{-1};
    std::thread committer([&] { result = static_cast<int>(busy.part.Commit(gate, httpkit_detail::Deadline::None())); });
    // An attempt made while the copy is held failed: the commit is waiting.
    const bool waiting = WaitFor([&] { return gate.attempts >= 1; }, 60);
    gate.Stop();
    busy.Release();
    committer.join();

    EXPECT_TRUE(waiting) << "the commit never asked whether the transfer was stopped";
    EXPECT_EQ(result, static_cast<int>(httpkit_detail::CommitResult::Stopped));
    EXPECT_EQ(FileText(path), "the earlier copy");
    EXPECT_EQ(CountFiles(folder->ScratchFolder()), 1) << "the waiting file must go";
}

// A transfer that must end by a deadline waits for the held earlier copy only until then, and says
// that the deadline ended it.
TEST_F(HttpKitPartFileTest, TheWaitForABusyEarlierCopyEndsByTheDeadline) {
    const std::wstring path = folder->LocalPath("deadline.bin");
    HeldEarlierCopy busy(path);
    httpkit_detail::TransferObserver neverStops;
    const uint64_t start = Now();
    const httpkit_detail::Deadline deadline = httpkit_detail::Deadline::After(start, 1500);
    const httpkit_detail::CommitResult result = busy.part.Commit(neverStops, deadline);
    const uint64_t ended = Now();
    std::cout << "    gave up after " << SecondsSince(start) << " s\n";

    EXPECT_EQ(static_cast<int>(result), static_cast<int>(httpkit_detail::CommitResult::OutOfTime));
    EXPECT_EQ(deadline.LeftMs(ended), 0u) << "gave up before the deadline";
    EXPECT_TRUE(busy.part.LastError() == ERROR_SHARING_VIOLATION || busy.part.LastError() == ERROR_ACCESS_DENIED)
        << busy.part.LastError();
    busy.Release();
    EXPECT_EQ(FileText(path), "the earlier copy");
    EXPECT_EQ(CountFiles(folder->ScratchFolder()), 1) << "the waiting file must go";
}

// A download cancelled while its finished file waits for the held earlier copy, the copy let go
// right after: the earlier copy stays as it was, and the waiting file goes.
TEST_F(HttpKitPartFileTest, ADownloadCancelledWhileItWaitsNeverReplacesTheEarlierCopy) {
    const std::string bytes = TestBytes(60000, 9);
    folder->Serve("cancelled.bin", bytes);
    const std::wstring path = folder->LocalPath("cancelled.bin");
    FileHandle held = HoldEarlierCopy(path);
    ASSERT_TRUE(held.IsValid());
    std::unique_ptr<HttpTask> task = client.DownloadAsync(folder->HttpsUrl("cancelled.bin").c_str(), path.c_str());
    ASSERT_TRUE(task && task->Run());
    // The whole file written: the task goes on at once to its first attempt, which fails.
    const bool whole = WaitFor([&] { return PartFileSize(folder->ScratchFolder()) == 60000; }, 60);
    task->Cancel();
    held.Close();
    const bool gone = WaitFor([&] { return PartFileSize(folder->ScratchFolder()) == -1; }, 60);

    EXPECT_TRUE(whole) << "the finished file never waited beside the earlier copy";
    EXPECT_TRUE(gone) << "the waiting file stayed";
    const std::string text = FileText(path);
    EXPECT_TRUE(text == "the earlier copy") << "replaced after the cancel: " << text.size() << " bytes";
    EXPECT_EQ(CountFiles(folder->ScratchFolder()), 1);
}

namespace {

class EndsBy : public httpkit_detail::TransferObserver {
public:
    explicit EndsBy(httpkit_detail::Deadline deadline) : m_deadline(deadline) {}
    httpkit_detail::Deadline EndBy() const override { return m_deadline; }

private:
    httpkit_detail::Deadline m_deadline;
};

}  // namespace

// A transfer bound to end within 8 s (shorter than the 10 s wait) whose earlier copy stays held: it
// fails by its deadline, and its failure names the deadline.
TEST_F(HttpKitPartFileTest, ABoundTransferSaysItsDeadlineEndedTheWaitForABusyEarlierCopy) {
    const std::string bytes = TestBytes(30000, 4);
    folder->Serve("bound.bin", bytes);
    const std::wstring path = folder->LocalPath("bound.bin");
    FileHandle held = HoldEarlierCopy(path);
    ASSERT_TRUE(held.IsValid());
    httpkit_detail::ClientState state;
    httpkit_detail::TransferSessions sessions(state);
    const httpkit_detail::Deadline deadline = httpkit_detail::Deadline::After(Now(), 8000);
    EndsBy observer(deadline);
    std::wstring failure;
    const bool done = httpkit_detail::Transfer(sessions, folder->HttpsUrl("bound.bin"), path, observer, &failure);
    held.Close();

    EXPECT_FALSE(done);
    const std::wstring expected = L"cannot replace " + path + L": " + deadline.Describe();
    EXPECT_TRUE(Contains(failure, expected.c_str())) << Narrow(failure);
    EXPECT_EQ(FileText(path), "the earlier copy");
    EXPECT_EQ(CountFiles(folder->ScratchFolder()), 1);
}
