#include "tavik_messenger/communities/community_catalog_screen.h"

#include <QAbstractButton>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <utility>

#include "message_pipeline/core/errors.h"
#include "tavik_messenger/actions/community_action.h"
#include "tavik_messenger/communities/community_edit_dialog.h"
#include "tavik_messenger/communities/community_record.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/busy_bar.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/clamped_label.h"
#include "tavik_messenger/ui/confirm_dialog.h"
#include "tavik_messenger/ui/icons.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/navigator.h"
#include "tavik_messenger/ui/outlined_line_edit.h"
#include "tavik_messenger/ui/page_bar.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/text_field.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik {
namespace {

namespace bj = boost::json;

constexpr int kRowMinHeight = 72;
constexpr int kSubtitleLines = 3;

// One community of the list: its kind's icon, the title and a subtitle of up to three lines; the whole row
// is clickable and tinted while hovered or focused.
class CatalogRow : public QAbstractButton {
public:
    explicit CatalogRow(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(ui::spacing::kL, ui::spacing::kS, ui::spacing::kL, ui::spacing::kS);
        row->setSpacing(ui::spacing::kL);
        icon_ = new QLabel(this);
        icon_->setFixedSize(24, 24);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        title_ = ui::plainLabel(QString(), ui::TextStyle::BodyLarge, this);
        title_->setObjectName(QStringLiteral("title"));
        subtitle_ = new ui::ClampedLabel(kSubtitleLines, ui::TextStyle::BodyMedium, this);
        subtitle_->setObjectName(QStringLiteral("subtitle"));
        subtitle_->setColorRole(QPalette::PlaceholderText);
        texts->addWidget(title_);
        texts->addWidget(subtitle_);
        row->addWidget(icon_, 0, Qt::AlignTop);
        row->addLayout(texts, 1);
        for (QWidget* part : std::initializer_list<QWidget*>{icon_, title_, subtitle_})
            part->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    void show(bool channel, const QString& title, const QString& subtitle) {
        icon_->setPixmap(ui::icon(channel ? "campaign" : "groups", ui::currentTheme().colors.onSurfaceVariant)
                             .pixmap(24, 24));
        ui::setPlainText(title_, title);
        subtitle_->setText(subtitle);
        setAccessibleName(title);
        setAccessibleDescription(subtitle);
    }

    QSize sizeHint() const override {
        const QSize content = layout()->sizeHint();
        return {content.width(), std::max(content.height(), kRowMinHeight)};
    }
    QSize minimumSizeHint() const override { return {0, kRowMinHeight}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        return std::max(layout()->totalHeightForWidth(width), kRowMinHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!isEnabled() || (!underMouse() && !hasFocus())) return;
        QPainter painter(this);
        QColor tint = QColor::fromRgba(ui::currentTheme().colors.onSurface);
        tint.setAlphaF(hasFocus() ? 0.12 : 0.08);
        painter.fillRect(rect(), tint);
    }

private:
    QLabel* icon_;
    QLabel* title_;
    ui::ClampedLabel* subtitle_;
};

// The records of one catalogue answer; FormatError when the answer lacks its keys or holds a record that
// is no object. Nothing of a malformed answer is taken: a retry asks for the same page again and must not
// add its communities twice.
struct CatalogPage {
    std::vector<ChatRecord> communities;
    std::string nextCursor;
    bool hasMore = false;
};

CatalogPage readPage(const bj::object& answer) {
    const auto* list = answer.if_contains("communities");
    const auto* cursor = answer.if_contains("next_cursor");
    if (list == nullptr || !list->is_array() || cursor == nullptr || !cursor->is_string())
        throw FormatError("Invalid community catalog");
    CatalogPage page;
    for (const bj::value& item : list->get_array()) {
        if (!item.is_object()) throw FormatError("Invalid community catalog");
        page.communities.push_back(item.get_object());
    }
    page.nextCursor = std::string(cursor->get_string());
    const auto* more = answer.if_contains("has_more");
    page.hasMore = more != nullptr && more->is_bool() && more->get_bool();
    return page;
}

}  // namespace

CommunityCatalogScreen::CommunityCatalogScreen(std::shared_ptr<DirectoryController> directory,
                                               QWidget* parent)
    : QWidget(parent),
      directory_(std::move(directory)),
      create_(ui::makeButton(ui::ButtonVariant::Filled, QString(), this)),
      search_(new ui::TextField(QString(), this)),
      error_(ui::plainLabel(QString(), ui::TextStyle::BodyMedium, this, "error")),
      progress_(ui::makeBusyBar(this)),
      rows_(nullptr),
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

