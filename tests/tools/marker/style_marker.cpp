/*
 * A style plug-in with no styles; loading it runs marker.h's constructor.
 */
#include <QObject>

#include "marker.h"

class StyleMarker : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QStyleFactoryInterface" FILE "style_marker.json")
};

#include "style_marker.moc"
