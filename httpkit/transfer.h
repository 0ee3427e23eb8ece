// One GET of a URL into a local file over a WinHTTP session, on the calling thread.
#pragma once

#include "httpkit/part_file.h"
#include "httpkit/session_source.h"
#include "httpkit/timeouts.h"

#include <windows.h>
#include <winhttp.h>

#include <string>

namespace httpkit_detail {

// What the caller of Transfer learns and decides while it runs.
class TransferObserver : public CommitGate {
public:
    virtual bool StopRequested() const { return false; }  // asked before each request, between reads, before the end
    virtual void OnPercent(int percent) {}                 // whole 0..100, only while the length is known
    // When the whole transfer must have ended, asked once at its start; none by default.
    virtual Deadline EndBy() const { return Deadline::None(); }
    // Each attempt to move the finished file into place; a caller whose stop may come from another
    // thread keeps that stop apart from the attempt.
    bool RunUnlessStopped(const std::function<void()>& attempt) override {
        if (StopRequested()) return false;
        attempt();
        return true;
    }
};

// Follows redirects (never from https to http), streams the final body into a part file beside
// localPath and moves it over localPath when everything arrived and the final status is below 400.
// A body that WinHTTP under Wine ends at 2 GiB is completed with range requests for the same file.
// False, with *failure saying why in words, for every other outcome. No new request goes out once
// the observer asks to stop, and every wait is shortened to end by the observer's deadline (the wait
// for a busy earlier copy too). Once stopped, the file never takes localPath's name.
// Each request goes over the session that `sessions` gives for its URL.
bool Transfer(SessionSource& sessions, const std::wstring& url, const std::wstring& localPath,
              TransferObserver& observer, std::wstring* failure);

// The name the kit's sessions give themselves in their requests.
constexpr wchar_t kUserAgent[] = L"HttpKit/1.0";

// Applies the kit's settings to a new session handle (modern TLS versions).
void ConfigureSession(HINTERNET session);

}  // namespace httpkit_detail
