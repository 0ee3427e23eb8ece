// The proxy choice over plain setting values: which methods are tried in which order, which proxy a
// list names for a scheme, which hosts a bypass list sends direct, and what a script's answer means;
// the sharing of the configuration script's lookups, the resolver over settings and lookups of the
// test's own, and a transfer stopped while its route is chosen.
#include "httpkit/client_state.h"
#include "httpkit/proxy_choice.h"
#include "httpkit/proxy_lookups.h"
#include "httpkit/proxy_resolver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace httpkit_detail;

namespace {

// Copies each wide character into a char one at a time, so only ASCII text comes through
// unchanged; the tests use it for failure output and for the Show strings they compare.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// A URL that SplitUrl rejects is recorded as a non-fatal failure naming that URL, and the partly
// filled parts are still returned so the case goes on running.
UrlParts Parts(const std::wstring& url) {
    UrlParts parts;
    EXPECT_TRUE(SplitUrl(url, &parts)) << Narrow(url);
    return parts;
}

// Readable text for a route, used both in failure messages and as the value compared in the
// resolver tests, so a mismatch prints the kind of route and not raw fields.
std::string Show(const ProxyRoute& route) {
    switch (route.kind) {
    case ProxyRoute::Kind::Direct: return "direct";
    case ProxyRoute::Kind::Proxy: return "proxy " + Narrow(route.proxy);
    // MachineDefault falls through to the final return, which also covers any value outside the
    // listed kinds.
    case ProxyRoute::Kind::MachineDefault: break;
    }
    return "machine default";
}

}  // namespace

// Each method appears only when its setting is given, in the fixed order automatic detection,
// script, named proxy, and MachineDefault always ends the list, even when nothing is set.
TEST(ProxyChoice, MethodsAreAutomaticFirstThenTheNamedProxyThenTheComputerWideSetting) {
    using M = ProxyMethod;
    struct Case {
        UserProxySettings settings;
        std::vector<ProxyMethod> expected;
    };
    // The fields are automatic detection, script URL, proxy list and a bypass-style list; the
    // second case shows that a bypass list alone adds no method.
    const Case cases[] = {
        {{false, L"", L"", L""}, {M::MachineDefault}},
        {{false, L"", L"", L"<local>"}, {M::MachineDefault}},
        {{true, L"", L"", L""}, {M::AutoDetect, M::MachineDefault}},
        {{false, L"http://wpad/proxy.pac", L"", L""}, {M::Script, M::MachineDefault}},
        {{false, L"", L"proxy:8080", L""}, {M::Named, M::MachineDefault}},
        {{true, L"http://wpad/proxy.pac", L"proxy:8080", L"<local>"},
         {M::AutoDetect, M::Script, M::Named, M::MachineDefault}},
        {{true, L"", L"proxy:8080", L""}, {M::AutoDetect, M::Named, M::MachineDefault}},
    };
    for (const Case& c : cases) {
        // The message prints the three settings that decide the list, so a failing row can be
        // found without its index.
        EXPECT_EQ(ProxyMethods(c.settings), c.expected)
            << "auto " << c.settings.autoDetect << ", script " << Narrow(c.settings.scriptUrl) << ", proxy "
            << Narrow(c.settings.proxy);
    }
}

// A bare entry serves both schemes, a scheme= entry serves only its own scheme, and when both are
// present the entry for the exact scheme wins wherever it stands in the list.
TEST(ProxyChoice, ProxyListNamesTheProxyOfTheUrlsScheme) {
    struct Case {
        const wchar_t* list;
        const wchar_t* forHttps;
        const wchar_t* forHttp;
    };
    const Case cases[] = {
        {L"proxy:8080", L"proxy:8080", L"proxy:8080"},
        {L"http=a:1;https=b:2", L"b:2", L"a:1"},
        {L"https=b:2;http=a:1", L"b:2", L"a:1"},
        {L"HTTPS=b:2", L"b:2", L""},
        {L"http=a:1", L"", L"a:1"},
        {L"ftp=f:21;socks=s:1080", L"", L""},
        {L"all:3;https=b:2", L"b:2", L"all:3"},
        {L"https=b:2;all:3", L"b:2", L"all:3"},
        {L"http://p:8080/", L"p:8080", L"p:8080"},
        {L"https=http://b:2", L"b:2", L""},
        {L" http=a:1 ;  https=b:2 ", L"b:2", L"a:1"},
        {L"first:1 second:2", L"first:1", L"first:1"},
        {L"proxy", L"proxy", L"proxy"},
        {L"", L"", L""},
        {L";;", L"", L""},
    };
    for (const Case& c : cases) {
        // The second argument selects the scheme: true asks for the https proxy and false for the
        // http one.
        EXPECT_EQ(ProxyForScheme(c.list, true), c.forHttps) << Narrow(c.list);
        EXPECT_EQ(ProxyForScheme(c.list, false), c.forHttp) << Narrow(c.list);
    }
}

