/*
 * Defines the browsers' display names and the one user name that all WebBrowser objects share.
 */
#include "core/web_browser.h"

namespace Kavrel::Core {

const std::map<WebBrowser::Type, std::string> WebBrowser::kNames_ = {
    {Type::None, "None"},
    {Type::Yandex, "Yandex"},
    {Type::GoogleChrome, "Google Chrome"},
    {Type::MozillaFirefox, "Mozilla Firefox"},
    {Type::Opera, "Opera"},
    {Type::MicrosoftEdge, "Microsoft Edge"},
    {Type::Safari, "Safari"},
    {Type::Atom, "Атом"},
    {Type::Chromium, "Chromium Web Browser"},
    {Type::Vivaldi, "Vivaldi"},
};

std::string WebBrowser::userName_;

// Returns a reference to the shared string, so a later setUserName changes what the holder sees;
// no lock guards it.
const std::string& WebBrowser::userName() {
    return userName_;
}

void WebBrowser::setUserName(const std::string& name) {
    userName_ = name;
}

}  // namespace Kavrel::Core
