#pragma once
// One file of the manifest, kept by value in manifest order in the dialog's list.
#include "framework/cstring.h"

#include <cstdint>

struct TransferRecord {
    CString url;        // remote folder + fileName, not escaped
    CString localPath;  // destination folder + fileName
    CString fileName;   // the entry's text before its first "=", as written
    uint32_t size = 0;  // expected length in bytes (low 32 bits); never 0
    uint32_t checksum = 0;
    bool verified = false;  // the file on disk matched size and checksum
    int32_t attempts = 0;   // download starts since the last Retry
};
