#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Kavrel::Core {

// One web browser installed on the machine.
class WebBrowser {
public:
    enum class Type : int {
        None = -1,
        Yandex = 0,
        GoogleChrome = 1,
        MozillaFirefox = 2,
        Opera = 3,
        MicrosoftEdge = 4,
        Safari = 5,
        Atom = 6,
        Chromium = 7,
        Vivaldi = 8,
    };

    static const std::map<Type, std::string> kNames_;

    static std::unique_ptr<WebBrowser> Create();

    virtual ~WebBrowser() = default;
    virtual std::vector<Type> Installed() const = 0;
    // Installed browsers the plug-in cannot reach (sandboxed Flatpak apps).
    virtual std::vector<Type> Sandboxed() const { return {}; }
    virtual Type Default() const = 0;
    // None stands for the desktop's default browser.
    virtual bool Init(Type type) = 0;

    Type GetType() const { return type; }

    static const std::string& userName();
    static void setUserName(const std::string& name);

protected:
    Type type = Type::None;

private:
    static std::string userName_;
};

}  // namespace Kavrel::Core
