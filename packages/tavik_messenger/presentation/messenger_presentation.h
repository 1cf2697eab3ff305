#pragma once

// How an edition brands the messenger: product title, preset bot, theme, the main screen's app bar, the
// navigation frame around its page and its chat list. The messenger sees the edition only through this
// interface, found with PresentationScope::of; every user has a plain fallback for when none is in scope.
//
// Implementations are immutable and live for the whole process; the operations build new widgets on every
// call and keep nothing.

#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include "tavik_messenger/directory/directory_actions.h"
#include "tavik_messenger/presentation/app_bar_actions.h"
#include "tavik_messenger/presentation/preset_bot.h"
#include "tavik_messenger/ui/theme.h"

class QWidget;

namespace tavik {

class DirectoryList;
class PageFrame;

struct AppBarRequest {
    std::vector<AppBarAction> actions;
    bool isRoot = true;
    std::function<void()> onBack;
    QString title;
    QString subtitle;
};

class MessengerPresentation {
public:
    MessengerPresentation() = default;
    MessengerPresentation(const MessengerPresentation&) = delete;
    MessengerPresentation& operator=(const MessengerPresentation&) = delete;
    virtual ~MessengerPresentation();

    virtual QString title() const = 0;
    virtual std::optional<PresetBot> presetBot() const = 0;
    virtual ui::Theme theme() const = 0;
    // The main screen's app bar; `context` is where it will sit (its parent) and where its sheets open.
    virtual QWidget* appBar(QWidget* context, const AppBarRequest& request) const = 0;
    // Brings a bar this presentation made up to `request` in place; false when it has to be made anew. The
    // bar's texts and actions change with every refresh, and remaking it each time is wasted work.
    virtual bool updateAppBar(QWidget* bar, const AppBarRequest& request) const { return false; }
    // Wraps the main screen's page with back navigation; the frame takes the page over.
    virtual PageFrame* navigation(QWidget* page, bool isRoot, std::function<void()> onBack) const = 0;
    // The edition's chat list for these actions, made under `parent`, or null for the messenger's plain
    // list. The chat screen keeps it and calls its update() on every refresh.
    virtual DirectoryList* directory(const DirectoryActions& actions, QWidget* parent) const = 0;
};

}  // namespace tavik
