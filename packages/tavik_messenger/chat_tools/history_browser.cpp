/*
 * Shows a page that scans one conversation, or all the directory's chats when none is given, for
 * matching texts or media, and hands the clicked hit back to the caller of showHistoryBrowser().
 * start() sets up a new HistoryScanner and more() continues the current one; both go through
 * step(), which awaits one advance and then has showHits() add rows and refresh() set what is
 * visible. The scanner and its callbacks hold shared pointers and not the page, so work under way
 * can end after the page has gone.
 */
#include "tavik_messenger/chat_tools/history_browser.h"

#include <QAbstractButton>
#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <boost/json/parse.hpp>

#include <exception>
#include <utility>

#include "message_pipeline/client/ports.h"
#include "message_pipeline/client/stored_message.h"
#include "message_pipeline/core/errors.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/keys/dh_controller.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/busy_bar.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/clamped_label.h"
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

constexpr int kHitLines = 3;

// One hit: its text in up to three lines, the conversation and sender below, a chevron at the end; the
// whole row is clickable and tinted while hovered or focused.
class HitRow : public QAbstractButton {
public:
    explicit HitRow(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        // Makes Qt repaint the row when the pointer enters or leaves, which the tint in
        // paintEvent() depends on.
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(ui::spacing::kL, ui::spacing::kS, ui::spacing::kM, ui::spacing::kS);
        row->setSpacing(ui::spacing::kM);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(ui::spacing::kXs);
        text_ = new ui::ClampedLabel(kHitLines, ui::TextStyle::BodyLarge, this);
        text_->setObjectName(QStringLiteral("text"));
        source_ = new ui::ClampedLabel(1, ui::TextStyle::BodyMedium, this);
        source_->setObjectName(QStringLiteral("source"));
        source_->setColorRole(QPalette::PlaceholderText);
        texts->addWidget(text_);
        texts->addWidget(source_);
        auto* chevron = new QLabel(this);
        chevron->setPixmap(
            ui::icon("chevron_right", ui::currentTheme().colors.onSurfaceVariant).pixmap(24, 24));
        row->addLayout(texts, 1);
        row->addWidget(chevron, 0, Qt::AlignVCenter);
        // The labels and the chevron cover much of the row; letting mouse events through them
        // makes a click anywhere reach the button itself.
        for (QWidget* part : std::initializer_list<QWidget*>{text_, source_, chevron})
            part->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    // This overload hides QWidget::show() for callers that hold a HitRow. The texts are also set
    // as accessible name and description, because the button has no text of its own for a screen
    // reader.
    void show(const QString& text, const QString& source) {
        text_->setText(text);
        source_->setText(source);
        setAccessibleName(text);
        setAccessibleDescription(source);
    }

    QSize sizeHint() const override { return layout()->sizeHint(); }
    // The text wraps, so a narrower row may need more lines; both overrides pass the question on
    // to the layout, which knows the labels' heights.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return layout()->totalHeightForWidth(width); }

protected:
    void paintEvent(QPaintEvent*) override {
        // A row at rest paints nothing and shows the page's background.
        if (!isEnabled() || (!underMouse() && !hasFocus())) return;
        QPainter painter(this);
        QColor tint = QColor::fromRgba(ui::currentTheme().colors.onSurface);
        // Focus takes precedence: a row both focused and hovered gets 0.12, one only hovered 0.08.
        tint.setAlphaF(hasFocus() ? 0.12 : 0.08);
        painter.fillRect(rect(), tint);
    }

private:
    ui::ClampedLabel* text_;
    ui::ClampedLabel* source_;
};

// Reads one page of a conversation's history. The arguments are taken by value because the
// coroutine is suspended during the request, when references to the caller's objects could already
// be dangling. Without `before` the query is empty; with 500 it is "before=500".
QCoro::Task<HistoryPage> fetchPage(std::shared_ptr<DirectoryController> directory, ChatEntry conversation,
                                   std::optional<std::int64_t> before) {
    const std::string query = before ? "before=" + std::to_string(*before) : std::string();
    const std::string path =
        history_page::path(conversation.chatId, conversation.peer, query, HistoryScanner::kPageSize);
    auto fetching = directory->transport().request("GET", path, std::nullopt);
    const bj::object answer = co_await std::move(fetching);
    co_return history_page::read(answer);
}

}  // namespace

