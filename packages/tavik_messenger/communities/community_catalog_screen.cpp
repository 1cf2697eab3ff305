/*
 * Shows a page of communities whose rows come from a model and whose data comes from the
 * directory's transport. Work that waits runs in static coroutines holding a guarded page pointer:
 * load appends one batch and moves the cursor, open joins and stores a community and then closes
 * the page, and create runs the editor and hands its record to open. They share the loading and
 * opening flags and the error key, and refresh turns these into what is visible and enabled, so a
 * change to them shows only once refresh runs. Closing passes a key, or nothing, through the
 * navigator to the caller waiting in showCommunityCatalog.
 */
#include "tavik_messenger/communities/community_catalog_screen.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <utility>

#include "message_pipeline/core/errors.h"
#include "tavik_messenger/actions/community_action.h"
#include "tavik_messenger/communities/community_answers.h"
#include "tavik_messenger/communities/community_catalog_delegate.h"
#include "tavik_messenger/communities/community_catalog_model.h"
#include "tavik_messenger/communities/community_edit_dialog.h"
#include "tavik_messenger/communities/community_record.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/busy_bar.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/confirm_dialog.h"
#include "tavik_messenger/ui/empty_state.h"
#include "tavik_messenger/ui/icons.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/navigator.h"
#include "tavik_messenger/ui/outlined_line_edit.h"
#include "tavik_messenger/ui/page_bar.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/search_pill.h"
#include "tavik_messenger/ui/text_field.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik {
namespace {

namespace bj = boost::json;

// The list as tall as its rows, so the empty text and the load-more button sit right under the last one; the
// page's layout shrinks it to the room there is, and then it scrolls.
class CatalogListView : public QListView {
public:
    using QListView::QListView;
    // The wanted height is rows times row height plus the frame at top and bottom: if a row were
    // 64 pixels high, 10 rows in a 1 pixel frame would ask for 642. The rows counted are the
    // model's filtered ones, so the list shrinks with a search.
    QSize sizeHint() const override {
        const int rows = model() != nullptr ? model()->rowCount() : 0;
        // The product is taken in 64 bits and capped before the cast to int, so a very long list
        // can't overflow into a negative height.
        const qint64 height = static_cast<qint64>(rows) * CommunityCatalogDelegate::rowHeight() + 2 * frameWidth();
        return {QListView::sizeHint().width(), static_cast<int>(std::min<qint64>(height, QWIDGETSIZE_MAX / 2))};
    }
    // Zero lets the layout shrink the list as far as it must. A layout also raises a size hint to
    // the minimum hint, so the scroll area's usual minimum would leave a gap above the empty text
    // when there are no rows.
    QSize minimumSizeHint() const override { return {0, 0}; }
};

}  // namespace

