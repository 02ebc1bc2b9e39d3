/*
 * Decides which HTTP proxy the program uses and makes Qt use it. GatherProxySources() collects the
 * raw settings, and ChooseProxy() goes through them in a fixed order until one decides.
 * InstallProxyWhenNeeded() stores a function that makes the choice and registers the Factory with
 * Qt; the first lookup for a host that isn't loopback runs that function through Chosen(), and
 * later lookups get the stored result. Factory and ProxyFor() share Chosen() and ProxyOf(), so
 * what is reported follows the same rules as what Qt is told, before any proxyGuard has its say.
 */
#include "network/proxy.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include <QHostAddress>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QUrl>

#include "core/limits.h"
#include "core/logger.h"
#include "core/text.h"
#include "network/settings.h"
#include "platform/linux/process_runner.h"
#include "platform/linux/tools.h"

namespace Kavrel::Network {

namespace {

using Core::Logger;
using Core::Trimmed;

// Changes ASCII letters only, so the result doesn't depend on the locale.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

// apt's and dnf's words for "no proxy".
bool MeansDirect(const std::string& value) {
    // An empty value counts as a decision for no proxy, so "proxy=" in a dnf file ends the search.
    // ChooseProxy() skips empty environment variables before they get here.
    const std::string word = Lower(value);
    return word.empty() || word == "direct" || word == "none" || word == "false" ||
           word == "_none_";
}

// The value of "Key "value";" in apt-config's dump, for exactly key.
std::optional<std::string> AptValue(const std::string& dump, const std::string& key) {
    std::istringstream lines(dump);
    std::string line;
    while (std::getline(lines, line)) {
        // The space after the key belongs to the comparison, so a longer key such as
        // Acquire::http::Proxy::host doesn't match Acquire::http::Proxy.
        if (line.compare(0, key.size() + 1, key + " ") != 0)
            continue;
        const auto open = line.find('"', key.size());
        const auto close = line.rfind('"');
        // Skips a line with no quotes or just one, where there is no value to cut out.
        if (open == std::string::npos || close == open)
            continue;
        return line.substr(open + 1, close - open - 1);
    }
    return std::nullopt;
}

// proxy, proxy_username and proxy_password of the [main] section.
std::map<std::string, std::string> DnfMain(const std::string& text) {
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    std::string line;
    // Keys before the first section header are ignored, like those of other sections.
    bool inMain = false;
    while (std::getline(lines, line)) {
        line = Trimmed(line);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line[0] == '[') {
            inMain = line == "[main]";
            continue;
        }
        // Splits at the first equals sign, so a value such as a password may contain more of them.
        // A repeated key keeps its last value.
        const auto equals = line.find('=');
        if (inMain && equals != std::string::npos)
            values[Trimmed(line.substr(0, equals))] = Trimmed(line.substr(equals + 1));
    }
    return values;
}

// Returns empty text for a file that can't be opened, which ChooseProxy() treats as naming no
// proxy. Reads at most 256 KiB, in 64 blocks of 4 KiB; the rest is left out.
std::string ReadSmallFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    char buffer[4096];
    while (in && text.size() < 256 * 1024) {
        in.read(buffer, sizeof buffer);
        // The last, short read fails the stream but still delivers bytes; gcount() tells how many.
        text.append(buffer, std::size_t(in.gcount()));
    }
    return text;
}

// The proxy for host under choice. Qt never sends loopback addresses
// through a proxy, whatever a factory says; this says so too.
const ProxyAddress* ProxyOf(const ProxyChoice& choice, const QString& host) {
    // The address is null for a host name, so the loopback test applies to literal addresses only.
    const QHostAddress address(host);
    if (!choice.proxy || choice.Bypasses(host.toStdString()) ||
        host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
        (!address.isNull() && address.isLoopback()))
        return nullptr;
    // Points into the caller's choice, so that must outlive the use of the result.
    return &*choice.proxy;
}

// Guards Installed() and is held only for short copies. Where both locks are needed,
// ChoosingLock() is taken first.
std::mutex& ChoiceLock() {
    static std::mutex lock;
    return lock;
}

// Held while a choice is being made, so that it is made once.
std::mutex& ChoosingLock() {
    static std::mutex lock;
    return lock;
}

// While pending is set, choice is still the empty default. Once Chosen() has taken pending out,
// choice receives the result.
struct InstalledChoice {
    ProxyChoice choice;
    std::function<ProxyChoice()> pending;  // the choice still to make
};

InstalledChoice& Installed() {
    static InstalledChoice installed;
    return installed;
}

// Loopback is never proxied: no choice needs making for it.
bool Local(const QString& host) {
    const QHostAddress address(host);
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
           (!address.isNull() && address.isLoopback());
}

