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
#include "tavik_messenger/l10n/language_setting.h"
#include "tavik_messenger/signin/about_sheet.h"
#include "tavik_messenger/signin/server_settings_dialog.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/icons.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/safety/safety_settings.h"
#include "tavik_messenger/ui/navigator.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik {
namespace {

constexpr int kEntryHeight = 56;

// One line of the page: an icon, a title and an optional subtitle, the whole row clickable, tinted while
// hovered or focused.
class SettingsEntry : public QAbstractButton {
public:
    SettingsEntry() {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        const QSize content = layout() != nullptr ? layout()->sizeHint() : QSize();
        return {content.width(), std::max(content.height(), kEntryHeight)};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!underMouse() && !hasFocus()) return;
        QPainter painter(this);
        QColor tint = QColor::fromRgba(ui::currentTheme().colors.onSurface);
        tint.setAlphaF(hasFocus() ? 0.12 : 0.08);
        painter.fillRect(rect(), tint);
    }
};

QLabel* entryLabel(QWidget* entry, const char* role) {
    return entry->findChild<QLabel*>(QString::fromLatin1(role), Qt::FindDirectChildrenOnly);
}

}  // namespace

BotSettingsScreen::BotSettingsScreen(BotSettingsRequest request, QWidget* parent)
    : QWidget(parent),
      request_(std::move(request)),
      back_(ui::makeIconButton("arrow_back", QString(), this)),
      title_(ui::plainLabel(QString(), ui::TextStyle::TitleLarge, this)),
      refresh_(ui::makeIconButton("refresh", QString(), this)),
      sections_(nullptr) {
    setObjectName(QStringLiteral("botSettings"));
    ui::setSurface(this, "page");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new QWidget(this);
    ui::setSurface(bar, "bar");
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(ui::spacing::kXs, ui::spacing::kXs, ui::spacing::kL, ui::spacing::kXs);
    row->setSpacing(ui::spacing::kXs);
    back_->setObjectName(QStringLiteral("settingsBack"));
    title_->setObjectName(QStringLiteral("settingsTitle"));
    title_->setWordWrap(false);
    row->addWidget(back_);
    row->addWidget(title_, 1);
    refresh_->setObjectName(QStringLiteral("settingsRefresh"));
    row->addWidget(refresh_);
    layout->addWidget(bar);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* column = new QWidget;
    ui::setSurface(column, "page");
    sections_ = new QVBoxLayout(column);
    sections_->setContentsMargins(0, ui::spacing::kS, 0, ui::spacing::kXl);
    sections_->setSpacing(0);
    if (!request_.agentsOnly) sections_->addWidget(generalSection());
    sections_->addWidget(botSection());
    sections_->addStretch(1);
    scroll->setWidget(column);
    layout->addWidget(scroll, 1);

    connect(back_, &QToolButton::clicked, this, [this] { close(std::nullopt); });
    connect(refresh_, &QToolButton::clicked, this,
            [this] { BotListSection::load(QPointer<BotListSection>(bots_)); });
    connect(bots_, &BotListSection::busyChanged, refresh_,
            [this](bool busy) { refresh_->setEnabled(!busy); });
    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, [this] { retranslate(); });
    retranslate();
}

