/*
 * Tests ComputeFileChecksum, ChecksumStream and ChecksumBytes against a byte-by-byte reference, in
 * which each byte adds its value to a 32-bit sum and each zero byte adds its offset instead. Files
 * are written into a ScratchFolder. The cases cover worked values, random contents at lengths
 * around block and buffer sizes, every kind of start offset, missing, empty and locked files, a
 * set stop flag, files whose length changes after it was taken, and lengths past 2^32. On failure
 * the tests expect a return of 0 with the checksum set to 0.
 */
#include "dialog/file_checksum.h"
#include "dialog/file_stream.h"
#include "tests/unit/scratch_folder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The checksum written the plain way, one byte at a time.
uint32_t ReferenceChecksum(const std::string& bytes, uint32_t offset = 0)
{
    uint32_t sum = 0;
    for (size_t k = 0; k < bytes.size(); ++k) {
        const uint8_t b = static_cast<uint8_t>(bytes[k]);
        // Each zero byte adds offset + k, its place in the file, so a run of zeros still moves the
        // sum. The uint32_t arithmetic wraps at 2^32.
        sum += b ? b : static_cast<uint32_t>(offset + k);
    }
    return sum;
}

std::string RandomBytes(size_t count, uint32_t seed, int zeroPercent)
{
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    // For each byte, one draw decides whether it is zero (zeroPercent chance) and a second draw
    // gives its value. That value can itself be 0, so the share of zeros runs slightly above
    // zeroPercent. The seed makes every run repeatable.
    for (char& b : bytes) b = static_cast<int>(random() % 100) < zeroPercent ? 0 : static_cast<char>(random());
    return bytes;
}

class ChecksumTest : public ::testing::Test {
protected:
    ScratchFolder scratch;
    // Passed as the stop flag. Because it is false, each computation runs to its end.
    const bool running = false;
};

TEST_F(ChecksumTest, WorkedExamples)
{
    struct Case {
        std::string content;
        uint32_t size;
        uint32_t checksum;
    };
    // Worked values: "abc" is 97+98+99 = 294. "\0\1\0\2" is 0 + 1 + 2 + 2 = 5, where each zero
    // byte adds its offset. 16,384 zeros add up offsets 0..16,383 to 134,209,536. 131,072 zeros
    // give 8,589,869,056, which less 2^32 is 4,294,901,760.
    const Case cases[] = {
        {std::string("\x00", 1), 1, 0},
        {"abc", 3, 294},
        {std::string("\x00\x01\x00\x02", 4), 4, 5},
        {std::string(5, '\0'), 5, 10},
        {std::string("\xFF\x00\xFF", 3), 3, 511},
        {std::string(16384, '\0'), 16384, 134209536u},
        {std::string(16385, '\0'), 16385, 134225920u},  // the offset runs on into the second block
        {std::string(131072, '\0'), 131072, 4294901760u},  // wraps at 2^32
        {std::string(70000, '\xFF'), 70000, 70000u * 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content.size());
        // Starting at 77 shows that the call replaces the checksum rather than adding to it.
        uint32_t checksum = 77;
        EXPECT_EQ(ComputeFileChecksum(scratch.Write(L"f.bin", c.content), checksum, running), c.size);
        EXPECT_EQ(checksum, c.checksum);
    }
}

TEST_F(ChecksumTest, MatchesTheBytewiseDefinition)
{
    // Lengths around the block size and the stream's buffer, with few and with many zero bytes.
    const size_t lengths[] = {2, 255, 256, 257, 4095, 4097, 16383, 16384, 16385, 32768 + 300, 300000, 1000003};
    uint32_t seed = 1;
    for (size_t length : lengths) {
        for (int zeroPercent : {1, 50, 99}) {
            SCOPED_TRACE(::testing::Message() << length << " bytes, " << zeroPercent << "% zeros");
            const std::string content = RandomBytes(length, seed++, zeroPercent);
            uint32_t checksum = 0;
            EXPECT_EQ(ComputeFileChecksum(scratch.Write(L"f.bin", content), checksum, running), length);
            EXPECT_EQ(checksum, ReferenceChecksum(content));
        }
    }
}

TEST_F(ChecksumTest, SummingKernelAtAnyOffset)
{
    const std::string data = RandomBytes(1500, 42, 30);
    // The offsets near 2^32 make offset + k wrap partway through the data.
    const uint32_t offsets[] = {0, 1, 255, 16384, 0x7FFFFFFFu, 0xFFFFF000u, 0xFFFFFFFFu};
    for (uint32_t offset : offsets) {
        for (uint32_t length : {0u, 1u, 255u, 256u, 257u, 511u, 512u, 1500u}) {
            SCOPED_TRACE(::testing::Message() << "offset " << offset << ", length " << length);
            const std::string part = data.substr(0, length);
            EXPECT_EQ(ChecksumBytes(reinterpret_cast<const uint8_t*>(part.data()), length, offset),
                      ReferenceChecksum(part, offset));
        }
    }
}