// The choice in force, made now when it was left for the first connection.
ProxyChoice Chosen() {
    // Other threads wait here while a choice is being made, instead of reading the empty default
    // in the meantime.
    std::lock_guard<std::mutex> choosing(ChoosingLock());
    std::function<ProxyChoice()> choose;
    {
        std::lock_guard<std::mutex> hold(ChoiceLock());
        if (!Installed().pending)
            return Installed().choice;
        choose = std::move(Installed().pending);
        // A moved-from function has no specified state, so it is cleared by hand; the test above
        // relies on that.
        Installed().pending = nullptr;
    }
    // Runs without ChoiceLock(), as choosing may start a process and read files. ChoosingLock() is
    // still held, so the function must not look up a proxy for a host that isn't loopback: it
    // would wait for itself.
    ProxyChoice choice = choose();
    std::lock_guard<std::mutex> hold(ChoiceLock());
    Installed().choice = choice;
    return choice;
}

// Answers Qt's question for each connection. Chosen() returns a copy, so the proxy found stays
// valid until it is copied into the list, even if another choice is installed meanwhile.
class Factory : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
        QList<QNetworkProxy> chosen{QNetworkProxy(QNetworkProxy::NoProxy)};
        const QString host = query.peerHostName();
        // Loopback stays direct without triggering the choice, so a local connection never waits
        // for it.
        if (!Local(host)) {
            const ProxyChoice choice = Chosen();
            if (const ProxyAddress* p = ProxyOf(choice, host))
                chosen = {QNetworkProxy(QNetworkProxy::HttpProxy, QString::fromStdString(p->host),
                                        quint16(p->port), QString::fromStdString(p->user),
                                        QString::fromStdString(p->password))};
        }
        // A guard, when set, has the last word, for loopback hosts too.
        if (const auto guard = Core::Limits::Current().proxyGuard)
            return guard(query, chosen);
        return chosen;
    }
};

}  // namespace

