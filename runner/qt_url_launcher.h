#pragma once

// Opening URLs and files with the desktop's default applications, over QDesktopServices.

#include "platform/url_launcher.h"

namespace tavik::runner {

class QtUrlLauncher : public platform::UrlLauncher {
public:
    QCoro::Task<bool> openUrl(std::string url) override;
    QCoro::Task<bool> openFile(std::string path) override;
};

}  // namespace tavik::runner
