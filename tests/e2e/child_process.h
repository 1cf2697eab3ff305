#pragma once

// Children of the end-to-end test: each ends with the test, even when the test crashes (the kernel kills
// it when its parent goes), and reports its first output line, where daemons print their address.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace tavik::e2e {

// Starts `program` with exactly this environment, its error output appended to `errorLog` (nobody reads a
// pipe while the test waits, and a full one would stall the child); false when it could not start.
bool startChild(QProcess& process, const QString& program, const QStringList& arguments,
                const QProcessEnvironment& environment, const QString& errorLog);

// The child's first line of standard output, trimmed; empty when none came within the time.
QString firstLine(QProcess& process, int timeoutMs);

// Waits up to `timeoutMs` for the child to end; kills it if it does not.
void stopChild(QProcess& process, int timeoutMs);

// The last `lines` lines of a text file, for failure messages.
QString tailOf(const QString& path, int lines = 40);

}  // namespace tavik::e2e