// A bypass entry matches the whole host, case-insensitively. A wildcard may stand at either end of
// an entry, and an entry may also require a scheme or a port. Entries are separated by semicolons,
// commas, spaces or tabs.
TEST(ProxyChoice, BypassListMatchesLocalNamesWildcardsSchemesAndPorts) {
    struct Case {
        const wchar_t* list;
        const wchar_t* url;
        bool bypassed;
    };
    const Case cases[] = {
        {L"<local>", L"https://localhost:48443/a", true},
        {L"<LOCAL>", L"https://intranet/a", true},
        {L"<local>", L"https://127.0.0.1/a", false},
        {L"<local>", L"https://[::1]:48443/a", false},
        {L"<local>", L"http://[fe80::1]/a", false},
        {L"<local>", L"https://files.example.com/a", false},
        {L"localhost", L"https://localhost:48443/a", true},
        {L"LocalHost", L"https://LOCALHOST/a", true},
        {L"localhost", L"https://localhost.example.com/a", false},
        {L"*.example.com", L"https://a.b.example.com/a", true},
        {L"*.example.com", L"https://example.com/a", false},
        {L"*.example.com", L"https://example.com.evil.net/a", false},
        {L"10.*", L"https://10.1.2.3/a", true},
        {L"10.*", L"https://110.1.2.3/a", false},
        {L"*host", L"https://localhost/a", true},
        {L"local*", L"https://localhost/a", true},
        {L"*", L"https://anything.example/a", true},
        {L"a.example;b.example", L"https://b.example/a", true},
        {L"a.example, b.example", L"https://b.example/a", true},
        {L" a.example \t b.example ", L"https://b.example/a", true},
        {L"a.example;b.example", L"https://c.example/a", false},
        {L"https://files.example", L"https://files.example/a", true},
        {L"http://files.example", L"https://files.example/a", false},
        {L"http://files.example/", L"http://files.example/a", true},
        {L"files.example:8443", L"https://files.example:8443/a", true},
        {L"files.example:8443", L"https://files.example/a", false},
        {L"files.example:*", L"https://files.example:9/a", true},
        {L"files.example:99999999999", L"https://files.example/a", false},
        {L"<-loopback>", L"https://localhost/a", false},
        {L"", L"https://localhost/a", false},
        {L";", L"https://localhost/a", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Bypasses(c.list, Parts(c.url)), c.bypassed) << Narrow(c.list) << " / " << Narrow(c.url);
    }
}

TEST(ProxyChoice, LocalNeverTakesAnIpv6LiteralForAName) {
    // However the address was taken apart: with brackets, without, or cut at its first colon.
    for (const wchar_t* host : {L"::1", L"[::1]", L"[", L"[fe80", L"fe80::1"}) {
        // The parts are filled in by hand so the host can be any of these fragments, including
        // ones that no URL would split into.
        UrlParts parts;
        parts.secure = true;
        parts.host = host;
        parts.port = 48443;
        EXPECT_FALSE(Bypasses(L"<local>", parts)) << Narrow(host);
    }
}

