/*
 * Fills a D-Bus daemon configuration and returns it as UTF-8: the bus makes its socket in the
 * given folder, and its policy lets clients own any name, send to any destination and eavesdrop.
 */
#include "support/session_bus_config.h"

namespace tavik::test {

QByteArray sessionBusConfig(const QString& folder) {
    return QStringLiteral(
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:tmpdir=%1</listen>"
               "<auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
               "<allow own=\"*\"/></policy></busconfig>\n")
        .arg(folder)
        .toUtf8();
}

}  // namespace tavik::test
