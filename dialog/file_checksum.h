#pragma once
// Size and checksum of a local file. The checksum is a wrapping 32-bit sum in which every non-zero byte
// counts with its value and every zero byte with its own offset in the file.
#include "dialog/file_stream.h"

#include <cstdint>

// Size (low 32 bits of the length) and checksum of the file at `path`. Returns 0 when the file cannot be
// opened, is empty (length a multiple of 2^32), comes up short while being read, or when `stopped` is set
// before a block or after the last one; the checksum then carries no meaning.
uint32_t ComputeFileChecksum(const wchar_t* path, uint32_t& checksum, const bool& stopped);

// The reading part of ComputeFileChecksum: sums the next `size` bytes of `stream` (opened in raw mode and
// positioned at the start of the file) in 16,384-byte blocks, adding to `checksum`. Returns `size`, or 0
// when a block cannot be read in full or `stopped` is set before a block or after the last.
uint32_t ChecksumStream(FileStream& stream, uint32_t size, uint32_t& checksum, const bool& stopped);

// Checksum contribution of `length` bytes that lie at file offset `offset` onwards.
uint32_t ChecksumBytes(const uint8_t* data, uint32_t length, uint32_t offset);
