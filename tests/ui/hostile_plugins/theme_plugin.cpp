// A platform theme plugin of another user's: loaded for the theme its key names, it leaves a marker.
// Qt finds plugins by their interface's name and keys alone, so no private header is needed to be one.
#include <QObject>

#include "marker.h"

namespace {
const bool bLoaded = (LeaveMarker("theme\n"), true);
}

class HostileThemePlugin : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformThemeFactoryInterface.5.1" FILE "keys.json")
};

#include "theme_plugin.moc"
