/*
 * Builds the address of the legal page and asks the launcher to open it, with a missing launcher
 * or an exception reported as false, just like a page that did not open.
 */
#include "tavik_messenger/safety/legal_links.h"

#include <exception>

#include "tavik_messenger/desktop/product_hosts.h"

namespace tavik::safety_ui {

std::string legalPageAddress() {
    return "https://" + product_hosts::agentStoreHost() + "/velmo/";
}

QCoro::Task<bool> legalLinks(std::shared_ptr<platform::UrlLauncher> launcher) {
    if (!launcher) co_return false;
    try {
        auto open = launcher->openUrl(legalPageAddress());
        co_return co_await std::move(open);
    } catch (const std::exception&) {
        co_return false;
    }
}

}  // namespace tavik::safety_ui
