#pragma once
#include "framework/cstring.h"

// Appends `line` and CR LF to the log file as UTF-16 little-endian code units, without a
// byte-order mark. The file is opened (shared with any other reader or writer) and closed for
// this one line; false when it cannot be opened, and the line is then lost. A link of the log's
// name is never written through: the line is lost then too.
bool AppendToLog(const CString& path, const CString& line);
