/*
 * Asks Qt for the machine's network interfaces and looks for one in use; no traffic is sent, so
 * true does not prove that the internet can be reached.
 */
#include "desktop/network_state.h"

#include <QNetworkInterface>

namespace ypk {

bool isConnected() {
    for (const QNetworkInterface& face : QNetworkInterface::allInterfaces()) {
        const auto flags = face.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) ||
            !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        if (!face.addressEntries().isEmpty())
            return true;
    }
    return false;
}

} // namespace ypk
