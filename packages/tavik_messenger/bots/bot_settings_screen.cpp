/*
 * Builds the settings page around the bot list: a bar with back and refresh, the general entries
 * unless only agents were asked for, and the bot section. A click on a general entry starts a
 * coroutine that waits for its dialog, and the server and safety ones may then close the page with
 * a string. showBotSettings() pushes the page onto the navigator, waits for it to close and hands
 * that string to its caller. The coroutines hold the page in a QPointer, since it can be destroyed
 * while they wait.
 */
#include "tavik_messenger/bots/bot_settings_screen.h"

#include <QAbstractButton>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <utility>

#include "tavik_messenger/actions/action_link.h"
#include "tavik_messenger/api/api_transport.h"
#include "tavik_messenger/bots/bot_list_section.h"
#include "tavik_messenger/keys/password_settings.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/language_setting.h"
#include "tavik_messenger/safety/safety_settings.h"
#include "tavik_messenger/signin/about_sheet.h"
#include "tavik_messenger/signin/server_settings_dialog.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/divider.h"
#include "tavik_messenger/ui/icons.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/navigator.h"
#include "tavik_messenger/ui/page_bar.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/settings_entry.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik {

BotSettingsScreen::BotSettingsScreen(BotSettingsRequest request, QWidget* parent)
    : QWidget(parent),
      request_(std::move(request)),
      refresh_(ui::makeIconButton("refresh", QString(), this)),
      sections_(nullptr) {
    setObjectName(QStringLiteral("botSettings"));
    auto* layout = ui::makePageLayout(this);

    const ui::PageBar bar = ui::makePageBar(this);
    back_ = bar.back;
    title_ = bar.title;
    back_->setObjectName(QStringLiteral("settingsBack"));
    title_->setObjectName(QStringLiteral("settingsTitle"));
    refresh_->setObjectName(QStringLiteral("settingsRefresh"));
    bar.bar->layout()->addWidget(refresh_);
    layout->addWidget(bar.bar);

    const ui::ScrollColumn scrolled = ui::addScrollColumn(this, layout);
    sections_ = scrolled.content;
    sections_->setContentsMargins(0, ui::spacing::kS, 0, ui::spacing::kXl);
    sections_->setSpacing(0);
    if (!request_.agentsOnly) sections_->addWidget(generalSection());
    // botSection() sets bots_, so it has to run before the connections below that use it.
    sections_->addWidget(botSection());
    // Takes up the spare height, which keeps the sections at the top of a tall page.
    sections_->addStretch(1);

    connect(back_, &QToolButton::clicked, this, [this] { close(std::nullopt); });
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle. The general entries rely on the same.
    connect(refresh_, &QToolButton::clicked, this,
            [this] { BotListSection::load(QPointer<BotListSection>(bots_)); });
    connect(bots_, &BotListSection::busyChanged, refresh_,
            [this](bool busy) { refresh_->setEnabled(!busy); });
    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, [this] { retranslate(); });
    // The widgets were made without texts, so this first call fills them in the same way as a
    // later language change.
    retranslate();
}

// The entry has no parent yet; it gets one from the layout it is added to, so each entry made here
// must be put into a layout.
ui::SettingsEntry* BotSettingsScreen::entry(const char* name, const char* icon) {
    auto* button = new ui::SettingsEntry(icon);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

QWidget* BotSettingsScreen::botSection() {
    BotListRequest bots;
    bots.transport = request_.transport;
    bots.directory = request_.directory;
    bots.scopeChat = request_.scopeChat;
    if (request_.actionLink) {
        // Only bot links open this page; anything else is treated as no link.
        std::optional<ActionLink> link = ActionLink::parse(*request_.actionLink);
        // A link that does not parse or is of another kind leaves actionLink empty, and the list
        // opens without an editor.
        if (link && link->kind() == "bot") bots.actionLink = std::move(link);
    }
    bots_ = new BotListSection(std::move(bots));
    // Once the page is on its navigator, so that the editor of a bot link opens over it.
    QTimer::singleShot(0, bots_, [section = bots_] { section->start(); });
    return bots_;
}

// Runs only when the page is not limited to agents. It sets the four entry pointers together,
// which retranslate() relies on.
QWidget* BotSettingsScreen::generalSection() {
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("settingsGeneral"));
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* language = new LanguageSetting(section);
    language->setObjectName(QStringLiteral("settingsLanguage"));
    auto* languageRow = new QHBoxLayout;
    languageRow->setContentsMargins(ui::spacing::kL, ui::spacing::kS, ui::spacing::kL, ui::spacing::kS);
    languageRow->addWidget(language);
    layout->addLayout(languageRow);

    safety_ = entry("settingsSafety", "shield");
    about_ = entry("settingsAbout", "info");
    password_ = entry("settingsPassword", "key");
    server_ = entry("settingsServer", "dns");
    server_->subtitleLabel()->setObjectName(QStringLiteral("settingsServer.subtitle"));
    layout->addWidget(safety_);
    layout->addWidget(about_);
    layout->addWidget(password_);
    layout->addSpacing(ui::spacing::kL);
    layout->addWidget(server_);
    QFrame* divider = ui::makeDivider(section);
    divider->setObjectName(QStringLiteral("settingsDivider"));
    layout->addSpacing(ui::spacing::kS);
    layout->addWidget(divider);

    // The server entry marks that it opens an editor.
    auto* edit = new QLabel(server_);
    edit->setPixmap(ui::icon("chevron_right", ui::currentTheme().colors.onSurfaceVariant).pixmap(20, 20));
    // Lets a click on the arrow through to the entry beneath it, which would otherwise have a spot
    // of its own inside.
    edit->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The cast is unchecked and holds only as long as SettingsEntry lays itself out with a
    // QHBoxLayout.
    static_cast<QHBoxLayout*>(server_->layout())->addWidget(edit, 0, Qt::AlignVCenter);

    connect(safety_, &QAbstractButton::clicked, this, [this] { safety(QPointer<BotSettingsScreen>(this)); });
    connect(about_, &QAbstractButton::clicked, this, [this] { about(QPointer<BotSettingsScreen>(this)); });
    connect(password_, &QAbstractButton::clicked, this,
            [this] { password(QPointer<BotSettingsScreen>(this)); });
    connect(server_, &QAbstractButton::clicked, this, [this] { server(QPointer<BotSettingsScreen>(this)); });
    return section;
}

