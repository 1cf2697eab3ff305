#include "qt_url_launcher.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace tavik::runner {

QCoro::Task<bool> QtUrlLauncher::openUrl(std::string url) {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    // Only absolute URLs: a relative text would be taken as a path by the desktop's opener.
    if (!parsed.isValid() || parsed.isRelative()) co_return false;
    co_return QDesktopServices::openUrl(parsed);
}

QCoro::Task<bool> QtUrlLauncher::openFile(std::string path) {
    const QString file = QString::fromStdString(path);
    if (!QDir::isAbsolutePath(file) || !QFileInfo(file).isFile()) co_return false;
    co_return QDesktopServices::openUrl(QUrl::fromLocalFile(file));
}

}  // namespace tavik::runner
