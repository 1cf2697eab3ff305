#pragma once

// The open and save panels over QFileDialog, shown window-modal over the main window without a nested
// event loop.

#include <QPointer>
#include <QWidget>

#include "platform/file_pickers.h"

namespace tavik::runner {

class QtFilePickers : public platform::FilePickers {
public:
    explicit QtFilePickers(QWidget* parent);

    QCoro::Task<std::vector<std::string>> openFiles(platform::OpenFileRequest request) override;
    // The save panel opens in saveFolder() with the suggested name's last component.
    QCoro::Task<std::optional<std::string>> saveLocation(platform::SaveFileRequest request) override;

    // The downloads folder where it exists, else the home folder.
    static QString saveFolder();

private:
    QPointer<QWidget> parent_;
};

}  // namespace tavik::runner
