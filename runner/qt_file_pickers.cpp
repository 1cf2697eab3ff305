#include "qt_file_pickers.h"

#include <qcoro/qcorosignal.h>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

#include <QPointer>

namespace tavik::runner {
namespace {

// The dialog is a child of the main window, which may delete it first.
class DialogPtr {
public:
    explicit DialogPtr(QFileDialog* dialog) : dialog_(dialog) {}
    DialogPtr(const DialogPtr&) = delete;
    DialogPtr& operator=(const DialogPtr&) = delete;
    ~DialogPtr() {
        if (dialog_) dialog_->deleteLater();
    }
    QFileDialog* get() const { return dialog_.data(); }
    QFileDialog* operator->() const { return dialog_.data(); }

private:
    QPointer<QFileDialog> dialog_;
};

QString nameFilter(const std::vector<std::string>& extensions) {
    if (extensions.empty()) return {};
    QStringList patterns;
    for (const auto& extension : extensions)
        patterns << QStringLiteral("*.") + QString::fromStdString(extension);
    return patterns.join(QLatin1Char(' '));
}

// Shows the dialog and waits for its answer; connected before it opens, so the answer cannot be missed.
QCoro::Task<bool> ask(QFileDialog* dialog) {
    auto finished = qCoro(dialog, &QDialog::finished);
    dialog->open();
    const int result = co_await std::move(finished);
    co_return result == QDialog::Accepted;
}

}  // namespace

QString QtFilePickers::saveFolder() {
    // The desktop names a downloads folder even where none was ever made; a path into a missing folder
    // cannot be written, so the home folder is offered then.
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty() && QFileInfo(downloads).isDir()) return downloads;
    return QDir::homePath();
}

QtFilePickers::QtFilePickers(QWidget* parent) : parent_(parent) {}

QCoro::Task<std::vector<std::string>> QtFilePickers::openFiles(platform::OpenFileRequest request) {
    DialogPtr dialog(new QFileDialog(parent_.data(), QString::fromStdString(request.title)));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    if (const QString filter = nameFilter(request.extensions); !filter.isEmpty())
        dialog->setNameFilter(filter);
    std::vector<std::string> paths;
    auto asking = ask(dialog.get());
    if (!co_await std::move(asking)) co_return paths;
    for (const QString& file : dialog->selectedFiles()) paths.push_back(file.toStdString());
    co_return paths;
}

QCoro::Task<std::optional<std::string>> QtFilePickers::saveLocation(platform::SaveFileRequest request) {
    DialogPtr dialog(new QFileDialog(parent_.data(), QString::fromStdString(request.title)));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    if (const QString filter = nameFilter(request.extensions); !filter.isEmpty())
        dialog->setNameFilter(filter);
    // Only the suggested name's last component: a name that came with a file must not pick the folder.
    const QString suggested = QFileInfo(QString::fromStdString(request.suggestedName)).fileName();
    dialog->selectFile(QDir(saveFolder()).filePath(suggested));
    std::optional<std::string> path;
    auto asking = ask(dialog.get());
    if (!co_await std::move(asking)) co_return path;
    const QStringList files = dialog->selectedFiles();
    if (!files.isEmpty()) path = files.front().toStdString();
    co_return path;
}

}  // namespace tavik::runner
