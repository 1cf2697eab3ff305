/*
 * Collects the messages that match a query from a set of conversations. Each call of next() runs
 * step(), which lets turn() pick a conversation, awaits its next page and hands the messages one
 * at a time to examine(), which filters, decodes, matches and stores them. How far each
 * conversation has been read is kept in cursors_ and done_, so a later step goes on where the last
 * one stopped. cancelled_ is read again after the waits, because the owner may cancel while a page
 * or a text is loading.
 */
#include "tavik_messenger/chat_tools/history_scanner.h"

#include <QRegularExpression>

#include <algorithm>
#include <exception>
#include <utility>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/timeline/post_document.h"
#include "tavik_messenger/timeline/post_links.h"

namespace tavik {
namespace {

namespace bj = boost::json;

// The "content_type" of a message's "content": "" when either is missing; another type is a malformed page.
std::string contentType(const bj::object& message) {
    const bj::value* content = message.if_contains("content");
    if (content == nullptr) return {};
    if (!content->is_object()) throw FormatError("Invalid history message");
    const bj::value* type = content->get_object().if_contains("content_type");
    if (type == nullptr) return {};
    if (!type->is_string()) throw FormatError("Invalid history message");
    return std::string(type->get_string());
}

bool hasWebLink(const QString& text) {
    static const QRegularExpression link(QStringLiteral("https?://"),
                                         QRegularExpression::CaseInsensitiveOption);
    return link.match(text).hasMatch();
}

}  // namespace

std::shared_ptr<HistoryScanner> HistoryScanner::create(std::vector<ChatEntry> conversations, Inspect inspect,
                                                       FetchPage fetchPage, bool media, QString query,
                                                       Visible visible) {
    // The constructor is private, and next() needs the shared ownership set up here for
    // shared_from_this().
    return std::shared_ptr<HistoryScanner>(new HistoryScanner(std::move(conversations), std::move(inspect),
                                                              std::move(fetchPage), media, std::move(query),
                                                              std::move(visible)));
}

// lowerQuery_ is built from the member query_, as the parameter has been moved from by then; this
// relies on query_ being declared before lowerQuery_.
HistoryScanner::HistoryScanner(std::vector<ChatEntry> conversations, Inspect inspect, FetchPage fetchPage,
                               bool media, QString query, Visible visible)
    : conversations_(std::move(conversations)),
      inspect_(std::move(inspect)),
      fetchPage_(std::move(fetchPage)),
      visible_(std::move(visible)),
      query_(std::move(query)),
      lowerQuery_(query_.toLower()),
      media_(media) {}

bool HistoryScanner::hasMore() const {
    // Comparing the two counts relies on each conversation having its own key.
    return done_.size() < conversations_.size() && hits_.size() < kMaxHits;
}

QCoro::Task<void> HistoryScanner::next() {
    auto stepping = step(shared_from_this());
    co_await std::move(stepping);
}

// Needs at least one conversation that is not done, or the loop would not end; step() checks
// hasMore() first. With A, B and C, B done and cursor_ at 1, it passes B, returns C and leaves
// cursor_ at 3, which is A's turn.
const ChatEntry& HistoryScanner::turn() {
    const std::size_t count = conversations_.size();
    while (done_.contains(conversations_[cursor_ % count].key())) ++cursor_;
    return conversations_[cursor_++ % count];
}

QCoro::Task<void> HistoryScanner::step(std::shared_ptr<HistoryScanner> self) {
    for (int page = 0; page < kPagesPerStep; ++page) {
        if (!self->hasMore() || self->cancelled_) co_return;
        const ChatEntry conversation = self->turn();
        const std::string key = conversation.key();
        std::optional<std::int64_t> before;
        if (auto found = self->cursors_.find(key); found != self->cursors_.end()) before = found->second;

        auto fetching = self->fetchPage_(conversation, before);
        const HistoryPage answer = co_await std::move(fetching);
        if (self->cancelled_) co_return;

        std::optional<std::int64_t> lowest;
        // lowest is taken with min, so it does not depend on the order in which the page lists its
        // messages.
        for (auto message = answer.messages.rbegin(); message != answer.messages.rend(); ++message) {
            if (self->cancelled_) co_return;
            const std::optional<std::int64_t> sequence = history_page::sequence(*message);
            if (!sequence) throw FormatError("Invalid history message");
            lowest = lowest ? std::min(*lowest, *sequence) : *sequence;
            auto examining = examine(self, conversation, key, *message);
            if (!co_await std::move(examining)) {
                if (self->cancelled_) co_return;
                break;
            }
        }
        // Nothing older exists when the page was empty, said so, or gave nothing below the cursor (a server
        // that ignores "before" would otherwise be asked for the same page for ever).
        if (answer.messages.empty() || !answer.hasMore || (before && lowest && *lowest >= *before))
            self->done_.insert(key);
        else
            self->cursors_[key] = *lowest;
    }
}

QCoro::Task<bool> HistoryScanner::examine(std::shared_ptr<HistoryScanner> self, const ChatEntry& conversation,
                                          std::string key, bj::object message) {
    const std::int64_t sequence = *history_page::sequence(message);
    if (!self->visible_(message) || json::isTrue(message, "moderated") ||
        json::isTrue(message, "metadata_only"))
        co_return true;
    // The key is part of the entry so that equal sequences in two conversations stay apart.
    if (!self->seen_.insert(key + ":" + std::to_string(sequence)).second) co_return true;
    ++self->scanned_;

    const std::string type = contentType(message);
    const bool textual = type.starts_with("text/");
    QString text;
    if (textual) {
        try {
            auto inspecting = self->inspect_(message);
            text = co_await std::move(inspecting);
        } catch (const std::exception&) {
            // An unreadable text is counted and passed over, so it does not end the page.
            ++self->failed_;
            co_return !self->cancelled_;
        }
        // Compared and listed as the bubble shows it: a markdown post's escapes, quote marks and link
        // syntax are not what the user reads or types.
        if (isMarkdownPost(type)) {
            static const QRegularExpression blankLines(QStringLiteral("\n{2,}"));
            // Paragraph gaps would only take up the hit row's few lines.
            text = PostDocument::parse(text, false, false).plainText.replace(blankLines, QStringLiteral("\n"));
        }
    } else {
        // Outside media mode files and voice messages stop here, so a text search does not match
        // file names.
        if (!self->media_) co_return true;
        const bool file = type.find("file") != std::string::npos;
        if (file)
            text = l10n::tr("tools_file");
        else if (type.find("voice") != std::string::npos)
            text = l10n::tr("tools_voice");
        else
            co_return true;
        if (file) {
            try {
                auto inspecting = self->inspect_(message);
                // Assigned only on success: a file whose name cannot be read keeps the general
                // label set above and can still become a hit.
                text = co_await std::move(inspecting);
            } catch (const std::exception&) {
                ++self->failed_;
            }
        }
    }
    if (self->cancelled_) co_return false;
    if (self->media_ && textual && !hasWebLink(text)) co_return true;
    // An empty query is contained in every text, so it filters nothing out.
    if (!text.toLower().contains(self->lowerQuery_)) co_return true;
    self->hits_.push_back(HistoryHit{conversation, std::move(message), std::move(text)});
    // The 1000th hit returns false, which makes step() leave the page at once.
    co_return self->hits_.size() < kMaxHits;
}

}  // namespace tavik
