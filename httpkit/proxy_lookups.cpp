/*
 * Shares automatic-proxy lookups by key. Ask either joins the lookup under way for its key or
 * starts one, then waits on a condition variable shared with the lookup's thread. The completion
 * callback holds its own reference to the shared state, records the answer, frees the key's slot
 * and wakes every waiter, so it stays valid after the registry is gone. Abandon sets a flag that
 * ends every wait and refuses later asks.
 */
#include "httpkit/proxy_lookups.h"

#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace httpkit_detail {
namespace {

// A wait that may be stopped from outside looks at its stop check this often.
constexpr std::chrono::milliseconds kStopPoll(100);

struct Lookup {
    explicit Lookup(std::wstring url_) : url(std::move(url_)) {}
    const std::wstring url;
    bool finished = false;
    ScriptAnswer answer;
};

ScriptAnswer Failed(DWORD error) {
    ScriptAnswer answer;
    answer.error = error;
    return answer;
}

}  // namespace

// What the registry shares with the lookups' threads.
struct LookupsShared {
    std::mutex mutex;
    std::condition_variable changed;  // a lookup ended, or everything was abandoned
    std::map<std::wstring, std::shared_ptr<Lookup>> underWay;  // by key
    bool abandoned = false;
};

ScriptLookups::ScriptLookups() : m_shared(std::make_shared<LookupsShared>()) {}

ScriptAnswer ScriptLookups::Ask(const std::wstring& key, const std::wstring& url, const Start& start,
                                Clock::time_point deadline,
                                const std::function<bool()>& stopRequested) {
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    for (;;) {
        if (m_shared->abandoned) return Failed(ERROR_WINHTTP_OPERATION_CANCELLED);
        // `operator[]` creates an empty slot for a new key, which the check below fills with a new
        // lookup.
        std::shared_ptr<Lookup>& slot = m_shared->underWay[key];
        std::shared_ptr<Lookup> lookup = slot;
        if (!lookup) {
            lookup = slot = std::make_shared<Lookup>(url);
            std::shared_ptr<LookupsShared> shared = m_shared;
            auto done = [shared, key, lookup](const ScriptAnswer& answer) {
                std::lock_guard<std::mutex> doneLock(shared->mutex);
                lookup->finished = true;
                lookup->answer = answer;
                auto it = shared->underWay.find(key);
                // Frees the slot only while it still holds this lookup, so a later lookup for the
                // same key is not dropped.
                if (it != shared->underWay.end() && it->second == lookup) shared->underWay.erase(it);
                shared->changed.notify_all();
            };
            // `done` takes the same non-recursive mutex, so a `start` that answers at once would
            // deadlock if the lock were held.
            lock.unlock();
            start(done);
            lock.lock();
        }
        while (!lookup->finished && !m_shared->abandoned) {
            if (stopRequested && stopRequested()) return Failed(ERROR_WINHTTP_OPERATION_CANCELLED);
            Clock::time_point now = Clock::now();
            if (now >= deadline) return Failed(ERROR_WINHTTP_TIMEOUT);
            // With a stop check, the wait wakes at least every 100 ms to call it.
            Clock::time_point until = stopRequested ? std::min(deadline, now + kStopPoll) : deadline;
            m_shared->changed.wait_until(lock, until);
        }
        // A lookup for another URL has freed its slot on finishing, so the next turn starts or
        // joins a lookup for this URL.
        if (lookup->finished && lookup->url == url) return lookup->answer;
        // Another URL's lookup ended: its slot is free for this one (or abandoned, seen above).
    }
}

void ScriptLookups::Abandon() {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->abandoned = true;
    m_shared->changed.notify_all();
}

ScriptAnswer AskWithLogonWhenRefused(const std::function<ScriptAnswer(bool autoLogon)>& attempt) {
    ScriptAnswer answer = attempt(false);
    // Only a refusal for want of sign-in earns the second attempt with the user's logon.
    if (!answer.ok && answer.error == ERROR_WINHTTP_LOGIN_FAILURE) answer = attempt(true);
    return answer;
}

}  // namespace httpkit_detail