// The bypass list is checked before the proxy list. A list that names no proxy for the URL's
// scheme, such as http-only for an https URL or socks only, also sends the request direct.
TEST(ProxyChoice, NamedProxyGoesDirectForBypassedHostsAndForSchemesItDoesNotServe) {
    struct Case {
        const wchar_t* proxy;
        const wchar_t* bypass;
        const wchar_t* url;
        ProxyRoute expected;
    };
    // The first two rows differ only in the bypass list, which turns the same localhost URL from
    // proxied to direct.
    const Case cases[] = {
        {L"127.0.0.1:8080", L"", L"https://localhost:48443/a", ProxyRoute::Through(L"127.0.0.1:8080")},
        {L"127.0.0.1:8080", L"<local>", L"https://localhost:48443/a", ProxyRoute::Direct()},
        {L"127.0.0.1:8080", L"<local>", L"https://files.example/a", ProxyRoute::Through(L"127.0.0.1:8080")},
        {L"127.0.0.1:8080", L"*.example", L"https://files.example/a", ProxyRoute::Direct()},
        {L"http=a:1;https=b:2", L"", L"https://files.example/a", ProxyRoute::Through(L"b:2")},
        {L"http=a:1;https=b:2", L"", L"http://files.example/a", ProxyRoute::Through(L"a:1")},
        {L"http=a:1", L"", L"https://files.example/a", ProxyRoute::Direct()},
        {L"socks=s:1080", L"", L"https://files.example/a", ProxyRoute::Direct()},
    };
    for (const Case& c : cases) {
        // Each row gets fresh parts, so no row depends on another.
        ProxyRoute route = NamedRoute(c.proxy, c.bypass, Parts(c.url));
        EXPECT_EQ(route, c.expected) << Narrow(c.proxy) << " / " << Narrow(c.bypass) << " / " << Narrow(c.url)
                                     << ": " << Show(route);
    }
}

// When the answer does not name a proxy, the list is ignored and the route is direct. When it
// does, the first entry is used, so "a:1;b:2" gives a:1, and an empty list also means direct.
TEST(ProxyChoice, ScriptAnswerNamesTheProxyOrGoesDirect) {
    struct Case {
        bool namedProxy;
        const wchar_t* list;
        ProxyRoute expected;
    };
    const Case cases[] = {
        {true, L"127.0.0.1:8080", ProxyRoute::Through(L"127.0.0.1:8080")},
        {true, L"a:1;b:2", ProxyRoute::Through(L"a:1")},
        {true, L"", ProxyRoute::Direct()},
        {false, L"", ProxyRoute::Direct()},
        {false, L"ignored:1", ProxyRoute::Direct()},
    };
    for (const Case& c : cases) {
        ProxyRoute route = ScriptRoute(c.namedProxy, c.list, Parts(L"https://files.example/a"));
        EXPECT_EQ(route, c.expected) << Narrow(c.list) << ": " << Show(route);
    }
}

