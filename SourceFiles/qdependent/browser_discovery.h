#pragma once

#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <QObject>

#include "core/web_browser.h"

namespace Kavrel::QDependent {

// Finds the installed browsers on a thread of its own: asking the desktop
// (and, as root, the desktop user's own context) waits on other processes,
// and the window must not wait for it. Lives on the GUI thread; runs once
// per process.
class BrowserDiscovery : public QObject {
    Q_OBJECT
public:
    struct Result {
        std::vector<Core::WebBrowser::Type> installed;
        std::vector<Core::WebBrowser::Type> sandboxed;
        Core::WebBrowser::Type defaultType = Core::WebBrowser::Type::None;
    };

    static BrowserDiscovery& Instance();
    ~BrowserDiscovery() override;

    // Starts the search unless it has started already. With chooseDefault,
    // the desktop's default becomes the chosen browser when none is chosen
    // by the time the result arrives.
    void Start(bool chooseDefault = false);
    // Waits for a search under way: called by the application's shut-down,
    // before static destruction takes what the search still reads.
    void Finish();
    // The result, once it has arrived on the GUI thread.
    const std::optional<Result>& Latest() const { return latest_; }

signals:
    void Discovered();

private:
    BrowserDiscovery() = default;
    void Arrive(const Result& result);

    std::once_flag started_;
    bool chooseDefault_ = false;
    std::thread thread_;
    std::optional<Result> latest_;
};

}  // namespace Kavrel::QDependent
