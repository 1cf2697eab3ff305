/*
 * Runs one Xvfb process and keeps the display name it reports, which screenshots then hand to
 * ImageMagick's import. start() has to succeed before screenshot(), because it sets both the
 * display name and the log that import uses. The destructor ends the server if it is still
 * running.
 */
#include "virtual_display.h"

#include <QProcessEnvironment>

#include "child_process.h"

namespace tavik::e2e {

VirtualDisplay::~VirtualDisplay() {
    if (xvfb_.state() == QProcess::NotRunning) return;
    xvfb_.terminate();
    stopChild(xvfb_, 5000);
}

bool VirtualDisplay::start(int width, int height, const QString& log) {
    log_ = log;
    // -displayfd picks a free display number and writes it on the descriptor once clients may connect;
    // descriptor 1 is the pipe this process reads.
    const QStringList arguments = {QStringLiteral("-displayfd"),
                                   QStringLiteral("1"),
                                   QStringLiteral("-screen"),
                                   QStringLiteral("0"),
                                   QStringLiteral("%1x%2x24").arg(width).arg(height),
                                   QStringLiteral("-nolisten"),
                                   QStringLiteral("tcp")};
    if (!startChild(xvfb_, QStringLiteral("Xvfb"), arguments, QProcessEnvironment::systemEnvironment(), log_))
        return false;
    // Without a number there is no display to name, so name_ is set only after this check; a
    // reported 99 becomes ":99".
    const QString number = firstLine(xvfb_, 30000);
    if (number.isEmpty()) return false;
    name_ = QLatin1Char(':') + number;
    return true;
}

bool VirtualDisplay::screenshot(const QString& path) const {
    QProcess import;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), name_);
    if (!startChild(import, QStringLiteral("import"),
                    {QStringLiteral("-window"), QStringLiteral("root"), path}, environment, log_))
        return false;
    // The wait comes first, since the exit status and code belong to a process that has ended; a
    // run longer than 30 seconds counts as a failure.
    return import.waitForFinished(30000) && import.exitStatus() == QProcess::NormalExit &&
           import.exitCode() == 0;
}

}  // namespace tavik::e2e
