// Pure rules of the download dialog: progress arithmetic and time left, installer paths,
// the minimised icon's place and the banner font's height.
#include "dialog/banner_font.h"
#include "dialog/icon_position.h"
#include "dialog/installer_path.h"
#include "dialog/progress_math.h"

#include <gtest/gtest.h>

TEST(Progress, OverallBytesAndBar) {
    // Two files of 100 MB, the first intact at start, the second at 50 %.
    const uint64_t mb = 1ULL << 20;
    uint64_t now = OverallBytes(100 * mb, 100 * mb, 50);
    EXPECT_EQ(now, 150 * mb);
    EXPECT_EQ(BarPosition(now, 200 * mb), 75);
    EXPECT_EQ(TotalProgressText(L"Total progress: %d/%d MB%s", now, 200 * mb, L""), L"Total progress: 150/200 MB");
    // A small file: the truncated share leaves the count unchanged for some percentages.
    EXPECT_EQ(OverallBytes(0, 50, 1), 0u);
    EXPECT_EQ(OverallBytes(0, 50, 2), 1u);
    // Above 4 GB everything stays exact in 64 bits.
    const uint64_t big = 6ULL << 30;
    EXPECT_EQ(OverallBytes(big, 0xFFFFFFFFu, 100), big + 0xFFFFFFFFu);
    EXPECT_EQ(BarPosition(big, big * 2), 50);
    EXPECT_EQ(TotalProgressText(L"%d/%d MB%s", big, big * 2, L", 1 secs left"), L"6144/12288 MB, 1 secs left");
}

TEST(Progress, TimeLeftWorkedValues) {
    const struct {
        float seconds;
        const wchar_t* text;
    } cases[] = {
        {0.4f, L", 0 secs left"},    {0.5f, L", 1 secs left"},   {59.6f, L", 60 secs left"},
        {60.0f, L", 60 secs left"},  {60.5f, L", 2 mins left"},  {120.0f, L", 2 mins left"},
        {179.9f, L", 2 mins left"},  {180.0f, L", 3 mins left"}, {3598.0f, L", 59 mins left"},
        {3599.0f, L", 1.0 hrs left"}, {5400.0f, L", 1.5 hrs left"},
    };
    for (const auto& c : cases) EXPECT_EQ(TimeLeftText(c.seconds), c.text) << c.seconds;
}

TEST(Progress, SuffixNeedsMoreThanTenSecondsAndARate) {
    const uint64_t mb = 1ULL << 20;
    // 50 of 300 MB done, 40 MB in 20 s: 2 MB/s, 125 s left.
    RateHistory history{40.0f, 20.0f};
    CString suffix = TimeLeftSuffix(history, 300 * mb, 50 * mb);
    EXPECT_EQ(TotalProgressText(L"Total progress: %d/%d MB%s", 50 * mb, 300 * mb, suffix),
              L"Total progress: 50/300 MB, 2 mins left");

    EXPECT_EQ(TimeLeftSuffix(RateHistory{40.0f, 10.0f}, 300 * mb, 50 * mb), L"");   // exactly 10 s
    EXPECT_EQ(TimeLeftSuffix(RateHistory{0.11f, 11.0f}, 300 * mb, 50 * mb), L"");   // exactly 0.01 MB/s
    EXPECT_NE(TimeLeftSuffix(RateHistory{0.12f, 11.0f}, 300 * mb, 50 * mb), L"");
    EXPECT_EQ(TimeLeftSuffix(RateHistory{}, 300 * mb, 50 * mb), L"");
}

TEST(Progress, RateSamplesAndDecay) {
    RateHistory history;
    EXPECT_FALSE(AddRateSample(history, 1000, 5 << 20, 0));  // exactly one second takes no sample
    EXPECT_EQ(history.seconds, 0.0f);
    EXPECT_TRUE(AddRateSample(history, 2000, 6 << 20, 2 << 20));
    EXPECT_FLOAT_EQ(history.megabytes, 4.0f);
    EXPECT_FLOAT_EQ(history.seconds, 2.0f);
    // A tick count that wrapped between two samples still gives the true interval.
    uint32_t before = 0xFFFFFF00u, after = 0x00000500u;
    EXPECT_TRUE(AddRateSample(history, after - before, 7 << 20, 6 << 20));
    EXPECT_FLOAT_EQ(history.seconds, 2.0f + 1.536f);

    RateHistory full{90.0f, 60.0f};
    DecayRateHistory(full);  // exactly 60 s: kept
    EXPECT_FLOAT_EQ(full.seconds, 60.0f);
    RateHistory over{93.0f, 62.0f};
    DecayRateHistory(over);
    EXPECT_FLOAT_EQ(over.megabytes, 3.1f);
    EXPECT_FLOAT_EQ(over.seconds, 62.0f / 30.0f);
    EXPECT_EQ(TimeLeftSuffix(over, 300 << 20, 0), L"");  // hidden again until 10 s are sampled
}

