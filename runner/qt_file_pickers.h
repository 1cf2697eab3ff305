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
    QCoro::Task<std::optional<std::string>> saveLocation(platform::SaveFileRequest request) override;

private:
    QPointer<QWidget> parent_;
};

}  // namespace tavik::runner