// The model, list, empty text and load-more button start as null because they need the body
// widget, which is built further down. The first load comes last: it runs at once up to its first
// wait and calls refresh, which touches nearly all of these widgets.
CommunityCatalogScreen::CommunityCatalogScreen(std::shared_ptr<DirectoryController> directory,
                                               QWidget* parent)
    : QWidget(parent),
      directory_(std::move(directory)),
      create_(ui::makeButton(ui::ButtonVariant::Filled, QString(), this)),
      search_(new ui::SearchPill(this)),
      error_(ui::plainLabel(QString(), ui::TextStyle::BodyMedium, this, "error")),
      progress_(ui::makeBusyBar(this)),
      model_(nullptr),
      list_(nullptr),
      empty_(nullptr),
      more_(nullptr) {
    setObjectName(QStringLiteral("communityCatalog"));
    auto* layout = ui::makePageLayout(this);
    const ui::PageBar bar = ui::makePageBar(this);
    back_ = bar.back;
    title_ = bar.title;
    back_->setObjectName(QStringLiteral("catalogBack"));
    title_->setObjectName(QStringLiteral("catalogTitle"));
    layout->addWidget(bar.bar);
    progress_->setObjectName(QStringLiteral("catalogProgress"));
    layout->addWidget(progress_);

    // Everything under the bar stands in the reading column of a wide window.
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("catalogColumn"));
    auto* pageColumn = new QVBoxLayout(page);
    pageColumn->setContentsMargins(0, 0, 0, 0);
    pageColumn->setSpacing(0);
    layout->addLayout(ui::readingRow(page), 1);

    auto* head = new QVBoxLayout;
    head->setContentsMargins(ui::spacing::kL, ui::spacing::kM, ui::spacing::kL, ui::spacing::kS);
    head->setSpacing(ui::spacing::kM);
    create_->setObjectName(QStringLiteral("catalogCreate"));
    create_->setIcon(ui::icon("add", ui::currentTheme().colors.onPrimary));
    create_->setAutoDefault(false);
    search_->setObjectName(QStringLiteral("catalogSearch"));
    error_->setObjectName(QStringLiteral("catalogError"));
    head->addWidget(create_, 0, Qt::AlignLeft);
    head->addWidget(search_);
    head->addWidget(error_);
    pageColumn->addLayout(head);

    // The rows scroll in a list view of their own; under it, the empty text and the load-more button.
    auto* body = new QWidget(page);
    ui::setSurface(body, "page");
    auto* list = new QVBoxLayout(body);
    list->setContentsMargins(0, 0, 0, ui::spacing::kXl);
    list->setSpacing(0);
    list_ = new CatalogListView(body);
    list_->setObjectName(QStringLiteral("catalogList"));
    // A list view is vertically expanding by default and would claim the spare height; with
    // Preferred it stays at its size hint while the stretches below take the rest.
    list_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Neither the list nor its viewport fills its background, so the body's page surface shows
    // between and below the rows.
    list_->viewport()->setAutoFillBackground(false);
    list_->setAutoFillBackground(false);
    model_ = new CommunityCatalogModel(list_);
    list_->setModel(model_);
    new CommunityCatalogDelegate(list_);
    list->addWidget(list_);
    empty_ = new ui::EmptyState("groups", body);
    empty_->setObjectName(QStringLiteral("catalogEmpty"));
    // While visible, the empty text shares the spare height 3 to 1 with the stretch at the end.
    // Once hidden it takes no part, and that stretch keeps the button right under the rows.
    list->addWidget(empty_, 3);
    more_ = ui::makeButton(ui::ButtonVariant::Text, QString(), body);
    more_->setObjectName(QStringLiteral("catalogMore"));
    more_->setAutoDefault(false);
    list->addSpacing(ui::spacing::kS);
    list->addWidget(more_, 0, Qt::AlignHCenter);
    list->addStretch(1);
    pageColumn->addWidget(body, 1);

    // The rows' number changes the list's wanted height.
    connect(model_, &QAbstractItemModel::rowsInserted, list_, [this] { list_->updateGeometry(); });
    connect(model_, &QAbstractItemModel::modelReset, list_, [this] { list_->updateGeometry(); });
    connect(list_, &QListView::clicked, this, &CommunityCatalogScreen::activate);
    list_->installEventFilter(this);
    connect(back_, &QToolButton::clicked, this, [this] { close(std::nullopt); });
    // The returned task is dropped here: a QCoro task starts at once and runs on without its
    // handle. The guarded pointer tells the coroutine whether the page still exists when it
    // resumes.
    connect(create_, &QPushButton::clicked, this, [this] { create(QPointer<CommunityCatalogScreen>(this)); });
    connect(more_, &QPushButton::clicked, this, [this] { load(QPointer<CommunityCatalogScreen>(this)); });
    connect(search_->lineEdit(), &QLineEdit::textChanged, this, [this](const QString& text) {
        model_->setQuery(text);
        refresh();
    });
    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, [this] { retranslate(); });
    retranslate();
    load(QPointer<CommunityCatalogScreen>(this));
}

const std::vector<ChatRecord>& CommunityCatalogScreen::items() const { return model_->items(); }

