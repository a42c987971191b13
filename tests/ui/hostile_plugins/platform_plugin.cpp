// A platform plugin of another user's: tried for the platform its key names (before the X11 one,
// say), it leaves a marker, and Qt then goes on to the next platform.
#include <QObject>

#include "marker.h"

namespace {
const bool bLoaded = (LeaveMarker("platform\n"), true);
}

class HostilePlatformPlugin : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3" FILE "keys.json")
};

#include "platform_plugin.moc"
