#include "dialog/file_stream.h"

#include <windows.h>

#include <share.h>

#include <algorithm>

FileStream::FileStream(const wchar_t* path, int32_t encoding) : m_encoding(encoding)
{
    m_fp = _wfsopen(path, L"rb", _SH_DENYNO);
}

FileStream::~FileStream()
{
    if (m_fp) {
        fclose(m_fp);
        m_fp = nullptr;
    }
}

void FileStream::SetBuffer(char* buffer, size_t size)
{
    // A stream that keeps its small default buffer is still correct, only slower.
    if (m_fp) setvbuf(m_fp, buffer, _IOFBF, size);
}

void FileStream::DetectEncoding()
{
    if (!m_fp) return;
    const int64_t start = _ftelli64(m_fp);
    _fseeki64(m_fp, 0, SEEK_SET);
    unsigned char mark[2];
    if (Read(mark, 2) != 2) {
        // A file of 0 or 1 bytes: its first line is empty either way.
        m_encoding = kAnsi;
        return;
    }
    if (mark[0] == 0xFF && mark[1] == 0xFE) return;
    _fseeki64(m_fp, start, SEEK_SET);
    m_encoding = kAnsi;
}

size_t FileStream::Read(void* buffer, size_t count)
{
    if (!m_fp) return 0;
    char* out = static_cast<char*>(buffer);
    size_t got = 0;
    while (got < count) {
        const size_t piece = fread(out + got, 1, std::min(count - got, kReadPiece), m_fp);
        if (piece == 0) break;
        got += piece;
    }
    return got;
}

uint64_t FileStream::GetLength()
{
    if (!m_fp) return 0;
    const int64_t position = _ftelli64(m_fp);
    _fseeki64(m_fp, 0, SEEK_END);
    const int64_t end = _ftelli64(m_fp);
    _fseeki64(m_fp, position, SEEK_SET);
    return static_cast<uint64_t>(end);
}

void FileStream::ReadLine(wchar_t (&line)[kLineChars])
{
    line[0] = L'\0';
    if (!m_fp) return;
    if (m_encoding == kAnsi)
        ReadAnsiLine(line);
    else
        ReadUtf16Line(line);
}

void FileStream::ReadAnsiLine(wchar_t (&line)[kLineChars])
{
    char bytes[kLineChars];
    int held = 0;
    while (held < kLineChars - 1) {
        const int c = getc(m_fp);  // a read error reads as the end of the file
        if (c == EOF || c == '\n') break;
        if (c == '\r') {
            const int next = getc(m_fp);
            if (next != '\n' && next != EOF) ungetc(next, m_fp);
            break;
        }
        bytes[held++] = static_cast<char>(c);
    }
    // A NUL ends the usable text of the line.
    const int usable = static_cast<int>(std::find(bytes, bytes + held, '\0') - bytes);
    // Room for one wide character more than there are bytes, but never past the terminator's place.
    const int room = std::min(usable + 1, kLineChars - 1);
    const int produced = usable ? MultiByteToWideChar(CP_ACP, 0, bytes, usable, line, room) : 0;
    line[produced] = L'\0';
}

int FileStream::ReadUnit()
{
    const int low = getc(m_fp);
    if (low == EOF) return -1;
    const int high = getc(m_fp);
    if (high == EOF) return -1;  // a last odd byte is no character
    const int unit = low | (high << 8);
    return unit == 0xFFFF ? -1 : unit;
}

void FileStream::ReadUtf16Line(wchar_t (&line)[kLineChars])
{
    int held = 0;
    while (held < kLineChars - 1) {
        const int unit = ReadUnit();
        if (unit < 0 || unit == L'\n') break;
        if (unit == L'\r') {
            const int next = ReadUnit();
            // Anything but LF begins the next line. FFFF reads as the end of the file, which cannot be
            // pushed back, so it is consumed here.
            if (next >= 0 && next != L'\n') _fseeki64(m_fp, -2, SEEK_CUR);
            break;
        }
        line[held++] = static_cast<wchar_t>(unit);
    }
    line[held] = L'\0';
}
