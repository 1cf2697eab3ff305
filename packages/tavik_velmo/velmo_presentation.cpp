/*
 * Builds Velmo's own widgets for the messenger's presentation calls and keeps no pointer to any of
 * them, so a later change to the app bar needs the caller to hand the bar back.
 */
#include "tavik_velmo/velmo_presentation.h"

#include <memory>

#include "tavik_messenger/desktop/product_hosts.h"
#include "tavik_velmo/velmo_app_bar.h"
#include "tavik_velmo/velmo_directory.h"
#include "tavik_velmo/velmo_navigation.h"
#include "tavik_velmo/velmo_theme.h"

namespace tavik::velmo {

VelmoPresentation::VelmoPresentation(QString title, std::optional<PresetBot> presetBot)
    : title_(std::move(title)), presetBot_(std::move(presetBot)) {}

std::shared_ptr<const VelmoPresentation> VelmoPresentation::standard() {
    return std::make_shared<const VelmoPresentation>(QStringLiteral("Tavik Velmo"), standardPresetBot());
}

PresetBot VelmoPresentation::standardPresetBot() {
    return PresetBot{"ParleyBOT", "https://" + product_hosts::presetBotWebhookHost() + "/webhook"};
}

ui::Theme VelmoPresentation::theme() const {
    return velmoTheme();
}

QWidget* VelmoPresentation::appBar(QWidget* context, const AppBarRequest& request) const {
    return new VelmoAppBar(request, context);
}

// False tells that the bar was not updated: it is null or of another class, where qobject_cast
// gives null, or its own update() declined the request.
bool VelmoPresentation::updateAppBar(QWidget* bar, const AppBarRequest& request) const {
    auto* velmoBar = qobject_cast<VelmoAppBar*>(bar);
    return velmoBar != nullptr && velmoBar->update(request);
}

// The frame is made without a parent, so it belongs to the caller until placed; its layout makes
// the page its child.
PageFrame* VelmoPresentation::navigation(QWidget* page, bool isRoot, std::function<void()> onBack) const {
    return new VelmoNavigation(page, isRoot, std::move(onBack));
}

DirectoryList* VelmoPresentation::directory(const DirectoryActions& actions, QWidget* parent) const {
    return new VelmoDirectory(actions, parent);
}

}  // namespace tavik::velmo
