/*
 * Runs the browser search off the GUI thread and brings its result back. Start defers to the event
 * loop, where a timer launches the search thread. That thread fills a local Result and posts it to
 * Arrive, so chooseDefault_ and latest_ are used on the GUI thread alone and need no lock.
 */
#include "qdependent/browser_discovery.h"

#include <memory>

#include <QTimer>

#include "core/global_holder.h"

namespace Kavrel::QDependent {

BrowserDiscovery& BrowserDiscovery::Instance() {
    static BrowserDiscovery discovery;
    return discovery;
}

BrowserDiscovery::~BrowserDiscovery() {
    Finish();
}

void BrowserDiscovery::Finish() {
    // Not joinable before the timer has fired or after an earlier join.
    if (thread_.joinable())
        thread_.join();
}

void BrowserDiscovery::Start(bool chooseDefault) {
    // Once asked for, the choice sticks; a later Start(true) still counts until the result
    // arrives.
    chooseDefault_ = chooseDefault_ || chooseDefault;
    // From the event loop: the search runs other programs, which would take
    // the processor from the window's first frame.
    std::call_once(started_, [this] {
        QTimer::singleShot(0, this, [this] {
            thread_ = std::thread([this] {
                Result result;
                if (const std::unique_ptr<Core::WebBrowser> browser = Core::WebBrowser::Create()) {
                    result.installed = browser->Installed();
                    result.sandboxed = browser->Sandboxed();
                    result.defaultType = browser->Default();
                }
                // Delivered on the GUI thread, in its event loop.
                QMetaObject::invokeMethod(
                    this, [this, result] { Arrive(result); }, Qt::QueuedConnection);
            });
        });
    });
}

void BrowserDiscovery::Arrive(const Result& result) {
    if (chooseDefault_ && !Core::GlobalHolder::ChosenWebBrowser()) {
        std::unique_ptr<Core::WebBrowser> browser = Core::WebBrowser::Create();
        if (browser && browser->Init(result.defaultType))
            Core::GlobalHolder::ChosenWebBrowser() = std::move(browser);
    }
    latest_ = result;
    emit Discovered();
}

}  // namespace Kavrel::QDependent
