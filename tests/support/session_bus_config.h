#pragma once

// The configuration of a private session bus for tests: it listens in `folder` and starts no services, so an
// absent service stays absent instead of being started from the system's service files with the real home's
// data.

#include <QByteArray>
#include <QString>

namespace tavik::test {

QByteArray sessionBusConfig(const QString& folder);

}  // namespace tavik::test