    auto* head = new QVBoxLayout;
    head->setContentsMargins(ui::spacing::kL, ui::spacing::kM, ui::spacing::kL, ui::spacing::kS);
    head->setSpacing(ui::spacing::kM);
    create_->setObjectName(QStringLiteral("catalogCreate"));
    create_->setIcon(ui::icon("add", ui::currentTheme().colors.onPrimary));
    create_->setAutoDefault(false);
    search_->setObjectName(QStringLiteral("catalogSearch"));
    search_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    error_->setObjectName(QStringLiteral("catalogError"));
    progress_->setObjectName(QStringLiteral("catalogProgress"));
    head->addWidget(create_, 0, Qt::AlignLeft);
    head->addWidget(search_);
    head->addWidget(error_);
    layout->addLayout(head);
    layout->addWidget(progress_);

    const ui::ScrollColumn scrolled = ui::addScrollColumn(this, layout);
    scrolled.scroll->setObjectName(QStringLiteral("catalogList"));
    auto* column = scrolled.column;
    auto* list = scrolled.content;
    list->setContentsMargins(0, 0, 0, ui::spacing::kXl);
    list->setSpacing(0);
    rows_ = new QVBoxLayout;
    rows_->setSpacing(0);
    list->addLayout(rows_);
    empty_ = ui::plainLabel(QString(), ui::TextStyle::BodyMedium, column, "muted");
    empty_->setObjectName(QStringLiteral("catalogEmpty"));
    empty_->setContentsMargins(ui::spacing::kL, ui::spacing::kL, ui::spacing::kL, 0);
    list->addWidget(empty_);
    more_ = ui::makeButton(ui::ButtonVariant::Text, QString(), column);
    more_->setObjectName(QStringLiteral("catalogMore"));
    more_->setAutoDefault(false);
    list->addSpacing(ui::spacing::kS);
    list->addWidget(more_, 0, Qt::AlignHCenter);
    list->addStretch(1);

    connect(back_, &QToolButton::clicked, this, [this] { close(std::nullopt); });
    connect(create_, &QPushButton::clicked, this, [this] { create(QPointer<CommunityCatalogScreen>(this)); });
    connect(more_, &QPushButton::clicked, this, [this] { load(QPointer<CommunityCatalogScreen>(this)); });
    connect(search_->lineEdit(), &QLineEdit::textChanged, this, [this](const QString& text) {
        query_ = text;
        refresh();
    });
    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, [this] { retranslate(); });
    retranslate();
    load(QPointer<CommunityCatalogScreen>(this));
}

bool CommunityCatalogScreen::matches(const ChatRecord& record, const QString& query) {
    if (query.isEmpty()) return true;
    const QString text =
        community_record::title(record) + QLatin1Char(' ') + community_record::description(record);
    return text.toLower().contains(query.toLower());
}

void CommunityCatalogScreen::retranslate() {
    title_->setText(l10n::tr("s187"));
    back_->setToolTip(l10n::tr("s082"));
    back_->setAccessibleName(l10n::tr("s082"));
    create_->setText(l10n::tr("s334"));
    search_->setLabel(l10n::tr("s335"));
    search_->lineEdit()->setAccessibleName(l10n::tr("s335"));
    empty_->setText(l10n::tr("s337"));
    more_->setText(l10n::tr("s338"));
    for (std::size_t i = 0; i < items_.size(); ++i) fillRow(rowWidgets_[i], items_[i]);
    refresh();
}