std::string ProxyAddress::Shown() const {
    const bool v6 = host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Returns nothing when HostAddress() rejects the text; why is handed on to it and is null when the
// caller wants no reason.
std::optional<ProxyAddress> ParseProxy(const std::string& text, std::string* why) {
    const std::optional<QUrl> found = HostAddress(text, "http", true, "proxy address", why);
    if (!found)
        return std::nullopt;
    const QUrl& url = *found;
    ProxyAddress proxy;
    proxy.host = url.host().toStdString();
    // An address without a port means 80, not one of the ports common for proxies.
    proxy.port = url.port(80);
    // Login parts are stored decoded, so %40 in a password becomes the @ it stands for.
    proxy.user = url.userName(QUrl::FullyDecoded).toStdString();
    proxy.password = url.password(QUrl::FullyDecoded).toStdString();
    return proxy;
}

// Tells whether host is to be reached directly. The entry ".corp.lan:8080" is cut to "corp.lan"
// and then matches corp.lan and git.corp.lan, on every port, but not mycorp.lan.
bool ProxyChoice::Bypasses(const std::string& rawHost) const {
    const std::string host = Lower(rawHost);
    for (std::string entry : noProxy) {
        entry = Lower(Trimmed(entry));
        if (entry.empty())
            continue;
        if (entry == "*")
            return true;
        // Only a single colon starts a port; an entry with several is an IPv6 address and stays
        // whole.
        const auto colon = entry.rfind(':');
        if (colon != std::string::npos && entry.find(':') == colon)
            entry.resize(colon);
        if (entry[0] == '.')
            entry.erase(0, 1);
        // For git.corp.lan and corp.lan the last 8 of 12 characters agree and the one before them,
        // at 3, is a dot. That dot keeps mycorp.lan out.
        if (host == entry ||
            (host.size() > entry.size() &&
             host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
             host[host.size() - entry.size() - 1] == '.'))
            return true;
    }
    return false;
}

// Tries the settings file, apt, dnf, yum and the environment, in that order; the first usable
// value wins, and source says where it came from. Messages go into notes rather than to the log,
// so the caller has to write them.
ProxyChoice ChooseProxy(const ProxySources& sources, std::vector<Privilege::Note>& notes) {
    ProxyChoice choice;
    // One candidate: a value that means "direct" ends the search like a
    // proxy does; a malformed one is skipped with an ERROR line.
    const auto take = [&](const std::string& value, const std::string& source,
                          const std::string& user = {}, const std::string& password = {}) {
        if (MeansDirect(value)) {
            choice.source = source;
            return true;
        }
        std::string why;
        std::optional<ProxyAddress> proxy = ParseProxy(value, &why);
        if (!proxy) {
            notes.push_back({Logger::ErrorLevel, "Network: proxy of " + source + " ignored: " + why});
            return false;
        }
        // A separate user name replaces the login within the address, password included, even when
        // no password is given beside it.
        if (!user.empty()) {
            proxy->user = user;
            proxy->password = password;
        }
        choice.proxy = std::move(proxy);
        choice.source = source;
        return true;
    };

    if (sources.settings && take(*sources.settings, sources.settingsFile))
        return choice;
    // The https key is asked first; the http one counts only when the first is absent or
    // malformed.
    for (const char* key : {"Acquire::https::Proxy", "Acquire::http::Proxy"})
        if (const auto value = AptValue(sources.aptConfigDump, key))
            if (take(*value, std::string("apt's ") + key))
                return choice;
    for (const auto& [file, text] : {std::pair<const char*, const std::string&>{
                                         "/etc/dnf/dnf.conf", sources.dnfConf},
                                     {"/etc/yum.conf", sources.yumConf}}) {
        const std::map<std::string, std::string> main = DnfMain(text);
        const auto proxy = main.find("proxy");
        if (proxy == main.end())
            continue;
        const auto user = main.find("proxy_username");
        const auto password = main.find("proxy_password");
        if (take(proxy->second, std::string("proxy= of ") + file,
                 user == main.end() ? std::string() : user->second,
                 password == main.end() ? std::string() : password->second))
            return choice;
    }
    for (const char* name : {"https_proxy", "http_proxy"}) {
        const auto value = sources.environment.find(name);
        // An empty variable counts as unset, so an empty https_proxy still lets http_proxy decide.
        if (value == sources.environment.end() || value->second.empty())
            continue;
        if (take(value->second, std::string("the environment's ") + name)) {
            // Exceptions are read only when the environment decided; a proxy from the other
            // sources applies to all hosts but loopback.
            const auto noProxy = sources.environment.find("no_proxy");
            if (noProxy != sources.environment.end()) {
                std::istringstream entries(noProxy->second);
                std::string entry;
                // Splits at commas and drops blanks: "localhost, .lan,," gives localhost and .lan.
                while (std::getline(entries, entry, ','))
                    if (!Trimmed(entry).empty())
                        choice.noProxy.push_back(Trimmed(entry));
            }
            return choice;
        }
    }
    choice.source = "nothing names one";
    return choice;
}

// Collects the raw values without judging them, except that a usable settings value ends the
// search early and leaves the other sources empty.
ProxySources GatherProxySources(const std::optional<std::string>& settingsProxy,
                                const std::string& settingsFile) {
    ProxySources sources;
    sources.settings = settingsProxy;
    sources.settingsFile = settingsFile;
    // The settings file decides alone unless its value is unusable: no need
    // to ask apt.
    if (settingsProxy && (MeansDirect(*settingsProxy) || ParseProxy(*settingsProxy, nullptr)))
        return sources;
    const std::string aptConfig = Platform::Tools::Resolve(Platform::Tools::kAptConfig_);
    if (!aptConfig.empty()) {
        // apt asks dpkg for the foreign architectures unless told a list;
        // only the proxy keys are read here.
        const Platform::ProcessResult run = Platform::RunProcess(
            {Platform::Tools::Program(Platform::Tools::kAptConfig_),
             {QStringLiteral("-o"), QStringLiteral("APT::Architectures::=none"),
              QStringLiteral("dump")}});
        // A failed run is no reason to stop: the dump stays empty, apt names no proxy, and the
        // next sources are tried.
        if (run.Ok())
            sources.aptConfigDump = run.output.toStdString();
        else
            Logger::Log("Network: " + run.Explain("apt-config dump"), Logger::WarnLevel, true);
    }
    sources.dnfConf = ReadSmallFile("/etc/dnf/dnf.conf");
    sources.yumConf = ReadSmallFile("/etc/yum.conf");
    // The environment reached here only from a caller allowed to set it:
    // under pkexec the proxy variables are gone before this runs.
    for (const char* name : {"https_proxy", "http_proxy", "no_proxy"})
        if (const char* value = std::getenv(name))
            sources.environment[name] = value;
    return sources;
}

// For a choice already made: the function keeps a copy, so the caller's object may go away.
void InstallProxy(const ProxyChoice& choice) {
    InstallProxyWhenNeeded([choice] { return choice; });
}

// Replaces any earlier choice, made or pending. The new one is stored before the factory is
// registered, so the first query already finds it.
void InstallProxyWhenNeeded(std::function<ProxyChoice()> choose) {
    {
        std::lock_guard<std::mutex> hold(ChoiceLock());
        Installed() = InstalledChoice{ProxyChoice{}, std::move(choose)};
    }
    // Qt owns the factory from here on.
    QNetworkProxyFactory::setApplicationProxyFactory(new Factory);
}

// Returns the proxy for url without its login, or empty text for a direct connection. The first
// call for a host that isn't loopback may take a while, as it makes the pending choice.
std::string ProxyFor(const std::string& url) {
    const QString host = QUrl(QString::fromStdString(url), QUrl::TolerantMode).host();
    if (Local(host))
        return {};
    const ProxyChoice choice = Chosen();
    const ProxyAddress* proxy = ProxyOf(choice, host);
    return proxy ? proxy->Shown() : std::string();
}

}  // namespace Kavrel::Network
