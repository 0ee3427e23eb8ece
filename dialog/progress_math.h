#pragma once
// Arithmetic of the progress display: overall bytes, bar position, transfer-rate samples and the
// estimate of the time left. All rate arithmetic is single precision.
#include "framework/cstring.h"

#include <cstdint>

// Bytes of the verified files plus the share `percent` of the current file's size.
inline uint64_t OverallBytes(uint64_t bytesDone, uint32_t currentSize, uint32_t percent) {
    return bytesDone + (static_cast<uint64_t>(currentSize) * percent) / 100;
}

// Position of the 0-100 bar for `now` of `total` bytes (total at least 1).
inline int BarPosition(uint64_t now, uint64_t total) {
    return static_cast<int>((now * 100) / total);
}

// Megabytes and seconds accumulated for the transfer rate.
struct RateHistory {
    float megabytes = 0.0f;
    float seconds = 0.0f;
};

// Adds one sample of `bytesNow - bytesBefore` over `elapsedMs`; true when it was taken
// (only intervals longer than one second count).
bool AddRateSample(RateHistory& history, uint32_t elapsedMs, uint64_t bytesNow, uint64_t bytesBefore);

// Past a minute of history, keeps only about two seconds' worth.
void DecayRateHistory(RateHistory& history);

// The rate history and the point (tick count, overall bytes) of the last sample taken.
struct RateSampler {
    RateHistory history;
    uint32_t sampleTick = 0;
    uint64_t sampleBytes = 0;
};

// The sampling done on each displayed tick: a sample of the bytes and time since the last one when
// more than a second has passed (which moves the sample point), then the decay of a long history.
void TakeRateSample(RateSampler& sampler, uint32_t tick, uint64_t bytesNow);

// ", 2 mins left" and the like for `secondsLeft`.
CString TimeLeftText(float secondsLeft);

// The total line's time-left suffix: empty until more than ten seconds are sampled at a
// rate above 0.01 MB/s.
CString TimeLeftSuffix(const RateHistory& history, uint64_t bytesTotal, uint64_t bytesNow);

// "Total progress: 50/300 MB, 2 mins left" from the string-table format.
CString TotalProgressText(const CString& format, uint64_t bytesNow, uint64_t bytesTotal, const CString& suffix);
