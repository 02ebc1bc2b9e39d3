#pragma once

#include <optional>
#include <string>

#include <QByteArray>
#include <QStringList>

#include "core/web_browser.h"

namespace Kavrel::Platform {

// Browsers registered with the desktop for secure web links, plus the
// desktop user's snap packages.
class WebBrowser final : public Core::WebBrowser {
public:
    // What the desktop's application database says about secure web links.
    struct Listing {
        QStringList ids;
        QStringList names;
        QStringList flatpakIds;  // installed as Flatpak: out of the plug-in's reach
        QString defaultId;
        QString defaultName;
    };

    std::vector<Type> Installed() const override;
    std::vector<Type> Sandboxed() const override;
    Type Default() const override;
    bool Init(Type type) override;

    QStringList findInstalledBrowsers() const;

    // This process's own view, through GIO.
    static Listing ListHere();
    // The starting user's view: this program started again as that user, in
    // the environment of their desktop, printing ListHere() as JSON. Nothing
    // when it cannot run.
    static std::optional<Listing> ListAs(const std::string& user);
    static QByteArray ToJson(const Listing& listing);
    static std::optional<Listing> FromJson(const QByteArray& json);

    // Pure mappings behind the answers above, open to tests.
    static std::vector<Type> TypesFromIds(const QStringList& ids);
    static Type DefaultTypeFromId(const QString& id);
    static QStringList SnapIdsFromList(const QByteArray& snapListOutput);

private:
    // Listed once per object: the root process asks the user's context.
    const Listing& Listed() const;
    mutable std::optional<Listing> listing_;
};

// The "list-browsers" command: ListHere() as JSON on standard output.
int ListBrowsersCommand();

}  // namespace Kavrel::Platform