// A route naming its own proxy is described by that proxy, and any machine proxy is ignored. A
// default route is described by the machine proxy, with the WinHTTP source added. Non-empty notes
// are joined with "; " inside parentheses.
TEST(ProxyChoice, FailureTextsNameTheProxyAndWhatWasPassedOver) {
    const std::wstring script = L"proxy configuration script http://wpad/proxy.pac not used: x";
    struct Case {
        ProxyRoute route;
        const wchar_t* machineProxy;
        std::vector<std::wstring> notes;
        const wchar_t* expected;
    };
    // Empty notes are dropped, and when only empty notes remain no parentheses are added; a direct
    // route with no notes has no text at all.
    const Case cases[] = {
        {ProxyRoute::Through(L"127.0.0.1:8080"), L"", {}, L"through proxy 127.0.0.1:8080"},
        {ProxyRoute::Through(L"127.0.0.1:8080"), L"10.0.0.1:3128", {}, L"through proxy 127.0.0.1:8080"},
        {ProxyRoute::Direct(), L"10.0.0.1:3128", {}, L""},
        {ProxyRoute(), L"", {}, L""},
        {ProxyRoute(), L"10.0.0.1:3128", {}, L"through proxy 10.0.0.1:3128 (the computer's WinHTTP setting)"},
        {ProxyRoute::Direct(), L"", {L"", script}, L"(proxy configuration script http://wpad/proxy.pac not used: x)"},
        {ProxyRoute::Through(L"p:1"), L"", {L"a", L"b"}, L"through proxy p:1 (a; b)"},
        {ProxyRoute::Through(L"p:1"), L"", {L""}, L"through proxy p:1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DescribeRoute(c.route, c.machineProxy, c.notes), c.expected) << Show(c.route);
    }
}

// The one silent case is automatic detection ending with AUTODETECTION_FAILED, meaning no script
// was found. Every other failure is prefixed by the method, and the error appears by name, number
// and meaning.
TEST(ProxyChoice, EveryFailedMethodIsToldButADetectionThatFoundNoScript) {
    const std::wstring download = L"ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT (12167): the proxy configuration script "
                                  L"could not be downloaded";
    const std::wstring detection = L"ERROR_WINHTTP_AUTODETECTION_FAILED (12180): the proxy could not be detected";
    const std::wstring script = L"proxy configuration script http://wpad/proxy.pac not used: ";
    struct Case {
        ProxyMethod method;
        DWORD error;
        std::wstring expected;
    };
    const Case cases[] = {
        {ProxyMethod::AutoDetect, ERROR_WINHTTP_AUTODETECTION_FAILED, L""},
        {ProxyMethod::AutoDetect, ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT, L"automatic proxy detection failed: " + download},
        {ProxyMethod::Script, ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT, script + download},
        {ProxyMethod::Script, ERROR_WINHTTP_AUTODETECTION_FAILED, script + detection},
    };
    for (const Case& c : cases) {
        // The script URL is passed for both methods, but the rows show it in the text only for the
        // Script method.
        EXPECT_EQ(PassedOverNote(c.method, L"http://wpad/proxy.pac", c.error), c.expected) << c.error;
    }
}

namespace {

using Clock = ScriptLookups::Clock;

// Lookups that end only when the test says so; each answers its URL as the proxy.
class HeldLookups {
public:
    // The returned starter neither answers nor ends anything: it stores the URL with the done
    // callback and wakes WaitStarted. The lambda captures this, so this object must outlive every
    // starter it hands out.
    ScriptLookups::Start StartFor(const std::wstring& url) {
        return [this, url](const ScriptLookups::Done& done) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_started.push_back({url, done});
            m_changed.notify_all();
        };
    }
    // Counts every start so far, including lookups that have already been finished.
    size_t Started() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_started.size();
    }
    // False when fewer were started within a minute.
    bool WaitStarted(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate is checked before the first wait and after each wake, so a count already
        // reached returns at once, and spurious wakeups are ignored.
        return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_started.size() >= count; });
    }
    // Ends the lookup started `index`-th with its URL as the proxy.
    void Finish(size_t index) {
        // The entry is copied under the lock and done is called after the lock is released, so
        // nothing the answer sets off runs while this mutex is held. at() throws for an index that
        // was never started.
        std::pair<std::wstring, ScriptLookups::Done> started;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            started = m_started.at(index);
        }
        ScriptAnswer answer;
        // The answer names its own URL as the proxy, which lets a test tell which lookup a
        // request's answer came from.
        answer.ok = answer.named = true;
        answer.proxy = started.first;
        started.second(answer);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Entries are kept after they are finished, so indexes stay the order of starting.
    std::vector<std::pair<std::wstring, ScriptLookups::Done>> m_started;
};

// A stop check that never stops, and tells when a wait has begun to look at it.
struct WaitProbe {
    // Set the first time the stop check is called, and never cleared.
    std::atomic<bool> waiting{false};
    // Returning false keeps the waiter waiting. Because the flag is set from inside the check, it
    // shows that a request has reached the point where it polls for a stop.
    std::function<bool()> Check() {
        return [this] {
            waiting = true;
            return false;
        };
    }
    // This spins with no time limit, so a request that never polls its stop check hangs here
    // rather than failing.
    void WaitUntilWaiting() const {
        while (!waiting) std::this_thread::yield();
    }
};

