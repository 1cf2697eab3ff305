/*
 * Builds the safety page, loads the blocked users into it and runs the unblock and deletion
 * requests. Each public request method hands a guarded pointer to a static coroutine, which tests
 * it again after a wait before touching the page. Results go into blocks_, errorKey_ and busy_;
 * showBlocks then rebuilds the rows, and refresh brings the error line, the empty text and the
 * buttons in line with those fields. The page closes through the navigator, whose result
 * showSafetySettings awaits.
 */
#include "tavik_messenger/safety/safety_settings.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>
#include <utility>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/safety/delete_account_dialog.h"
#include "tavik_messenger/safety/legal_links.h"
#include "tavik_messenger/safety/legal_page.h"
#include "tavik_messenger/safety/safety_blocks.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/divider.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/navigator.h"
#include "tavik_messenger/ui/page_bar.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/settings_entry.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik::safety_ui {
namespace {

namespace bj = boost::json;

QFrame* divider(QWidget* parent) {
    QFrame* line = ui::makeDivider(parent);
    line->setObjectName(QStringLiteral("divider"));
    return line;
}

// The legal page's address as the entry shows it: host and path, no scheme.
QString legalSubtitle() {
    const QUrl url(QString::fromStdString(legalPageAddress()));
    return url.host() + url.path();
}

}  // namespace

SafetySettings::SafetySettings(std::shared_ptr<MessageTransport> transport, QWidget* parent)
    : QWidget(parent), transport_(std::move(transport)) {
    setObjectName(QStringLiteral("safetySettings"));
    auto* layout = ui::makePageLayout(this);

    const ui::PageBar bar = ui::makePageBar(this);
    back_ = bar.back;
    title_ = bar.title;
    back_->setObjectName(QStringLiteral("safetyBack"));
    title_->setObjectName(QStringLiteral("safetyTitle"));
    layout->addWidget(bar.bar);

    const ui::ScrollColumn scrolled = ui::addScrollColumn(this, layout);
    auto* column = scrolled.column;
    auto* list = scrolled.content;
    list->setContentsMargins(0, ui::spacing::kL, 0, ui::spacing::kXl);
    list->setSpacing(ui::spacing::kS);
    // The labels get side margins of their own because the column has none, which lets the entries
    // and dividers span its full width.
    const auto inset = [](QWidget* widget) {
        widget->setContentsMargins(ui::spacing::kL, 0, ui::spacing::kL, 0);
        return widget;
    };

    legal_ = new ui::SettingsEntry("policy", column);
    legal_->setObjectName(QStringLiteral("safetyLegal"));
    support_ = ui::plainLabel(QString(), ui::TextStyle::BodyMedium, column);
    support_->setObjectName(QStringLiteral("safetySupport"));
    support_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    heading_ = ui::plainLabel(QString(), ui::TextStyle::TitleMedium, column);
    error_ = ui::plainLabel(QString(), ui::TextStyle::BodyMedium, column, "error");
    error_->setObjectName(QStringLiteral("safetyError"));
    noBlocks_ = ui::plainLabel(QString(), ui::TextStyle::BodyMedium, column, "muted");
    noBlocks_->setObjectName(QStringLiteral("safetyNoBlocks"));
    // The rows are added to this nested layout later, which keeps them between the two dividers
    // however often they are rebuilt.
    rows_ = new QVBoxLayout;
    rows_->setSpacing(0);
    delete_ = new ui::SettingsEntry("person_remove", column);
    delete_->setObjectName(QStringLiteral("safetyDelete"));

    list->addWidget(legal_);
    list->addWidget(inset(support_));
    list->addWidget(divider(column));
    list->addWidget(inset(heading_));
    list->addWidget(inset(error_));
    list->addWidget(inset(noBlocks_));
    list->addLayout(rows_);
    list->addWidget(divider(column));
    list->addWidget(delete_);
    list->addStretch(1);

    connect(back_, &QToolButton::clicked, this, [this] { close(std::nullopt); });
    connect(legal_, &QAbstractButton::clicked, this, [this] { legalLinks(this); });
    connect(delete_, &QAbstractButton::clicked, this, [this] { deleteAccount(); });
    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, [this] { retranslate(); });
    // The labels were made empty, so this gives them their first texts. It needs the widgets above
    // to exist, because it ends in refresh.
    retranslate();
    load();
}

// The work is done in a static coroutine with a QPointer, because a member coroutine would go on
// using this after the page was deleted during a request.
QCoro::Task<void> SafetySettings::load() {
    return runLoad(QPointer<SafetySettings>(this));
}

QCoro::Task<void> SafetySettings::unblock(std::string userId) {
    return runUnblock(QPointer<SafetySettings>(this), std::move(userId));
}

QCoro::Task<void> SafetySettings::deleteAccount() {
    return runDelete(QPointer<SafetySettings>(this));
}

QCoro::Task<void> SafetySettings::runLoad(QPointer<SafetySettings> page) {
    if (!page) co_return;
    // Each load takes the next number. Two overlapping loads get 1 and 2: if answer 2 arrives
    // first it is shown, and answer 1 then finds loads_ at 2 and is dropped.
    const std::uint64_t serial = ++page->loads_;
    // Held locally, so the transport stays alive during the request even if the page is deleted.
    const std::shared_ptr<MessageTransport> transport = page->transport_;
    std::optional<std::vector<bj::object>> loaded;
    try {
        auto fetching = transport->request("GET", "/api/v1/safety/blocks", std::nullopt);
        const bj::object answer = co_await std::move(fetching);
        loaded = readBlocks(answer);
    } catch (const std::exception&) {
        loaded.reset();
    }
    // Only the last load started speaks: an older answer could show a list from before an unblock.
    if (!page || serial != page->loads_) co_return;
    if (loaded) {
        page->blocks_ = std::move(*loaded);
        page->errorKey_.reset();
    } else {
        // blocks_ keeps the last good list, so a failed reload leaves the old rows in place next
        // to the error line.
        page->errorKey_ = "safety_failed";
    }
    page->showBlocks();
    page->refresh();
}

