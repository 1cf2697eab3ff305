#pragma once

// The Velmo edition: title "Tavik Velmo", the preset bot ParleyBOT on the build's webhook host, the Velmo
// theme, app bar, actions sheet and navigation frame. Immutable; one lives for the whole process.
// Its chat list is VelmoDirectory.

#include "tavik_messenger/presentation/messenger_presentation.h"

namespace tavik::velmo {

class VelmoPresentation : public MessengerPresentation {
public:
    VelmoPresentation(QString title, std::optional<PresetBot> presetBot);

    // The edition as the program builds it.
    static std::shared_ptr<const VelmoPresentation> standard();
    // https://<TAVIK_PRESET_BOT_HOST>/webhook
    static PresetBot standardPresetBot();

    QString title() const override { return title_; }
    std::optional<PresetBot> presetBot() const override { return presetBot_; }
    ui::Theme theme() const override;
    QWidget* appBar(QWidget* context, const AppBarRequest& request) const override;
    bool updateAppBar(QWidget* bar, const AppBarRequest& request) const override;
    PageFrame* navigation(QWidget* page, bool isRoot, std::function<void()> onBack) const override;
    DirectoryList* directory(const DirectoryActions& actions, QWidget* parent) const override;

private:
    const QString title_;
    const std::optional<PresetBot> presetBot_;
};

}  // namespace tavik::velmo