// Long enough for any machine; a planted fault ends in a failure, not a hang.
Clock::time_point Later() { return Clock::now() + std::chrono::seconds(60); }
// A deadline just ahead, for a request meant to give up while a held lookup still runs.
Clock::time_point AlmostNow() { return Clock::now() + std::chrono::milliseconds(50); }

}  // namespace

// Requests with the same first argument and URL share one lookup while it runs, and a new one
// starts only after it ends.
TEST(ScriptLookups, OneLookupPerKeyIsSharedUntilItEnds) {
    ScriptLookups lookups;
    HeldLookups held;
    const std::wstring url = L"https://files.example/manifest.dat";
    ScriptAnswer first;
    // The first request waits with a long deadline and no stop check, so only Finish(0) ends it.
    std::thread asking([&] { first = lookups.Ask(L"script a", url, held.StartFor(url), Later(), nullptr); });
    // ASSERT stops the test at once if no lookup started, rather than running the later checks
    // against nothing.
    ASSERT_TRUE(held.WaitStarted(1));

    // A request (or a Retry) whose wait ends while the lookup runs does not start another one.
    ScriptAnswer late = lookups.Ask(L"script a", url, held.StartFor(url), AlmostNow(), nullptr);
    EXPECT_FALSE(late.ok);
    EXPECT_EQ(late.error, DWORD(ERROR_WINHTTP_TIMEOUT));
    EXPECT_EQ(held.Started(), 1u);

    // Another way of finding a script has its own lookup.
    lookups.Ask(L"auto-detect", url, held.StartFor(url), AlmostNow(), nullptr);
    EXPECT_EQ(held.Started(), 2u);

    // Ending lookup 0 ends the first request with that lookup's URL as the proxy.
    held.Finish(0);
    asking.join();
    EXPECT_TRUE(first.ok);
    EXPECT_EQ(first.proxy, url);

    // Once it has ended, the next request asks again.
    std::thread finisher([&] {
        // The third start is the new lookup asked for below. If it never starts, the finisher
        // gives up after a minute and the request times out at its deadline, so the test fails
        // rather than hangs.
        if (held.WaitStarted(3)) held.Finish(2);
    });
    EXPECT_EQ(lookups.Ask(L"script a", url, held.StartFor(url), Later(), nullptr).proxy, url);
    finisher.join();
    // Exactly three starts in all: the shared one, the auto-detect one and the one after the end.
    EXPECT_EQ(held.Started(), 3u);
}

// While the same first argument has a lookup under way for one URL, a request for another URL
// starts nothing. Once that lookup ends, the request starts its own lookup and gets its own
// answer.
TEST(ScriptLookups, ARequestForAnotherUrlWaitsForTheLookupUnderWayThenAsksItsOwn) {
    ScriptLookups lookups;
    HeldLookups held;
    const std::wstring manifest = L"https://files.example/manifest.dat", file = L"https://files.example/data.bin";
    std::thread first([&] { lookups.Ask(L"script a", manifest, held.StartFor(manifest), Later(), nullptr); });
    ASSERT_TRUE(held.WaitStarted(1));
    WaitProbe probe;
    ScriptAnswer second;
    std::thread asking([&] { second = lookups.Ask(L"script a", file, held.StartFor(file), Later(), probe.Check()); });
    // Waiting on the probe proves the second request is inside its wait before the start count is
    // checked.
    probe.WaitUntilWaiting();
    EXPECT_EQ(held.Started(), 1u);

    held.Finish(0);
    first.join();
    // Guarded like the finisher above, so a missing second start fails the test without throwing
    // from at().
    if (held.WaitStarted(2)) held.Finish(1);
    asking.join();
    EXPECT_EQ(second.proxy, file);
}