// Builds the widgets with empty texts, connects them, and only then lets retranslate() fill in the
// wording, so the texts are set in one place for the first display and for later language changes.
HistoryBrowser::HistoryBrowser(std::shared_ptr<DirectoryController> directory,
                               std::shared_ptr<DhController> dh, std::optional<ChatEntry> chat, bool media,
                               QWidget* parent)
    : QWidget(parent),
      directory_(std::move(directory)),
      dh_(std::move(dh)),
      chat_(std::move(chat)),
      media_(media),
      query_(new ui::TextField(QString(), this)),
      scanned_(ui::plainLabel(QString(), ui::TextStyle::BodyMedium, this, "muted")),
      progress_(ui::makeBusyBar(this)),
      errorLabel_(ui::plainLabel(QString(), ui::TextStyle::BodyMedium, this, "error")) {
    setObjectName(QStringLiteral("historyBrowser"));
    auto* layout = ui::makePageLayout(this);
    const ui::PageBar bar = ui::makePageBar(this);
    back_ = bar.back;
    title_ = bar.title;
    back_->setObjectName(QStringLiteral("historyBack"));
    title_->setObjectName(QStringLiteral("historyTitle"));
    layout->addWidget(bar.bar);

    // The field and its status line stand in the reading column, over the results.
    auto* headColumn = new QWidget(this);
    headColumn->setObjectName(QStringLiteral("historyHead"));
    auto* head = new QVBoxLayout(headColumn);
    head->setContentsMargins(ui::spacing::kL, ui::spacing::kM, ui::spacing::kL, ui::spacing::kS);
    head->setSpacing(ui::spacing::kS);
    query_->setObjectName(QStringLiteral("historyQuery"));
    query_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    search_ = query_->lineEdit()->addAction(ui::icon("search", ui::currentTheme().colors.onSurfaceVariant),
                                            QLineEdit::TrailingPosition);
    search_->setObjectName(QStringLiteral("historyStart"));
    head->addWidget(query_);
    scanned_->setObjectName(QStringLiteral("historyScanned"));
    errorLabel_->setObjectName(QStringLiteral("historyError"));
    head->addWidget(scanned_);
    head->addWidget(errorLabel_);
    layout->addLayout(ui::readingRow(headColumn));
    progress_->setObjectName(QStringLiteral("historyProgress"));
    layout->addWidget(progress_);

    const ui::ScrollColumn scrolled = ui::addScrollColumn(this, layout);
    scrolled.scroll->setObjectName(QStringLiteral("historyList"));
    auto* column = scrolled.column;
    auto* list = scrolled.content;
    list->setContentsMargins(0, 0, 0, ui::spacing::kXl);
    list->setSpacing(0);
    // Hits get a layout of their own above the notes and the button, so rows added later still
    // come before them.
    rows_ = new QVBoxLayout;
    rows_->setSpacing(0);
    list->addLayout(rows_);
    refine_ = ui::plainLabel(QString(), ui::TextStyle::BodyMedium, column, "muted");
    refine_->setObjectName(QStringLiteral("historyRefine"));
    refine_->setContentsMargins(ui::spacing::kL, ui::spacing::kL, ui::spacing::kL, 0);
    empty_ = ui::plainLabel(QString(), ui::TextStyle::BodyMedium, column, "muted");
    empty_->setObjectName(QStringLiteral("historyEmpty"));
    empty_->setContentsMargins(ui::spacing::kL, ui::spacing::kL, ui::spacing::kL, 0);
    more_ = ui::makeButton(ui::ButtonVariant::Text, QString(), column);
    more_->setObjectName(QStringLiteral("historyMore"));
    // Keeps Enter from pressing this button by default should the page stand in a dialog, where
    // Enter in the field is meant to start a search.
    more_->setAutoDefault(false);
    list->addWidget(refine_);
    list->addWidget(empty_);
    list->addSpacing(ui::spacing::kS);
    list->addWidget(more_, 0, Qt::AlignHCenter);
    list->addStretch(1);

    connect(back_, &QToolButton::clicked, this, [this] { close(std::nullopt); });
    connect(search_, &QAction::triggered, this, [this] { start(); });
    connect(query_, &ui::TextField::submitted, this, [this] { start(); });
    connect(more_, &QPushButton::clicked, this, [this] { more(); });
    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, [this] { retranslate(); });
    retranslate();
    // Media browsing needs no search words, so it begins at once, with the field still empty; a
    // text search waits for the user.
    if (media_) start();
}

HistoryBrowser::~HistoryBrowser() {
    // A step under way holds its own reference to the scanner, so the scanner can outlive the page
    // and has to be told to stop.
    if (scanner_) scanner_->cancel();
}

