// HttpKit::CleanupMemory stops the kit for the whole process, so it has a test program of its own.
#include "httpkit/httpkit.h"
#include "tests/unit/httpkit_test_support.h"

#include <gtest/gtest.h>

#include <thread>

using namespace httpkit_test;

TEST(HttpKitCleanup, ReturnsInBoundedTimeWithATaskStalledAndStopsTheWorkers) {
    ASSERT_TRUE(Env().Complete()) << "run through ctest: the test server's ports and bucket come from it";
    TestFolder folder("cleanup");
    folder.Serve("stall.bin", TestBytes(1024 * 1024, 1));
    folder.Serve("f.bin", TestBytes(1000, 2));
    folder.SetFaults(R"({"stall.bin": [{"stall_after": 200000, "seconds": 60}]})");
    // A transfer the server keeps feeding (40 s in all), in a folder of its own, with an earlier copy
    // at its destination.
    TestFolder feeding("cleanup-feeding");
    feeding.Serve("slow.bin", TestBytes(4000 * 1000, 3));
    feeding.SetFaults(R"({"slow.bin": [{"rate": 100000}]})");
    const std::wstring slowPath = feeding.LocalPath("slow.bin");
    ASSERT_TRUE(WriteBytes(slowPath, "the earlier copy"));

    // A transfer of a thread of the test's own, which the clean-up does not stop: paced by the server
    // (20 s in all), so its temporary file is still being written when the clean-up returns.
    TestFolder blocking("cleanup-blocking");
    const std::string blockingBytes = TestBytes(2000 * 1000, 4);
    blocking.Serve("paced.bin", blockingBytes);
    blocking.SetFaults(R"({"paced.bin": [{"rate": 100000}]})");
    const std::wstring pacedPath = blocking.LocalPath("paced.bin");

    HttpClient client;
    std::unique_ptr<HttpTask> stalled =
        client.DownloadAsync(folder.HttpsUrl("stall.bin").c_str(), folder.LocalPath("stall.bin").c_str());
    ASSERT_TRUE(stalled && stalled->Run());
    std::unique_ptr<HttpTask> fed = client.DownloadAsync(feeding.HttpsUrl("slow.bin").c_str(), slowPath.c_str());
    ASSERT_TRUE(fed && fed->Run());
    ASSERT_TRUE(WaitFor([&] { return stalled->GetPercentDone() > 0 && fed->GetPercentDone() > 0; }, 20))
        << "the transfers never started";
    std::unique_ptr<HttpTask> later = client.DownloadAsync(folder.HttpsUrl("f.bin").c_str(), folder.LocalPath("f.bin").c_str());
    ASSERT_TRUE(later);
    HttpClient ownClient;
    bool pacedDone = false;
    std::thread pacedThread(
        [&] { pacedDone = ownClient.Download(blocking.HttpsUrl("paced.bin").c_str(), pacedPath.c_str()); });
    const bool pacedStarted = WaitFor([&] { return CountFiles(blocking.ScratchFolder()) == 1; }, 20);

    uint64_t start = Now();
    HttpKit::CleanupMemory();
    double seconds = SecondsSince(start);
    std::cout << "    CleanupMemory returned after " << seconds << " s\n";
    EXPECT_LT(seconds, 5.0);

    EXPECT_EQ(stalled->GetStatus(), TASK_STATUS_ABORTED);
    EXPECT_TRUE(stalled->IsFinished());
    EXPECT_FALSE(stalled->GetResultBool());
    EXPECT_FALSE(later->Run()) << "no worker runs a task after the clean-up";
    EXPECT_NE(client.GetLastErrorText().find(L"stopped"), std::wstring::npos) << Narrow(client.GetLastErrorText());
    EXPECT_EQ(later->GetStatus(), TASK_STATUS_LOADED);
    // The stalled worker still sits in its read, but the file it was writing is gone already; the
    // temporary file of the transfer that the clean-up does not own is still being written.
    EXPECT_EQ(CountFiles(folder.ScratchFolder()), 0) << "no part file may be left behind";
    const int pacedFiles = CountFiles(blocking.ScratchFolder());
    pacedThread.join();
    EXPECT_TRUE(pacedStarted) << "the paced transfer never started";
    EXPECT_EQ(pacedFiles, 1) << "the paced transfer's temporary file is gone";
    EXPECT_TRUE(pacedDone) << Narrow(ownClient.GetLastErrorText());
    std::string pacedBytes;
    EXPECT_TRUE(ReadBytes(pacedPath, &pacedBytes) && pacedBytes == blockingBytes) << "the paced file differs";
    EXPECT_EQ(CountFiles(blocking.ScratchFolder()), 1);

    // The fed transfer stops at its next read, long before its body could end, and its part file
    // goes (whatever its name) without ever replacing the earlier copy.
    EXPECT_EQ(fed->GetStatus(), TASK_STATUS_ABORTED);
    EXPECT_FALSE(fed->GetResultBool());
    EXPECT_TRUE(WaitFor([&] { return CountFiles(feeding.ScratchFolder()) == 1; }, 15))
        << CountFiles(feeding.ScratchFolder()) << " files: the part file is still there";
    std::string bytes;
    EXPECT_TRUE(ReadBytes(slowPath, &bytes) && bytes == "the earlier copy")
        << bytes.size() << " bytes at the destination instead of the earlier copy";
}
