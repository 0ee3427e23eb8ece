/*
 * Turns byte counts and tick intervals into a smoothed transfer rate and a time-left text.
 * TakeRateSample feeds AddRateSample the interval since the stored sample point and moves that
 * point only when the sample is accepted, then DecayRateHistory shrinks a history longer than a
 * minute. TimeLeftSuffix divides the accumulated megabytes by the seconds and passes the remaining
 * bytes' time to TimeLeftText.
 */
#include "dialog/progress_math.h"

bool AddRateSample(RateHistory& history, uint32_t elapsedMs, uint64_t bytesNow, uint64_t bytesBefore) {
    // A refused interval leaves the caller's sample point where it was, so the next interval keeps
    // growing until it passes one second.
    if (elapsedMs <= 1000) return false;
    // Both counts become float before the subtraction, so a count that went down gives a negative
    // sample instead of a huge unsigned difference.
    history.megabytes += (static_cast<float>(bytesNow) - static_cast<float>(bytesBefore)) * (1.0f / 1048576.0f);
    history.seconds += static_cast<float>(elapsedMs) / 1000.0f;
    return true;
}

void DecayRateHistory(RateHistory& history) {
    if (history.seconds > 60.0f) {
        // Dividing both by 30 keeps the rate: 90 MB over 61 s becomes 3 MB over about 2.03 s, so
        // new samples then outweigh the old ones.
        history.megabytes /= 30.0f;
        history.seconds /= 30.0f;
    }
}

void TakeRateSample(RateSampler& sampler, uint32_t tick, uint64_t bytesNow) {
    // Unsigned difference: a tick count that wrapped in between still gives the true interval.
    if (AddRateSample(sampler.history, tick - sampler.sampleTick, bytesNow, sampler.sampleBytes)) {
        sampler.sampleTick = tick;
        sampler.sampleBytes = bytesNow;
    }
    DecayRateHistory(sampler.history);
}

CString TimeLeftText(float secondsLeft) {
    CString text;
    // 5400 s gives ", 1.5 hrs"; 150 s gives ", 2 mins" (minutes truncated); anything above 60 and
    // up to 120 s is fixed at ", 2 mins"; 59.6 s rounds to ", 60 secs".
    if (secondsLeft >= 3599.0f) {
        float hours = secondsLeft / 3600.0f;
        text.Format(L", %.1f hrs", static_cast<double>(hours));
    } else if (secondsLeft > 120.0f) {
        text.Format(L", %d mins", static_cast<int>(secondsLeft / 60.0f));
    } else if (secondsLeft > 60.0f) {
        text = L", 2 mins";
    } else {
        text.Format(L", %d secs", static_cast<int>(secondsLeft + 0.5f));
    }
    return text + L" left";
}

CString TimeLeftSuffix(const RateHistory& history, uint64_t bytesTotal, uint64_t bytesNow) {
    // Written as negations so that a NaN also gives an empty suffix.
    if (!(history.seconds > 10.0f)) return CString();
    float rate = history.megabytes / history.seconds;
    if (!(rate > 0.01f)) return CString();
    // 100 MB left at 0.5 MB/s gives 200 s, shown as ", 3 mins left".
    float secondsLeft = static_cast<float>(bytesTotal - bytesNow) / ((rate * 1024.0f) * 1024.0f);
    return TimeLeftText(secondsLeft);
}

CString TotalProgressText(const CString& format, uint64_t bytesNow, uint64_t bytesTotal, const CString& suffix) {
    CString text;
    // Shifting by 20 gives whole megabytes, truncated: 52428800 bytes shows as 50.
    text.Format(format, static_cast<int32_t>(static_cast<uint32_t>(bytesNow >> 20)),
                static_cast<int32_t>(static_cast<uint32_t>(bytesTotal >> 20)), suffix);
    return text;
}
