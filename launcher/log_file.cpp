#include "launcher/log_file.h"

#include <share.h>

#include <cstdio>
#include <memory>

namespace {
struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};
}  // namespace

bool AppendToLog(const CString& path, const CString& line) {
    if (path.IsEmpty()) return false;
    std::unique_ptr<FILE, FileCloser> file(_wfsopen(path, L"ab", _SH_DENYNO));
    if (!file) return false;
    CString text = line + L"\r\n";
    fwrite(text.GetString(), sizeof(wchar_t), text.GetLength(), file.get());  // a failed write is not retried
    return true;
}