TEST(ScriptLookups, AStoppedRequestAndAbandonEndTheWaitAtOnceAndALateAnswerHarmsNothing) {
    // Held by pointer so the registry can be destroyed while one of its lookups has still not
    // ended.
    auto lookups = std::make_unique<ScriptLookups>();
    HeldLookups held;
    const std::wstring url = L"https://files.example/manifest.dat";
    // A stop check that is already true still leaves one lookup started, but the request returns
    // OPERATION_CANCELLED at once without waiting for it.
    ScriptAnswer stopped = lookups->Ask(L"script a", url, held.StartFor(url), Later(), [] { return true; });
    EXPECT_EQ(stopped.error, DWORD(ERROR_WINHTTP_OPERATION_CANCELLED));
    EXPECT_EQ(held.Started(), 1u);

    WaitProbe probe;
    ScriptAnswer waiting;
    // This request joins the lookup already under way, so the start count stays at 1.
    std::thread asking([&] { waiting = lookups->Ask(L"script a", url, held.StartFor(url), Later(), probe.Check()); });
    probe.WaitUntilWaiting();
    // Abandon ends the waiting request with OPERATION_CANCELLED. After it, even a request under a
    // new key is refused without starting a lookup, as the next check shows.
    lookups->Abandon();
    asking.join();
    EXPECT_EQ(waiting.error, DWORD(ERROR_WINHTTP_OPERATION_CANCELLED));
    EXPECT_EQ(lookups->Ask(L"script b", url, held.StartFor(url), Later(), nullptr).error,
              DWORD(ERROR_WINHTTP_OPERATION_CANCELLED));
    EXPECT_EQ(held.Started(), 1u);

    // The done callback kept by held still points into the destroyed registry. Calling it next is
    // how the test checks that an answer arriving that late does no harm.
    lookups.reset();
    held.Finish(0);  // the abandoned lookup ends after the registry has gone
}

// The first attempt is always made without the sign-in. Only LOGIN_FAILURE brings one more
// attempt, this time with the sign-in, and the result of that attempt is returned even when it
// fails again.
TEST(ScriptLookups, TheUsersSignInIsOfferedOnlyToAScriptServerThatRefusedTheRequestWithoutIt) {
    struct Case {
        std::vector<DWORD> errors;  // of the attempts in turn; ERROR_SUCCESS answers
        std::vector<bool> expectedLogons;
        DWORD expectedError;
    };
    const Case cases[] = {
        {{ERROR_SUCCESS}, {false}, ERROR_SUCCESS},
        {{ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT}, {false}, ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT},
        {{ERROR_WINHTTP_LOGIN_FAILURE, ERROR_SUCCESS}, {false, true}, ERROR_SUCCESS},
        {{ERROR_WINHTTP_LOGIN_FAILURE, ERROR_WINHTTP_LOGIN_FAILURE}, {false, true}, ERROR_WINHTTP_LOGIN_FAILURE},
    };
    for (const Case& c : cases) {
        std::vector<bool> logons;
        // errors.at(logons.size()) throws if more attempts are made than the case lists, so an
        // extra attempt fails the test.
        ScriptAnswer answer = AskWithLogonWhenRefused([&](bool autoLogon) {
            ScriptAnswer attempt;
            attempt.error = c.errors.at(logons.size());
            attempt.ok = attempt.error == ERROR_SUCCESS;
            logons.push_back(autoLogon);
            return attempt;
        });
        EXPECT_EQ(logons, c.expectedLogons) << c.errors[0];
        EXPECT_EQ(answer.error, c.expectedError) << c.errors[0];
        // ok must follow the error: true exactly when the final error is ERROR_SUCCESS.
        EXPECT_EQ(answer.ok, c.expectedError == ERROR_SUCCESS) << c.errors[0];
    }
}

namespace {

// A text for WINHTTP_CURRENT_USER_IE_PROXY_CONFIG, allocated as WinHTTP allocates it; null for none.
LPWSTR GlobalText(const std::wstring& text) {
    // An empty text becomes null, the form in which an absent field is reported.
    if (text.empty()) return nullptr;
    // The byte count includes the terminator: L"abc" needs 4 wide characters, which is 8 bytes.
    size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    // WinHTTP leaves these strings for the caller to release with GlobalFree, so the copy is made
    // with GlobalAlloc. If allocation fails, the result is null.
    auto copy = static_cast<LPWSTR>(GlobalAlloc(GMEM_FIXED, bytes));
    if (copy) memcpy(copy, text.c_str(), bytes);
    return copy;
}

// The system as a resolver sees it: user settings as WinHTTP reports them, which the test may change
// between readings, and lookups that the test holds and ends (each answers a proxy of the test's
// choosing).
class FakeProxySystem {
public:
    // One recorded start, holding the method and the script address the resolver chose, plus the
    // callback that ends it.
    struct Started {
        ProxyMethod method;
        std::wstring scriptUrl;
        std::wstring url;
        ScriptLookups::Done done;
    };