// Gives the text by which a message is searched and shown: the file name for a file, the readable
// text otherwise. It is static and takes `dh` by value so that a read under way does not depend on
// the page. A missing or non-string content type throws FormatError.
QCoro::Task<QString> HistoryBrowser::inspect(std::shared_ptr<DhController> dh, bj::object message) {
    const bj::value* content = message.if_contains("content");
    const bj::value* type = content != nullptr && content->is_object()
                                ? content->get_object().if_contains("content_type")
                                : nullptr;
    if (type == nullptr || !type->is_string()) throw FormatError("Invalid message content");
    // Any content type containing "file" counts as a file. `content` and `type` point into
    // `message`, so this test has to come before the message is moved into either call below.
    if (std::string_view(type->get_string()).find("file") != std::string_view::npos) {
        auto reading = dh->inspectFile(std::move(message));
        const QString descriptor = co_await std::move(reading);
        const bj::value parsed = bj::parse(descriptor.toStdString());
        if (!parsed.is_object()) throw FormatError("Invalid file descriptor");
        const bj::value* name = parsed.get_object().if_contains("name");
        if (name != nullptr && name->is_string()) co_return QString::fromUtf8(name->get_string());
        // A descriptor without a usable name still gives a result, under a general label; one that
        // is not a JSON object throws.
        co_return l10n::tr("tools_file");
    }
    auto reading = dh->inspectText(std::move(message));
    co_return co_await std::move(reading);
}

// Begins a new scan with the field's current words, replacing one that may still be running.
// Unlike more() it does not check busy_, so the user can change the search without waiting.
// Nothing here uses the page after the co_await, since it may be gone by then.
QCoro::Task<void> HistoryBrowser::start() {
    if (scanner_) scanner_->cancel();
    std::vector<ChatEntry> conversations;
    if (chat_) {
        conversations.push_back(*chat_);
    } else {
        const auto chats = directory_->chats();
        // A copy of the list as it is now; chats that arrive later are included from the next
        // start on.
        conversations.assign(chats->begin(), chats->end());
    }
    std::shared_ptr<DhController> dh = dh_;
    // The callbacks capture the controllers and never `this`, because the scanner may still call
    // them after the page is destroyed.
    HistoryScanner::Inspect inspecting = [dh](bj::object message) { return inspect(dh, std::move(message)); };
    std::shared_ptr<DirectoryController> directory = directory_;
    HistoryScanner::FetchPage fetching = [directory](ChatEntry conversation,
                                                     std::optional<std::int64_t> before) {
        return fetchPage(directory, std::move(conversation), before);
    };
    HistoryScanner::Visible visible = [directory](const bj::object& message) {
        return directory->visible(message);
    };
    scanner_ = HistoryScanner::create(std::move(conversations), std::move(inspecting), std::move(fetching),
                                      media_, query_->text().trimmed(), std::move(visible));
    // The old rows have to go before the first step ends: showHits() starts at the number of rows
    // present, so three rows left over would hide the first three hits of the new scan.
    for (QAbstractButton* row : rowWidgets_) row->deleteLater();
    rowWidgets_.clear();
    auto stepping = step(QPointer<HistoryBrowser>(this), scanner_);
    co_await std::move(stepping);
}

QCoro::Task<void> HistoryBrowser::more() {
    // Two steps must not run on the same scanner at once, so a request made during a step is
    // dropped.
    if (!scanner_ || busy_) co_return;
    auto stepping = step(QPointer<HistoryBrowser>(this), scanner_);
    co_await std::move(stepping);
}

// Advances one scanner and shows the outcome. It is static and holds the page by QPointer, which
// turns null if the page is destroyed during the wait. If search B replaces search A while A is
// waiting, A's step finds scanner_ pointing to B and returns without touching busy_, which now
// belongs to B.
QCoro::Task<void> HistoryBrowser::step(QPointer<HistoryBrowser> page,
                                       std::shared_ptr<HistoryScanner> scanner) {
    page->busy_ = true;
    page->error_ = false;
    page->refresh();
    bool failed = false;
    try {
        auto stepping = scanner->next();
        co_await std::move(stepping);
    } catch (const std::exception&) {
        // The failure is only noted here, because the page may not be touched until the check
        // below has shown that it still exists and still uses this scanner.
        failed = true;
    }
    // A step of a replaced scanner leaves the page to the new one.
    if (!page || page->scanner_ != scanner) co_return;
    page->error_ = failed;
    page->busy_ = false;
    // Runs after a failure too, so hits the scanner had gathered before it are not lost to the
    // user.
    page->showHits();
    page->refresh();
}

