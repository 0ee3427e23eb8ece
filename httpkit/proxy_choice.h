// Which proxy a request takes, from the user's proxy settings: pure logic over their values, no
// network and no registry, so every rule can be tried with plain values.
#pragma once

#include "httpkit/url.h"

#include <string>
#include <vector>

namespace httpkit_detail {

// The user's proxy settings (Internet Options), as WinHttpGetIEProxyConfigForCurrentUser reports them.
struct UserProxySettings {
    bool autoDetect = false;   // look for a configuration script on the network (WPAD)
    std::wstring scriptUrl;    // address of a configuration script (PAC); empty for none
    std::wstring proxy;        // "host:port", or per scheme "http=host:port;https=host:port"
    std::wstring bypass;       // hosts that go direct: "<local>;*.example.com;10.*"
};

// The ways of choosing a route for a URL. They are tried in the order ProxyMethods gives; an
// automatic one (AutoDetect, Script) that finds no script or fails passes on to the next one.
enum class ProxyMethod { AutoDetect, Script, Named, MachineDefault };

// AutoDetect when on, Script when an address is set, Named when a proxy is set, and last always
// MachineDefault: the computer-wide WinHTTP setting, which means direct unless an administrator set one.
std::vector<ProxyMethod> ProxyMethods(const UserProxySettings& settings);

// How one request goes out.
struct ProxyRoute {
    enum class Kind { MachineDefault, Direct, Proxy };
    Kind kind = Kind::MachineDefault;
    std::wstring proxy;  // "host:port" when kind is Proxy

    static ProxyRoute Direct() { return {Kind::Direct, std::wstring()}; }
    static ProxyRoute Through(const std::wstring& proxy) { return {Kind::Proxy, proxy}; }
    bool operator==(const ProxyRoute& other) const { return kind == other.kind && proxy == other.proxy; }
};

// The proxy a proxy list names for http or https URLs, as "host:port": an entry "https=b:2" (or
// "http=..." for plain http) wins over an entry without a scheme; entries for other schemes (ftp=,
// socks=) never apply. A leading "http://" and a trailing slash are dropped. Empty when the list
// names none for that scheme.
std::wstring ProxyForScheme(const std::wstring& list, bool secure);

// True when the URL matches an entry of a bypass list (entries separated by ';', ',' or white space,
// letters in any case): "<local>" matches a host name without a dot; '*' stands for any run of
// characters; an entry may start with "http://" or "https://" to hold for that scheme only and end
// with ":port" to hold for that port only.
bool Bypasses(const std::wstring& bypassList, const UrlParts& url);

// The route that a proxy and its bypass list give a URL: direct when the URL is bypassed or the
// list names no proxy for its scheme.
ProxyRoute NamedRoute(const std::wstring& proxyList, const std::wstring& bypassList, const UrlParts& url);

// The route of a configuration script's answer (WinHttpGetProxyForUrl): its proxy list when it
// names a proxy for the URL's scheme, else direct.
ProxyRoute ScriptRoute(bool namedProxy, const std::wstring& proxyList, const UrlParts& url);

// What a failure text tells about an automatic method that failed with `error` and was passed over;
// empty when that is not worth telling: most networks have no configuration script to detect.
std::wstring PassedOverNote(ProxyMethod method, const std::wstring& scriptUrl, DWORD error);

// The words a failure text adds after the URL about the way the request went: the proxy (for the
// computer-wide setting, the proxy it names, if any), then the notes of the automatic methods passed
// over, in parentheses. Empty for a direct route with nothing passed over.
std::wstring DescribeRoute(const ProxyRoute& route, const std::wstring& machineProxy,
                           const std::vector<std::wstring>& notes);

}  // namespace httpkit_detail