    // Taken under the lock because readUserConfig may read these fields from a resolver thread at
    // the same moment.
    void SetUserConfig(bool autoDetect, const std::wstring& scriptUrl) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_autoDetect = autoDetect;
        m_scriptUrl = scriptUrl;
    }
    // Lookups answer at once with `proxy`; with none given, they wait for Finish.
    void AnswerAtOnce(const std::wstring& proxy) { m_atOnce = proxy; }

    // Every callback captures this, so the fake must outlive any resolver built from the returned
    // system.
    ProxySystem System() {
        ProxySystem system;
        // Each reading makes fresh copies of the current settings, so a change made between
        // readings is seen by the next one. The proxy and bypass fields are always null.
        system.readUserConfig = [this](WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* config) {
            std::lock_guard<std::mutex> lock(m_mutex);
            config->fAutoDetect = m_autoDetect ? TRUE : FALSE;
            config->lpszAutoConfigUrl = GlobalText(m_scriptUrl);
            config->lpszProxy = nullptr;
            config->lpszProxyBypass = nullptr;
            return true;
        };
        // The computer-wide proxy is always empty in these tests.
        system.readMachineProxy = [] { return std::wstring(); };
        // A start is recorded first, under the lock. Then, if an immediate answer is set, it is
        // given on the calling thread after the lock is released.
        system.startLookup = [this](ProxyMethod method, const std::wstring& scriptUrl, const std::wstring& url,
                                    const ScriptLookups::Done& done) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_started.push_back({method, scriptUrl, url, done});
            }
            if (!m_atOnce.empty()) Answer(done, m_atOnce);
        };
        return system;
    }
    // Returns a copy, so callers can index it and call done without holding the lock.
    std::vector<Started> StartedLookups() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_started;
    }
    // Ends the lookup started `index`-th, naming `proxy`.
    void Finish(size_t index, const std::wstring& proxy) { Answer(StartedLookups().at(index).done, proxy); }

private:
    // Every answer is a success that names the given proxy.
    static void Answer(const ScriptLookups::Done& done, const std::wstring& proxy) {
        ScriptAnswer answer;
        answer.ok = answer.named = true;
        answer.proxy = proxy;
        done(answer);
    }

    std::mutex m_mutex;
    bool m_autoDetect = false;
    std::wstring m_scriptUrl;
    std::wstring m_atOnce;
    // Kept in start order; Finish indexes into this list.
    std::vector<Started> m_started;
};

// Any method other than AutoDetect is shown as a script lookup with its address.
std::string Show(const std::vector<FakeProxySystem::Started>& started) {
    std::string text;
    for (const FakeProxySystem::Started& lookup : started) {
        text += lookup.method == ProxyMethod::AutoDetect ? "[auto-detect] " : "[script " + Narrow(lookup.scriptUrl) + "] ";
    }
    return text.empty() ? "no lookup" : text;
}

std::string Show(const std::vector<ProxyMethod>& methods) {
    std::string text;
    // Gives the same labels as the overload above, so a list of expected methods can be compared
    // with the recorded starts as text.
    for (ProxyMethod method : methods) text += method == ProxyMethod::AutoDetect ? "[auto-detect] " : "[script] ";
    return text.empty() ? "no lookup" : text;
}

}  // namespace

