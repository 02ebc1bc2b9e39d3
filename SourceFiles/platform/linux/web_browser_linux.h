#pragma once

#include <QStringList>

#include "core/web_browser.h"

namespace Kavrel::Platform {

// Browsers registered with the desktop for secure web links, plus the
// desktop user's snap packages.
class WebBrowser final : public Core::WebBrowser {
public:
    std::vector<Type> Installed() const override;
    Type Default() const override;
    bool Init(Type type) override;

    QStringList findInstalledBrowsers() const;

    // Pure mappings behind the answers above, open to tests.
    static std::vector<Type> TypesFromIds(const QStringList& ids);
    static Type DefaultTypeFromId(const QString& id);
    static QStringList SnapIdsFromList(const QByteArray& snapListOutput);

    // Tests only: run program in place of "snap" (still through sudo as the
    // starting user) and wait finishMsecs for it. The program itself never
    // calls this, so nothing a user passes can change the command.
    static void SetSnapCommandForTesting(const QString& program, int finishMsecs);
};

}  // namespace Kavrel::Platform
