#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "privilege/session.h"

namespace Kavrel::Network {

// An HTTP proxy; HTTPS goes through it with CONNECT.
struct ProxyAddress {
    std::string host;
    int port = 80;
    std::string user;
    std::string password;

    // "http://host:port": what the log may say, never the credentials.
    std::string Shown() const;
};

// "http://[user[:password]@]host[:port][/]"; the port defaults to 80 as in
// apt. Nothing, with why, for anything else.
std::optional<ProxyAddress> ParseProxy(const std::string& text, std::string* why);

// Everything the choice reads, gathered beforehand so the choice itself
// is plain.
struct ProxySources {
    std::optional<std::string> settings;  // the settings file's proxy key
    std::string settingsFile;             // named in the log
    std::string aptConfigDump;            // "apt-config dump" output; empty: no apt
    std::string dnfConf;                  // /etc/dnf/dnf.conf
    std::string yumConf;                  // /etc/yum.conf
    // https_proxy, http_proxy and no_proxy of a caller allowed to give them.
    std::map<std::string, std::string> environment;
};

struct ProxyChoice {
    std::optional<ProxyAddress> proxy;  // none: direct
    std::string source;                 // where it came from, for the log
    std::vector<std::string> noProxy;   // hosts that go direct (environment only)

    // Whether host is reached without the proxy.
    bool Bypasses(const std::string& host) const;
};

// The settings file, then apt's Acquire::https::Proxy and
// Acquire::http::Proxy, then dnf's or yum's proxy=, then the environment;
// direct when none names one. A malformed value is noted and skipped.
ProxyChoice ChooseProxy(const ProxySources& sources, std::vector<Privilege::Note>& notes);

// The machine's sources: apt-config (when apt is there), the dnf and yum
// files, and the environment.
ProxySources GatherProxySources(const std::optional<std::string>& settingsProxy,
                                const std::string& settingsFile);

// Every QNetworkAccessManager of the process uses choice from now on.
void InstallProxy(const ProxyChoice& choice);
// As InstallProxy with what choose returns, asked once, at the first
// connection that could go through a proxy (one to another machine): a run
// that makes none never asks apt.
void InstallProxyWhenNeeded(std::function<ProxyChoice()> choose);
// The proxy a transfer from url goes through, shown for a failure line;
// empty: direct.
std::string ProxyFor(const std::string& url);

}  // namespace Kavrel::Network
