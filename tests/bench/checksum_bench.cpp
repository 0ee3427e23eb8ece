// Times the file checksum over one file and prints the read rate; the file should already be in the
// page cache (checksum_bench.sh prepares it and measures the native reference in the same run).
#include "dialog/file_checksum.h"

#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2) {
        fwprintf(stderr, L"usage: checksum_bench FILE [RUNS]\n");
        return 2;
    }
    const int runs = argc > 2 ? _wtoi(argv[2]) : 3;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    const bool stopped = false;
    double best = 0;
    uint32_t size = 0;
    uint32_t checksum = 0;
    for (int run = 0; run < runs; ++run) {
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        size = ComputeFileChecksum(argv[1], checksum, stopped);
        QueryPerformanceCounter(&end);
        const double seconds = double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart);
        if (size == 0) {
            fwprintf(stderr, L"cannot read %ls\n", argv[1]);
            return 1;
        }
        const double rate = size / seconds;
        wprintf(L"run %d: %u bytes in %.3f s, %.0f bytes/s\n", run + 1, size, seconds, rate);
        if (rate > best) best = rate;
    }
    wprintf(L"checksum %u\n", checksum);
    wprintf(L"best_bytes_per_second %.0f\n", best);
    return 0;
}