// Automatic detection starts a lookup only when it is turned on. With neither detection nor a
// script, no lookup starts and the route stays the default one.
TEST(ProxyResolver, AutomaticDetectionIsLookedForOnlyWhenTheUserTurnedItOn) {
    const std::wstring url = L"https://files.example/manifest.dat";
    struct Case {
        bool autoDetect;
        const wchar_t* scriptUrl;
        std::vector<ProxyMethod> expectedLookups;
    };
    const Case cases[] = {
        {true, L"", {ProxyMethod::AutoDetect}},
        {false, L"", {}},
        {false, L"http://wpad/proxy.pac", {ProxyMethod::Script}},
    };
    for (const Case& c : cases) {
        // A new fake and registry for each case, so no lookup is carried over from one case to the
        // next.
        FakeProxySystem fake;
        fake.SetUserConfig(c.autoDetect, c.scriptUrl);
        // Immediate answers let RouteFor return without any Finish call.
        fake.AnswerAtOnce(L"found:8080");
        ScriptLookups lookups;
        ProxyResolver resolver(lookups, fake.System());
        ChosenRoute chosen = resolver.RouteFor(url, Parts(url), Later());
        std::vector<ProxyMethod> asked;
        for (const FakeProxySystem::Started& lookup : fake.StartedLookups()) asked.push_back(lookup.method);
        SCOPED_TRACE(std::string("automatically detect settings ") + (c.autoDetect ? "on" : "off") + ", script " +
                     Narrow(c.scriptUrl));
        EXPECT_EQ(Show(asked), Show(c.expectedLookups));
        // A default-constructed route is expected when nothing was looked up; the cases for
        // DescribeRoute treat that route as the computer-wide setting.
        EXPECT_EQ(Show(chosen.route),
                  Show(c.expectedLookups.empty() ? ProxyRoute() : ProxyRoute::Through(L"found:8080")));
    }
}

TEST(ProxyResolver, AfterTheScriptsAddressChangesRetryAsksTheNewAddressNotTheOldLookup) {
    const std::wstring url = L"https://files.example/manifest.dat";
    const std::wstring oldScript = L"http://old.example/proxy.pac", newScript = L"http://new.example/proxy.pac";
    FakeProxySystem fake;
    fake.SetUserConfig(false, oldScript);
    ScriptLookups lookups;
    ProxyResolver resolver(lookups, fake.System());
    // The old address's server does not answer: the request passes the script over.
    EXPECT_EQ(resolver.RouteFor(url, Parts(url), AlmostNow()).route, ProxyRoute());
    ASSERT_EQ(fake.StartedLookups().size(), 1u);

    // The user gives the new address and presses Retry while the old lookup still waits.
    fake.SetUserConfig(false, newScript);
    // Forget makes the next RouteFor read the settings again, so the new address is seen even
    // though the old lookup is still pending.
    resolver.Forget();
    WaitProbe probe;
    ChosenRoute retried;
    // The probe shows when the retry is waiting, so the starts can be checked while it still
    // waits.
    std::thread retrying([&] { retried = resolver.RouteFor(url, Parts(url), Later(), probe.Check()); });
    probe.WaitUntilWaiting();
    std::vector<FakeProxySystem::Started> started = fake.StartedLookups();
    EXPECT_EQ(started.size(), 2u) << Show(started);
    if (started.size() >= 2) {
        EXPECT_EQ(started[1].scriptUrl, newScript);
    }

    // The old lookup ends first; its answer is not the new address's.
    fake.Finish(0, L"old:1");
    // Guarded so a missing second start shows as the failure above, not as an exception from at().
    if (started.size() >= 2) fake.Finish(1, L"new:2");
    retrying.join();
    EXPECT_EQ(Show(retried.route), Show(ProxyRoute::Through(L"new:2")));
}

TEST(TransferSessions, AStoppedTransferGetsNoSessionSoMakesNoRequest) {
    ClientState client;
    std::atomic<bool> stop{false};
    TransferSessions sessions(client, [&] { return stop.load(); });
    std::wstring how, failure;
    // While the stop check reads false, a session is handed out; on failure the message prints the
    // failure text.
    EXPECT_NE(sessions.SessionFor(L"https://localhost:1/a", Deadline::None(), &how, &failure), nullptr) << Narrow(failure);
    stop = true;
    // Cleared so the check below sees only what the second call wrote.
    failure.clear();
    // Once the stop check reads true, no session is given and the failure text is "canceled".
    EXPECT_EQ(sessions.SessionFor(L"https://localhost:1/a", Deadline::None(), &how, &failure), nullptr);
    EXPECT_EQ(failure, L"canceled");
}