void CommunityCatalogScreen::fillRow(QAbstractButton* row, const ChatRecord& record) {
    const QString subtitle =
        l10n::tr("s336", {community_record::kindText(record), community_record::memberCount(record),
                          community_record::description(record)});
    static_cast<CatalogRow*>(row)->show(community_record::isChannel(record), community_record::title(record),
                                        subtitle);
}

void CommunityCatalogScreen::append(const ChatRecord& record) {
    const std::size_t index = items_.size();
    items_.push_back(record);
    auto* row = new CatalogRow(rows_->parentWidget());
    row->setObjectName(QStringLiteral("catalogRow.%1").arg(index));
    fillRow(row, record);
    connect(row, &QAbstractButton::clicked, this, [this, index] {
        if (index < items_.size()) open(QPointer<CommunityCatalogScreen>(this), items_[index]);
    });
    rows_->addWidget(row);
    rowWidgets_.push_back(row);
}

void CommunityCatalogScreen::refresh() {
    ui::setErrorKey(error_, errorKey_);
    progress_->setVisible(loading_ || opening_);
    create_->setEnabled(!opening_);
    for (std::size_t i = 0; i < items_.size(); ++i) {
        rowWidgets_[i]->setVisible(matches(items_[i], query_));
        rowWidgets_[i]->setEnabled(!opening_);
    }
    empty_->setVisible(items_.empty() && !loading_);
    more_->setVisible(hasMore_);
    more_->setEnabled(!loading_);
}

void CommunityCatalogScreen::close(std::optional<std::string> key) {
    ui::Navigator* navigator = ui::Navigator::of(this);
    if (navigator == nullptr) return;
    ui::PageResult value;
    if (key) value = *key;
    navigator->remove(this, std::move(value));
}

QCoro::Task<void> CommunityCatalogScreen::load(QPointer<CommunityCatalogScreen> page) {
    if (!page || page->loading_) co_return;
    page->loading_ = true;
    page->refresh();
    const std::shared_ptr<DirectoryController> directory = page->directory_;
    // The cursor is the server's text; encoded, it stays one query value whatever it holds.
    const QByteArray cursor = QUrl::toPercentEncoding(QString::fromStdString(page->nextCursor_));
    const std::string path = "/api/v1/communities?after=" + cursor.toStdString();
    std::optional<CatalogPage> loaded;
    try {
        auto fetching = directory->transport().request("GET", path, std::nullopt);
        const bj::object answer = co_await std::move(fetching);
        loaded = readPage(answer);
    } catch (const std::exception&) {
        loaded.reset();
    }
    if (!page) co_return;
    if (loaded) {
        for (const ChatRecord& record : loaded->communities) page->append(record);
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
    co_return yes&& page;
}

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
        community_action::JoinConfirm confirm = [page, channel](std::string title) {
            return askJoin(page, channel, std::move(title));
        };
        auto joining = community_action::joinPublicCommunity(directory->transport(), id, std::move(confirm));
        joined = co_await std::move(joining);
        if (joined) {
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
    if (!page || page->opening_) co_return;
    auto editing = showCommunityEditor(page, page->directory_, std::nullopt);
    std::optional<ChatRecord> created = co_await std::move(editing);
    if (!page || !created) co_return;
    auto opening = open(page, std::move(*created));
    co_await std::move(opening);
}

QCoro::Task<std::optional<std::string>> showCommunityCatalog(QWidget* context,
                                                             std::shared_ptr<DirectoryController> directory) {
    ui::Navigator* navigator = ui::Navigator::of(context);
    if (navigator == nullptr) co_return std::nullopt;
    auto showing = navigator->push(new CommunityCatalogScreen(std::move(directory)));
    const ui::PageResult result = co_await std::move(showing);
    co_return ui::resultAs<std::string>(result);
}

}  // namespace tavik
