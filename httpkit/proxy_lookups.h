// The automatic proxy configuration's lookups under way: at most one per way of finding the script,
// shared by every request that needs it, so that a script server that never answers ties up one
// thread, not one more per request and per Retry.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace httpkit_detail {

// What one lookup answered (WinHttpGetProxyForUrl).
struct ScriptAnswer {
    bool ok = false;
    bool named = false;  // the answer names a proxy; else the URL goes direct
    std::wstring proxy;  // the proxy list when named
    DWORD error = ERROR_SUCCESS;
};

struct LookupsShared;

class ScriptLookups {
public:
    using Done = std::function<void(const ScriptAnswer&)>;
    // Starts, on a thread of its own, the lookup of a URL's route and calls `done` once with its
    // answer. `done` may be called late, from any thread, even after the registry has gone.
    using Start = std::function<void(Done done)>;
    using Clock = std::chrono::steady_clock;

    ScriptLookups();

    // The answer for `url` from the lookup of `key` (one key per way of finding the script). A lookup
    // of that key under way is waited for; its answer is taken when it was for the same URL, else
    // `start` starts one for this URL (at once when none is under way, or once the other ends).
    // Waits until `deadline`, then answers
    // ERROR_WINHTTP_TIMEOUT while the lookup runs on for the next one who asks; answers
    // ERROR_WINHTTP_OPERATION_CANCELLED as soon as `stopRequested` (may be empty) returns true or
    // after Abandon.
    ScriptAnswer Ask(const std::wstring& key, const std::wstring& url, const Start& start, Clock::time_point deadline,
                     const std::function<bool()>& stopRequested);

    // Ends every wait and refuses new lookups. Lookups under way are left to end on their own
    // threads, which touch nothing but what they share with this registry; their answers are dropped.
    void Abandon();

private:
    std::shared_ptr<LookupsShared> m_shared;
};

// Asks `attempt` for an answer first without the user's Windows sign-in (autoLogon false), and a
// second time with it only when the script server refused the first for want of a sign-in
// (ERROR_WINHTTP_LOGIN_FAILURE): a server on the network, maybe found by auto-detection, gets the
// user's credentials only when it asks for them.
ScriptAnswer AskWithLogonWhenRefused(const std::function<ScriptAnswer(bool autoLogon)>& attempt);

}  // namespace httpkit_detail
