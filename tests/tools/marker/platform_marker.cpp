#include <QObject>

#include "marker.h"

// Claims to be the offscreen platform, so a loader given this folder loads it.
class PlatformMarker : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3" FILE
                      "platform_marker.json")
};

#include "platform_marker.moc"