TEST(InstallerPath, ExtensionAndWorkingDirectory) {
    const struct {
        const wchar_t* path;
        const wchar_t* extension;
        bool installer;
        const wchar_t* directory;
    } cases[] = {
        {L"C:\\d\\setup.exe", L".exe", true, L"C:\\d\\"},
        {L"C:\\d\\SETUP.EXE", L".EXE", true, L"C:\\d\\"},
        {L"C:\\d\\Setup.Exe", L".Exe", true, L"C:\\d\\"},
        {L"C:\\d\\setup.exe.txt", L".txt", false, L"C:\\d\\"},
        {L"C:\\d\\setup.ex", L".ex", false, L"C:\\d\\"},
        {L"C:\\d\\setup", L"", false, L"C:\\d\\"},
        {L"C:\\d.x\\setup", L"", false, L"C:\\d.x\\"},
        {L"C:\\d\\a/b.exe", L".exe", true, L"C:\\d\\a/"},
        {L"setup.exe", L".exe", true, L""},
        {L"C:\\d\\setup.exes", L".exes", false, L"C:\\d\\"},
        {L"C:\\d\\setup.exe1", L".exe1", false, L"C:\\d\\"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileExtension(c.path), c.extension) << c.path;
        EXPECT_EQ(IsInstallerExtension(FileExtension(c.path)), c.installer) << c.path;
        EXPECT_EQ(WorkingDirectory(c.path), c.directory) << c.path;
    }
}

TEST(DialogFrame, MinimisedIconPosition) {
    const struct {
        RECT client;
        LONG x, y;
    } cases[] = {
        {{0, 0, 36, 36}, 2, 2}, {{0, 0, 37, 36}, 3, 2}, {{0, 0, 20, 20}, -5, -5}, {{0, 0, 0, 0}, -15, -15},
    };
    for (const auto& c : cases) {
        POINT at = CenteredIconPosition(c.client, 32, 32);
        EXPECT_EQ(at.x, c.x);
        EXPECT_EQ(at.y, c.y);
    }
}

TEST(DialogFrame, BannerFontHeightFollowsResolution) {
    EXPECT_EQ(BannerFontHeight(96), -16);
    EXPECT_EQ(BannerFontHeight(100), -16);
    EXPECT_EQ(BannerFontHeight(120), -20);
    EXPECT_EQ(BannerFontHeight(144), -24);
}

TEST(InstallerPath, ShellResultAbove32IsAStart) {
    const struct {
        uint32_t code;
        InstallerStart outcome;
    } cases[] = {
        {0, InstallerStart::Failed},   {2, InstallerStart::Failed},     {5, InstallerStart::Refused},
        {31, InstallerStart::Failed},  {32, InstallerStart::Failed},    {33, InstallerStart::Started},
        {42, InstallerStart::Started}, {0xFFFFFFFFu, InstallerStart::Started},
    };
    for (const auto& c : cases) EXPECT_EQ(InstallerStartOutcome(c.code), c.outcome) << c.code;
}

TEST(Progress, EachDisplayedTickSamplesThenDecaysALongHistory) {
    const uint64_t mb = 1ULL << 20;
    RateSampler sampler{{58.0f, 59.5f}, 1000, 100 * mb};
    // One second exactly: no sample, and the sample point stays.
    TakeRateSample(sampler, 2000, 101 * mb);
    EXPECT_FLOAT_EQ(sampler.history.megabytes, 58.0f);
    EXPECT_FLOAT_EQ(sampler.history.seconds, 59.5f);
    EXPECT_EQ(sampler.sampleTick, 1000u);
    EXPECT_EQ(sampler.sampleBytes, 100 * mb);
    // 1.5 s and 3 MB more pass a minute of history: the sample is taken, then both are divided by 30.
    TakeRateSample(sampler, 2500, 103 * mb);
    EXPECT_FLOAT_EQ(sampler.history.megabytes, 61.0f / 30.0f);
    EXPECT_FLOAT_EQ(sampler.history.seconds, 61.0f / 30.0f);
    EXPECT_EQ(sampler.sampleTick, 2500u);
    EXPECT_EQ(sampler.sampleBytes, 103 * mb);
    EXPECT_EQ(TimeLeftSuffix(sampler.history, 300 * mb, 103 * mb), L"");  // hidden until 10 s are sampled again
    // A tick count that wrapped since the last sample still gives the true interval.
    RateSampler wrapped{{}, 0xFFFFFF00u, 0};
    TakeRateSample(wrapped, 0x00000500u, 2 * mb);
    EXPECT_FLOAT_EQ(wrapped.history.megabytes, 2.0f);
    EXPECT_FLOAT_EQ(wrapped.history.seconds, 1.536f);
    EXPECT_EQ(wrapped.sampleTick, 0x00000500u);
}