QAbstractButton* BotSettingsScreen::entry(const char* name, const char* icon) {
    auto* button = new SettingsEntry;
    button->setObjectName(QString::fromLatin1(name));
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(ui::spacing::kL, ui::spacing::kS, ui::spacing::kL, ui::spacing::kS);
    row->setSpacing(ui::spacing::kL);
    auto* glyph = new QLabel(button);
    glyph->setPixmap(ui::icon(icon, ui::currentTheme().colors.onSurfaceVariant).pixmap(24, 24));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    QLabel* title = ui::plainLabel(QString(), ui::TextStyle::BodyLarge, button);
    title->setObjectName(QStringLiteral("title"));
    title->setWordWrap(false);
    QLabel* subtitle = ui::plainLabel(QString(), ui::TextStyle::BodyMedium, button, "muted");
    subtitle->setObjectName(QStringLiteral("subtitle"));
    subtitle->setWordWrap(false);
    subtitle->hide();
    texts->addWidget(title);
    texts->addWidget(subtitle);
    row->addWidget(glyph, 0, Qt::AlignVCenter);
    row->addLayout(texts, 1);
    for (QLabel* label : {glyph, title, subtitle}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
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
        if (link && link->kind() == "bot") bots.actionLink = std::move(link);
    }
    bots_ = new BotListSection(std::move(bots));
    // Once the page is on its navigator, so that the editor of a bot link opens over it.
    QTimer::singleShot(0, bots_, [section = bots_] { section->start(); });
    return bots_;
}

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
    entryLabel(server_, "subtitle")->setObjectName(QStringLiteral("settingsServer.subtitle"));
    layout->addWidget(safety_);
    layout->addWidget(about_);
    layout->addWidget(password_);
    layout->addSpacing(ui::spacing::kL);
    layout->addWidget(server_);
    auto* divider = new QFrame(section);
    divider->setFrameShape(QFrame::NoFrame);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(ui::rgba(ui::currentTheme().colors.outlineVariant)));
    divider->setObjectName(QStringLiteral("settingsDivider"));
    layout->addSpacing(ui::spacing::kS);
    layout->addWidget(divider);

    // The server entry marks that it opens an editor.
    auto* edit = new QLabel(server_);
    edit->setPixmap(ui::icon("chevron_right", ui::currentTheme().colors.onSurfaceVariant).pixmap(20, 20));
    edit->setAttribute(Qt::WA_TransparentForMouseEvents);
    static_cast<QHBoxLayout*>(server_->layout())->addWidget(edit, 0, Qt::AlignVCenter);

    connect(safety_, &QAbstractButton::clicked, this, [this] { safety(QPointer<BotSettingsScreen>(this)); });
    connect(about_, &QAbstractButton::clicked, this, [this] { about(QPointer<BotSettingsScreen>(this)); });
    connect(password_, &QAbstractButton::clicked, this, [this] { password(QPointer<BotSettingsScreen>(this)); });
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
    if (about_ == nullptr) return;
    const auto name = [](QAbstractButton* entry, const QString& text) {
        ui::setPlainText(entryLabel(entry, "title"), text);
        entry->setAccessibleName(text);
    };
    name(safety_, l10n::tr("safety_title"));
    name(about_, l10n::tr("about_title"));
    name(password_, l10n::tr("password_change"));
    name(server_, l10n::tr("s238"));
    QLabel* origin = entryLabel(server_, "settingsServer.subtitle");
    ui::setPlainText(origin, QString::fromStdString(request_.transport->origin()));
    origin->show();
}

void BotSettingsScreen::close(std::optional<std::string> result) {
    ui::Navigator* navigator = ui::Navigator::of(this);
    if (navigator == nullptr) return;
    ui::PageResult value;
    if (result) value = *result;
    navigator->remove(this, std::move(value));
}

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
    auto showing = safety_ui::showSafetySettings(page, page->request_.transport);
    const bool deleted = co_await std::move(showing);
    if (deleted && page) page->close(std::string(kAccountDeletionPending));
}

QCoro::Task<void> BotSettingsScreen::server(QPointer<BotSettingsScreen> page) {
    if (!page) co_return;
    const std::string current = page->request_.transport->origin();
    auto editing = server_settings::editServer(page, current);
    const std::optional<std::string> chosen = co_await std::move(editing);
    if (!page || !chosen || *chosen == current) co_return;
    page->close(*chosen);
}

QCoro::Task<std::optional<std::string>> showBotSettings(QWidget* context, BotSettingsRequest request) {
    ui::Navigator* navigator = ui::Navigator::of(context);
    if (navigator == nullptr) co_return std::nullopt;
    auto showing = navigator->push(new BotSettingsScreen(std::move(request)));
    const ui::PageResult result = co_await std::move(showing);
    co_return ui::resultAs<std::string>(result);
}

}  // namespace tavik