QCoro::Task<void> SafetySettings::runUnblock(QPointer<SafetySettings> page, std::string userId) {
    if (!page || page->busy_) co_return;
    page->busy_ = true;
    page->refresh();
    const std::shared_ptr<MessageTransport> transport = page->transport_;
    bool failed = false;
    try {
        auto sending =
            transport->request("POST", "/api/v1/safety/unblock", bj::value(bj::object{{"user_id", userId}}));
        co_await std::move(sending);
    } catch (const std::exception&) {
        failed = true;
    }
    // The list is read again rather than edited here, so a row goes only when the server's new
    // answer no longer holds it. busy_ stays set until that load ends.
    if (!failed) {
        auto loading = runLoad(page);
        co_await std::move(loading);
    }
    if (!page) co_return;
    if (failed) page->errorKey_ = "safety_failed";
    page->busy_ = false;
    page->refresh();
}

QCoro::Task<void> SafetySettings::runDelete(QPointer<SafetySettings> page) {
    if (!page || page->busy_) co_return;
    auto asking = confirmAccountDeletion(page, page->transport_, page->deletionListener_);
    const bool deleted = co_await std::move(asking);
    // Only an accepted deletion closes the page; after a cancelled one it stays open as it was.
    if (deleted && page) page->close(true);
}

void SafetySettings::retranslate() {
    title_->setText(l10n::tr("safety_title"));
    back_->setToolTip(l10n::tr("s082"));
    back_->setAccessibleName(l10n::tr("s082"));
    legal_->setTitle(l10n::tr("safety_legal"));
    legal_->setSubtitle(legalSubtitle());
    support_->setText(l10n::tr("safety_support"));
    heading_->setText(l10n::tr("safety_blocks"));
    noBlocks_->setText(l10n::tr("safety_no_blocks"));
    delete_->setTitle(l10n::tr("safety_delete"));
    delete_->setSubtitle(l10n::tr("safety_delete_summary"));
    for (QWidget* row : rowWidgets_) {
        if (auto* button = row->findChild<QPushButton*>(QStringLiteral("unblock")))
            button->setText(l10n::tr("safety_unblock"));
    }
    refresh();
}

// Rebuilds the rows from blocks_ as a whole. New buttons start enabled, so refresh has to follow
// to apply busy_.
void SafetySettings::showBlocks() {
    // deleteLater keeps a row alive until the event loop runs again, so a button whose click is
    // still being handled is not destroyed under it.
    for (QWidget* row : rowWidgets_) row->deleteLater();
    rowWidgets_.clear();
    if (!blocks_) return;
    for (std::size_t index = 0; index < blocks_->size(); ++index) {
        const std::string target = json::stringOf((*blocks_)[index], "target_id");
        auto* row = new QWidget(rows_->parentWidget());
        row->setObjectName(QStringLiteral("safetyBlock.%1").arg(index));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(ui::spacing::kL, ui::spacing::kXs, ui::spacing::kS, ui::spacing::kXs);
        QLabel* user = ui::plainLabel(QString::fromStdString(target), ui::TextStyle::BodyLarge, row);
        user->setObjectName(QStringLiteral("user"));
        user->setWordWrap(false);
        QPushButton* button = ui::makeButton(ui::ButtonVariant::Text, l10n::tr("safety_unblock"), row);
        button->setObjectName(QStringLiteral("unblock"));
        button->setAutoDefault(false);
        // Tells assistive tools which user the button belongs to, since the buttons of all rows
        // carry the same text.
        button->setAccessibleDescription(QString::fromStdString(target));
        line->addWidget(user, 1);
        line->addWidget(button);
        // The id is captured by value: target lives for one iteration, and after a reload the
        // row's index may stand for another user.
        connect(button, &QPushButton::clicked, this, [this, target] { unblock(target); });
        rows_->addWidget(row);
        rowWidgets_.push_back(row);
    }
}

void SafetySettings::refresh() {
    ui::setErrorKey(error_, errorKey_);
    // Before the first successful load blocks_ is none and this stays hidden, so an unloaded list
    // is not shown as an empty one.
    noBlocks_->setVisible(blocks_ && blocks_->empty());
    for (QWidget* row : rowWidgets_) {
        if (auto* button = row->findChild<QPushButton*>(QStringLiteral("unblock")))
            button->setEnabled(!busy_);
    }
    delete_->setEnabled(!busy_);
}

// With none, value stays empty, which showSafetySettings turns into false; true comes from
// runDelete.
void SafetySettings::close(std::optional<bool> deleted) {
    ui::Navigator* navigator = ui::Navigator::of(this);
    if (navigator == nullptr) return;
    ui::PageResult value;
    if (deleted) value = *deleted;
    navigator->remove(this, std::move(value));
}

// Without a navigator for context no page is made and the answer is false. The listener is handed
// over before the push, so it is in place before the user can start a deletion.
QCoro::Task<bool> showSafetySettings(QWidget* context, std::shared_ptr<MessageTransport> transport,
                                     DeletionListener deletionListener) {
    ui::Navigator* navigator = ui::Navigator::of(context);
    if (navigator == nullptr) co_return false;
    auto* page = new SafetySettings(std::move(transport));
    page->setDeletionListener(std::move(deletionListener));
    auto showing = navigator->push(page);
    const ui::PageResult result = co_await std::move(showing);
    co_return ui::resultAs<bool>(result).value_or(false);
}

}  // namespace tavik::safety_ui
