/*
 * Runs child processes with QProcess's blocking waits, so the caller needs no running event loop.
 */
#include "child_process.h"

#include <QDeadlineTimer>
#include <QFile>

#include <csignal>

#include <sys/prctl.h>

namespace tavik::e2e {

bool startChild(QProcess& process, const QString& program, const QStringList& arguments,
                const QProcessEnvironment& environment, const QString& errorLog) {
    process.setProcessEnvironment(environment);
    // With merged channels the error output arrives on standard output, so the log file is left
    // unset.
    if (process.processChannelMode() != QProcess::MergedChannels)
        process.setStandardErrorFile(errorLog, QIODevice::Append);
    // Set before start because it runs in the child just before the program is executed. The
    // kernel ties the signal to the thread that started the child, so that thread must outlive it.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process.start(program, arguments);
    return process.waitForStarted(10000);
}

QString firstLine(QProcess& process, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!process.canReadLine()) {
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning) return {};
        process.waitForReadyRead(100);
    }
    return QString::fromUtf8(process.readLine()).trimmed();
}

void stopChild(QProcess& process, int timeoutMs) {
    if (process.state() == QProcess::NotRunning) return;
    if (process.waitForFinished(timeoutMs)) return;
    process.kill();
    process.waitForFinished(5000);
}

QString tailOf(const QString& path, int lines) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("(no file %1)").arg(path);
    // A final newline yields an empty last element that counts as a line: the last 2 of "a\nb\n"
    // are "b" and "".
    const QStringList all = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    return all.mid(qMax(0, all.size() - lines)).join(QLatin1Char('\n'));
}

}  // namespace tavik::e2e