TEST_F(ChecksumTest, NothingToSum)
{
    uint32_t checksum = 77;
    // A missing file, an empty file and a path through a missing folder all return 0 and reset the
    // checksum from 77 to 0.
    EXPECT_EQ(ComputeFileChecksum(scratch.Path(L"missing.bin"), checksum, running), 0u);
    EXPECT_EQ(checksum, 0u);

    checksum = 77;
    EXPECT_EQ(ComputeFileChecksum(scratch.Write(L"empty.bin", ""), checksum, running), 0u);
    EXPECT_EQ(checksum, 0u);

    checksum = 77;
    EXPECT_EQ(ComputeFileChecksum(scratch.Path(L"no-folder\\x.bin"), checksum, running), 0u);
    EXPECT_EQ(checksum, 0u);
}

TEST_F(ChecksumTest, StoppedBeforeTheCallReadsNothing)
{
    const bool stopped = true;
    uint32_t checksum = 77;
    // With the stop flag already set, even a readable file gives size 0 and a zeroed checksum.
    EXPECT_EQ(ComputeFileChecksum(scratch.Write(L"f.bin", "abc"), checksum, stopped), 0u);
    EXPECT_EQ(checksum, 0u);
}

TEST_F(ChecksumTest, FileLockedAgainstReading)
{
    const CString path = scratch.Write(L"locked.bin", "abc");
    // Share mode 0 refuses other opens, so the checksum fails while this handle is open. Once it
    // is closed, the same path gives 3 bytes and 294.
    HANDLE locker = CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(locker, INVALID_HANDLE_VALUE);
    uint32_t checksum = 77;
    EXPECT_EQ(ComputeFileChecksum(path, checksum, running), 0u);
    CloseHandle(locker);
    EXPECT_EQ(ComputeFileChecksum(path, checksum, running), 3u);
    EXPECT_EQ(checksum, 294u);
}

TEST_F(ChecksumTest, FileBeingWrittenByAnotherHandle)
{
    const CString path = scratch.Write(L"open.bin", "abc");
    // Because this handle shares read and write access, the checksum can still open and read the
    // whole file while another handle holds it for writing.
    HANDLE writer = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    uint32_t checksum = 0;
    EXPECT_EQ(ComputeFileChecksum(path, checksum, running), 3u);
    EXPECT_EQ(checksum, 294u);
    CloseHandle(writer);
}

// Changes the file's length through a second handle, as another program would.
void SetLength(const CString& path, int64_t length)
{
    HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER position;
    position.QuadPart = length;
    EXPECT_TRUE(SetFilePointerEx(file, position, nullptr, FILE_BEGIN));
    EXPECT_TRUE(SetEndOfFile(file));
    CloseHandle(file);
}

TEST_F(ChecksumTest, FileShrinksAfterItsSizeWasTaken)
{
    // Shorter within the first block, exactly at the end of the first block, and within the last
    // block (40,000 bytes are two full blocks and one of 7,232).
    for (int64_t shrunk : {int64_t(10), int64_t(16384), int64_t(32768), int64_t(39999)}) {
        SCOPED_TRACE(shrunk);
        const CString path = scratch.Write(L"shrinks.bin", RandomBytes(40000, 7, 10));
        // The stream's length is taken before the file is cut. ChecksumStream is then asked for
        // 40,000 bytes that no longer exist, and the test expects 0.
        FileStream stream(path, FileStream::kRaw);
        const uint32_t size = static_cast<uint32_t>(stream.GetLength());
        ASSERT_EQ(size, 40000u);
        SetLength(path, shrunk);
        uint32_t checksum = 0;
        EXPECT_EQ(ChecksumStream(stream, size, checksum, running), 0u);
    }
}

TEST_F(ChecksumTest, FileGrowsAfterItsSizeWasTaken)
{
    const std::string content = RandomBytes(20000, 9, 10);
    const CString path = scratch.Write(L"grows.bin", content);
    FileStream stream(path, FileStream::kRaw);
    const uint32_t size = static_cast<uint32_t>(stream.GetLength());
    SetLength(path, 50000);  // zeros appended: they would change the sum if they were read
    uint32_t checksum = 0;
    // Only the given size is read, so the result stays at 20,000 bytes and matches the reference
    // over the original content.
    EXPECT_EQ(ChecksumStream(stream, size, checksum, running), 20000u);
    EXPECT_EQ(checksum, ReferenceChecksum(content));
}

TEST_F(ChecksumTest, LengthIsTakenModulo2To32)
{
    // Sparse files: a few bytes written, the rest a hole that takes no disk space.
    struct Case {
        int64_t length;
        uint32_t size;
        uint32_t checksum;
    };
    const Case cases[] = {
        {(int64_t(1) << 32) + 3, 3, 294},  // only the first three bytes ("abc") are summed
        {int64_t(1) << 32, 0, 0},          // counts as empty
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const CString path = scratch.Write(L"huge.bin", "abc");
        HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        LARGE_INTEGER position;
        position.QuadPart = c.length;
        // A file system that cannot set this length skips the case instead of failing it.
        const bool extended = SetFilePointerEx(file, position, nullptr, FILE_BEGIN) && SetEndOfFile(file);
        CloseHandle(file);
        if (!extended) GTEST_SKIP() << "this file system cannot make a sparse file of " << c.length << " bytes";
        uint32_t checksum = 77;
        EXPECT_EQ(ComputeFileChecksum(path, checksum, running), c.size);
        EXPECT_EQ(checksum, c.checksum);
        DeleteFileW(path);
    }
}

}  // namespace