void HistoryBrowser::retranslate() {
    const QString title = l10n::tr(media_ ? "tools_media" : "tools_search");
    title_->setText(title);
    back_->setToolTip(l10n::tr("s082"));
    back_->setAccessibleName(l10n::tr("s082"));
    query_->setLabel(l10n::tr("tools_search"));
    query_->lineEdit()->setAccessibleName(l10n::tr("tools_search"));
    query_->setHelp(l10n::tr("tools_search_help"));
    search_->setToolTip(l10n::tr("tools_search"));
    errorLabel_->setText(l10n::tr("tools_history_error"));
    refine_->setText(l10n::tr("tools_refine"));
    empty_->setText(l10n::tr("tools_no_results"));
    more_->setText(l10n::tr("tools_search_more"));
    // Removing the rows makes showHits() build them again from the hits the scanner already holds;
    // no new scan is started. During construction there is no scanner yet and showHits() returns
    // at once.
    for (QAbstractButton* row : rowWidgets_) row->deleteLater();
    rowWidgets_.clear();
    showHits();
    refresh();
}

// Adds rows only for hits that have none yet: with 20 rows and 25 hits it creates rows 20 to 24.
// This relies on row n standing for hit n, so whoever replaces the scanner has to clear
// rowWidgets_ as well.
void HistoryBrowser::showHits() {
    if (!scanner_) return;
    const std::vector<HistoryHit>& hits = scanner_->hits();
    for (std::size_t index = rowWidgets_.size(); index < hits.size(); ++index) {
        const HistoryHit& hit = hits[index];
        auto* row = new HitRow(rows_->parentWidget());
        row->setObjectName(QStringLiteral("historyHit.%1").arg(index));
        QString source = QString::fromStdString(hit.chat.title);
        // A conversation without a title is named after its peer.
        if (source.isEmpty()) source = QString::fromStdString(directory_->name(hit.chat.peer));
        // The sender appears by id, not by display name, so a source line can read "Anna · 17".
        const std::string_view sender = StoredMessage(hit.message).senderId();
        source += QStringLiteral(" · ");
        source += QString::fromUtf8(sender.data(), static_cast<qsizetype>(sender.size()));
        row->show(hit.text, source);
        // The click captures the position and not the hit, since a reference into the vector could
        // dangle once more hits are added. The check covers a row whose scanner has since been
        // replaced by one with fewer hits.
        connect(row, &QAbstractButton::clicked, this, [this, index] {
            if (scanner_ && index < scanner_->hits().size()) close(scanner_->hits()[index]);
        });
        rows_->addWidget(row);
        rowWidgets_.push_back(row);
    }
}

// Derives the visibility of every status widget from scanner_, busy_ and error_, so it has to run
// after each change to them. Before the first scan there is no count, no button and no "no
// results" note.
void HistoryBrowser::refresh() {
    const bool scanning = scanner_ != nullptr;
    scanned_->setVisible(scanning);
    if (scanning)
        scanned_->setText(l10n::tr(
            "tools_scanned", {QString::number(scanner_->scanned()), QString::number(scanner_->failed())}));
    progress_->setVisible(busy_);
    errorLabel_->setVisible(error_);
    const bool hasMore = scanning && scanner_->hasMore();
    // Shown once the hits reach the scanner's limit, to suggest narrower search words.
    refine_->setVisible(scanning && scanner_->hits().size() >= HistoryScanner::kMaxHits);
    more_->setVisible(hasMore);
    more_->setEnabled(!busy_);
    // "No results" is claimed only when the scan is over: with no hits but history left to read,
    // the button for more is shown instead.
    empty_->setVisible(scanning && !busy_ && !hasMore && scanner_->hits().empty());
}

// Leaves the page with a hit, or with an empty result for the back button. The hit comes by value
// because it is copied out of the scanner, which belongs to the page being removed.
void HistoryBrowser::close(std::optional<HistoryHit> hit) {
    ui::Navigator* navigator = ui::Navigator::of(this);
    if (navigator == nullptr) return;
    ui::PageResult value;
    if (hit) value = std::move(*hit);
    navigator->remove(this, std::move(value));
}

QCoro::Task<std::optional<HistoryHit>> showHistoryBrowser(QWidget* context,
                                                          std::shared_ptr<DirectoryController> directory,
                                                          std::shared_ptr<DhController> dh,
                                                          std::optional<ChatEntry> chat, bool media) {
    ui::Navigator* navigator = ui::Navigator::of(context);
    if (navigator == nullptr) co_return std::nullopt;
    auto showing =
        navigator->push(new HistoryBrowser(std::move(directory), std::move(dh), std::move(chat), media));
    const ui::PageResult result = co_await std::move(showing);
    // An empty result, as the back button gives, becomes nullopt, so the caller sees it just as
    // when no navigator was found.
    co_return ui::resultAs<HistoryHit>(result);
}

}  // namespace tavik