// Enter on the current row acts like a click. Returning true keeps the key from the list view's
// own handling; without a current row the key passes on as usual.
bool CommunityCatalogScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && list_->currentIndex().isValid()) {
            activate(list_->currentIndex());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// An invalid index becomes row -1, for which the model gives no record. The opening check is
// needed here because the list itself stays enabled during a join.
void CommunityCatalogScreen::activate(const QModelIndex& index) {
    const ChatRecord* record = model_->recordAt(index.isValid() ? index.row() : -1);
    if (record != nullptr && !opening_) open(QPointer<CommunityCatalogScreen>(this), *record);
}

// Ends with refresh because the error is kept as a key, not as text, and has to be looked up again
// in the new language.
void CommunityCatalogScreen::retranslate() {
    title_->setText(l10n::tr("s187"));
    back_->setToolTip(l10n::tr("s082"));
    back_->setAccessibleName(l10n::tr("s082"));
    create_->setText(l10n::tr("s334"));
    search_->setHint(l10n::tr("s335"));
    empty_->setText(l10n::tr("s337"));
    more_->setText(l10n::tr("s338"));
    list_->setAccessibleName(l10n::tr("s187"));
    // The rows' texts are formatted when painted.
    list_->viewport()->update();
    refresh();
}

// Derives the page's changing state from the flags, the error key and the model, so it can be
// called at any time and repeatedly. The empty text depends on the loaded records, not on the rows
// shown: a search that matches nothing leaves a blank list without it.
void CommunityCatalogScreen::refresh() {
    ui::setErrorKey(error_, errorKey_);
    progress_->setVisible(loading_ || opening_);
    create_->setEnabled(!opening_);
    // The rows stay enabled widgets while a community is joined: disabling them moved the focus, and the
    // scroll with it, to the end of the page. Only their look and their choice are off.
    model_->setEnabled(!opening_);
    // After a failed load the error says what happened; "no communities" would contradict it.
    empty_->setVisible(model_->items().empty() && !loading_ && !errorKey_);
    more_->setVisible(hasMore_);
    more_->setEnabled(!loading_);
}

// Without a key the result stays empty, which the caller gets as none. With one it holds a plain
// std::string, the type showCommunityCatalog asks for.
void CommunityCatalogScreen::close(std::optional<std::string> key) {
    ui::Navigator* navigator = ui::Navigator::of(this);
    if (navigator == nullptr) return;
    ui::PageResult value;
    if (key) value = *key;
    navigator->remove(this, std::move(value));
}

// Fetches the batch after the stored cursor; the loading flag lets only one such request run. The
// cursor and the has-more flag change only after a batch was read, so after a failure the
// load-more button asks for the same batch again.
QCoro::Task<void> CommunityCatalogScreen::load(QPointer<CommunityCatalogScreen> page) {
    if (!page || page->loading_) co_return;
    page->loading_ = true;
    page->refresh();
    // An own share of the directory keeps it alive during the request even if the page is deleted
    // meanwhile.
    const std::shared_ptr<DirectoryController> directory = page->directory_;
    // The cursor is the server's text; encoded, it stays one query value whatever it holds.
    const QByteArray cursor = QUrl::toPercentEncoding(QString::fromStdString(page->nextCursor_));
    // For example, the cursor "a&b=1" is sent as "a%26b%3D1", so it can't start a second
    // parameter. The first load sends an empty value.
    const std::string path = "/api/v1/communities?after=" + cursor.toStdString();
    std::optional<community_answers::CatalogPage> loaded;
    try {
        auto fetching = directory->transport().request("GET", path, std::nullopt);
        bj::object answer = co_await std::move(fetching);
        loaded = community_answers::readPage(answer);
    } catch (const std::exception&) {
        loaded.reset();
    }
    // The page may have been deleted during the wait, so it is checked before its members are
    // touched again.
    if (!page) co_return;
    if (loaded) {
        page->model_->append(std::move(loaded->communities));
        page->nextCursor_ = std::move(loaded->nextCursor);
        page->hasMore_ = loaded->hasMore;
        page->errorKey_.reset();
    } else {
        page->errorKey_ = "s333";
    }
    page->loading_ = false;
    page->refresh();
}

QCoro::Task<bool> CommunityCatalogScreen::askJoin(QPointer<CommunityCatalogScreen> page, bool channel,
                                                  std::string title) {
    if (!page) co_return false;
    auto asking = ui::confirm(page, {.title = l10n::tr("action_community"),
                                     .text = l10n::tr("action_community_confirm", {title}),
                                     .confirmText = l10n::tr(channel ? "s107" : "s108"),
                                     .cancelText = l10n::tr("s066")});
    const bool yes = co_await std::move(asking);
    // A yes counts only while the page still exists; if it went away during the question, the
    // answer is no.
    co_return yes&& page;
}

// The record is taken by value: load-more stays usable during a join, and an append may move the
// model's records while this coroutine waits. Joining, storing and fetching use only locals, so
// they finish even if the page closes; the page is checked again before its state changes.
QCoro::Task<void> CommunityCatalogScreen::open(QPointer<CommunityCatalogScreen> page, ChatRecord record) {
    if (!page || page->opening_) co_return;
    page->opening_ = true;
    page->refresh();
    const std::shared_ptr<DirectoryController> directory = page->directory_;
    const std::string id = community_record::id(record);
    const bool channel = community_record::isChannel(record);
    std::optional<ChatRecord> joined;
    bool failed = false;
    try {
        // The lambda is not a coroutine itself. It passes copies of its captures to askJoin, whose
        // own frame keeps them, so the question doesn't depend on how long the lambda lives.
        community_action::JoinConfirm confirm = [page, channel](std::string title) {
            return askJoin(page, channel, std::move(title));
        };
        auto joining = community_action::joinPublicCommunity(directory->transport(), id, std::move(confirm));
        joined = co_await std::move(joining);
        if (joined) {
            // A failure to store counts as a failure of the whole step, though joined is already
            // set. That is why the chat fetch below tests both values.
            auto storing = directory->rememberCommunity(*joined);
            co_await std::move(storing);
        }
    } catch (const std::exception&) {
        failed = true;
    }
    if (joined && !failed) {
        // The chat list shows the community at once; when this fetch fails the chat screen's next refresh
        // brings it, the record is stored already.
        try {
            auto fetching = directory->fetchChats();
            co_await std::move(fetching);
        } catch (const std::exception&) {
        }
    }
    if (!page) co_return;
    // There are three ends: a failure shows an error and keeps the page, a join closes it with the
    // key, and neither just makes the rows usable again.
    page->opening_ = false;
    if (failed) {
        page->errorKey_ = "s106";
    } else if (joined) {
        page->close("@" + id);
        co_return;
    }
    page->refresh();
}

QCoro::Task<void> CommunityCatalogScreen::create(QPointer<CommunityCatalogScreen> page) {
    // The opening flag is only tested here. Setting it would make the later call to open return at
    // once, since open tests and sets it itself.
    if (!page || page->opening_) co_return;
    auto editing = showCommunityEditor(page, page->directory_, std::nullopt);
    std::optional<ChatRecord> created = co_await std::move(editing);
    if (!page || !created) co_return;
    // The new community takes the same path as a chosen row, so it is stored, the chat list is
    // fetched and the page closes with its key.
    auto opening = open(page, std::move(*created));
    co_await std::move(opening);
}

// The navigator is looked up before the page is made, because the page's constructor already sends
// the first request.
QCoro::Task<std::optional<std::string>> showCommunityCatalog(QWidget* context,
                                                             std::shared_ptr<DirectoryController> directory) {
    ui::Navigator* navigator = ui::Navigator::of(context);
    if (navigator == nullptr) co_return std::nullopt;
    auto showing = navigator->push(new CommunityCatalogScreen(std::move(directory)));
    const ui::PageResult result = co_await std::move(showing);
    co_return ui::resultAs<std::string>(result);
}

}  // namespace tavik
