#include "dialog/file_checksum.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr uint32_t kBlockBytes = 16384;
// The stream's own buffer: the 4,096-byte reads are then copies out of it instead of one system call each.
constexpr size_t kStreamBufferBytes = 256 * 1024;
// Bytes per round of the vector loop: positions within a round fit in a byte.
constexpr uint32_t kRoundBytes = 256;

}  // namespace

uint32_t ChecksumBytes(const uint8_t* data, uint32_t length, uint32_t offset)
{
    uint32_t sum = 0;
    uint32_t done = 0;
#if defined(__SSE2__)
    // Per 256-byte round: a zero byte is replaced by its position in the round (0..255), so one sum of
    // bytes gives the values of the non-zero bytes plus those positions; the zero count times the round's
    // file offset then completes the zero bytes' offsets.
    const __m128i zero = _mm_setzero_si128();
    const __m128i step = _mm_set1_epi8(16);
    __m128i sums = zero;  // two 64-bit lanes
    for (; length - done >= kRoundBytes; done += kRoundBytes) {
        const uint8_t* round = data + done;
        __m128i positions = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        __m128i zeroCounts = zero;  // per byte lane, at most 16 per round
        for (uint32_t i = 0; i < kRoundBytes; i += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(round + i));
            const __m128i isZero = _mm_cmpeq_epi8(bytes, zero);
            sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_or_si128(bytes, _mm_and_si128(isZero, positions)), zero));
            zeroCounts = _mm_sub_epi8(zeroCounts, isZero);
            positions = _mm_add_epi8(positions, step);
        }
        const __m128i zeros = _mm_sad_epu8(zeroCounts, zero);
        const uint32_t zeroCount =
            static_cast<uint32_t>(_mm_cvtsi128_si32(zeros) + _mm_cvtsi128_si32(_mm_srli_si128(zeros, 8)));
        sum += zeroCount * (offset + done);
    }
    sum += static_cast<uint32_t>(_mm_cvtsi128_si32(sums)) + static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
#endif
    for (; done < length; ++done) sum += data[done] ? data[done] : offset + done;
    return sum;
}

uint32_t ChecksumStream(FileStream& stream, uint32_t size, uint32_t& checksum, const bool& stopped)
{
    uint8_t block[kBlockBytes];
    uint32_t done = 0;
    while (done < size) {
        if (stopped) return 0;
        const uint32_t length = std::min(size - done, kBlockBytes);
        if (stream.Read(block, length) != length) return 0;
        checksum += ChecksumBytes(block, length, done);
        done += length;
    }
    return stopped ? 0 : size;
}

uint32_t ComputeFileChecksum(const wchar_t* path, uint32_t& checksum, const bool& stopped)
{
    checksum = 0;
    // Declared before the stream so that it outlives it.
    static_assert(kStreamBufferBytes <= 512 * 1024, "the stream buffer lives on the stack");
    char streamBuffer[kStreamBufferBytes];
    FileStream stream(path, FileStream::kRaw);
    if (!stream.IsOpen()) return 0;
    stream.SetBuffer(streamBuffer, sizeof(streamBuffer));
    const uint32_t size = static_cast<uint32_t>(stream.GetLength());
    if (size == 0) return 0;
    return ChecksumStream(stream, size, checksum, stopped);
}
