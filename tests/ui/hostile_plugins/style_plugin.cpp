// A style plugin of another user's: loaded for the style its key names, it leaves a marker.
#include <QStylePlugin>

#include "marker.h"

namespace {
const bool bLoaded = (LeaveMarker("style\n"), true);
}

class HostileStylePlugin : public QStylePlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QStyleFactoryInterface_iid FILE "keys.json")

public:
    QStyle* create(const QString&) override { return nullptr; }
};

#include "style_plugin.moc"