void BotSettingsScreen::retranslate() {
    const QString title = l10n::tr(request_.agentsOnly ? "s239" : "s085");
    title_->setText(title);
    back_->setToolTip(l10n::tr("s082"));
    back_->setAccessibleName(l10n::tr("s082"));
    refresh_->setToolTip(l10n::tr("s237"));
    refresh_->setAccessibleName(l10n::tr("s237"));
    // Without the general section none of its entries exist; about_ stands for all four, as they
    // are made together.
    if (about_ == nullptr) return;
    safety_->setTitle(l10n::tr("safety_title"));
    about_->setTitle(l10n::tr("about_title"));
    password_->setTitle(l10n::tr("password_change"));
    server_->setTitle(l10n::tr("s238"));
    server_->setSubtitle(QString::fromStdString(request_.transport->origin()));
}

// Removes the page from its navigator, and does nothing when it is on none. The value must be
// stored as a std::string, because showBotSettings() reads it back as that type; without a result
// a default PageResult is passed.
void BotSettingsScreen::close(std::optional<std::string> result) {
    ui::Navigator* navigator = ui::Navigator::of(this);
    if (navigator == nullptr) return;
    ui::PageResult value;
    if (result) value = *result;
    navigator->remove(this, std::move(value));
}

// The outcome of the sheet is not used, so the page stays open afterwards.
QCoro::Task<void> BotSettingsScreen::about(QPointer<BotSettingsScreen> page) {
    if (!page) co_return;
    try {
        auto showing = about::showAppAbout(page, page->request_.transport);
        co_await std::move(showing);
    } catch (const std::exception&) {
        // The about sheet shows its own failures; nothing is left to do once it has gone.
    }
}

QCoro::Task<void> BotSettingsScreen::password(QPointer<BotSettingsScreen> page) {
    if (!page) co_return;
    try {
        auto showing = password_settings::showPasswordSettings(page, page->request_.transport);
        co_await std::move(showing);
    } catch (const std::exception&) {
        // The password dialog shows its own failures.
    }
}

QCoro::Task<void> BotSettingsScreen::safety(QPointer<BotSettingsScreen> page) {
    if (!page) co_return;
    auto showing =
        safety_ui::showSafetySettings(page, page->request_.transport, page->request_.deletionListener);
    const bool deleted = co_await std::move(showing);
    // The page may have gone while the settings were open, hence the second test. The marker
    // travels in the same string as a server address, so the caller has to compare with
    // kAccountDeletionPending to tell the two apart.
    if (deleted && page) page->close(std::string(kAccountDeletionPending));
}

QCoro::Task<void> BotSettingsScreen::server(QPointer<BotSettingsScreen> page) {
    if (!page) co_return;
    // Copied before the wait, so the comparison afterwards uses the address the editor was opened
    // with.
    const std::string current = page->request_.transport->origin();
    auto editing = server_settings::editServer(page, current);
    const std::optional<std::string> chosen = co_await std::move(editing);
    // No choice, or the address already in use, leaves the page open. A different one is only
    // handed to the caller through close(); the page's transport is not changed here.
    if (!page || !chosen || *chosen == current) co_return;
    page->close(*chosen);
}

QCoro::Task<std::optional<std::string>> showBotSettings(QWidget* context, BotSettingsRequest request) {
    ui::Navigator* navigator = ui::Navigator::of(context);
    // Without a navigator there is nowhere to show the page, so it is not even built.
    if (navigator == nullptr) co_return std::nullopt;
    auto showing = navigator->push(new BotSettingsScreen(std::move(request)));
    const ui::PageResult result = co_await std::move(showing);
    co_return ui::resultAs<std::string>(result);
}

}  // namespace tavik
