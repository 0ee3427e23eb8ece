#pragma once
// FileStream: owns one open stdio stream and knows how lines are read from it.
#include <cstddef>
#include <cstdint>
#include <cstdio>

class FileStream {
public:
    // Values of the reading mode.
    static constexpr int32_t kUtf16 = 0;  // UTF-16 little-endian lines (the start value for reading lines)
    static constexpr int32_t kAnsi = 1;   // 8-bit lines in the ANSI code page
    static constexpr int32_t kRaw = 2;    // raw bytes; no lines are read
    // A line buffer holds up to 299 characters and the terminating NUL.
    static constexpr int kLineChars = 300;
    // Largest piece Read asks the stream for at once.
    static constexpr size_t kReadPiece = 4096;

    // Opens `path` for reading bytes untranslated, with no sharing restriction; IsOpen() tells whether it worked.
    FileStream(const wchar_t* path, int32_t encoding);
    virtual ~FileStream();
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    bool IsOpen() const { return m_fp != nullptr; }
    int32_t GetEncoding() const { return m_encoding; }

    // Gives the stream a buffer of the caller's, which must outlive the stream; call before the first read.
    void SetBuffer(char* buffer, size_t size);

    // Byte-order-mark test: keeps UTF-16 after FF FE (the mark is skipped), otherwise switches to 8-bit
    // text read from the start.
    void DetectEncoding();

    // Reads up to `count` bytes in pieces of at most 4,096, stopping early when a piece reads nothing.
    size_t Read(void* buffer, size_t count);

    // Length of the file in bytes; the position is kept.
    uint64_t GetLength();

    // Reads one line (ended by LF, CR, CR LF or the end of the file; cut after 299 characters) into `line`,
    // NUL-terminated. Without an open stream the line is empty.
    void ReadLine(wchar_t (&line)[kLineChars]);

private:
    void ReadAnsiLine(wchar_t (&line)[kLineChars]);
    void ReadUtf16Line(wchar_t (&line)[kLineChars]);
    // Next 16-bit unit, or -1 at the end of the file (fewer than two bytes left) and for the unit FFFF.
    int ReadUnit();

    FILE* m_fp = nullptr;
    int32_t m_encoding = kUtf16;
};
