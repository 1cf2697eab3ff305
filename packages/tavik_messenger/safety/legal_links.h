#pragma once

// The legal page of the product, opened with the desktop's URL launcher (no child process).

#include <qcoro/qcorotask.h>

#include <memory>
#include <string>

#include "platform/url_launcher.h"

namespace tavik::safety_ui {

// https://<product web host>/velmo/
std::string legalPageAddress();

// True when the page was opened. False when there is no launcher or it could not open the page: the caller
// then shows a dialog with the address (title "safety_legal", button "safety_close") if still shown.
QCoro::Task<bool> legalLinks(std::shared_ptr<platform::UrlLauncher> launcher);

}  // namespace tavik::safety_ui
