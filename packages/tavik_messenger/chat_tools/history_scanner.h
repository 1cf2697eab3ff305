#pragma once

// The client-side history search. Message texts may be end-to-end encrypted, so the scanner pages through
// the server's history of each conversation in turn, decodes every message and compares the text as it is
// displayed (a markdown post rendered) with the query: at most three pages per step, at most 1000 hits.
// Conversations are visited in turn so that one long history does not starve the others; a message met
// twice (a server repeating a page) is examined once.
//
// A step keeps the scanner alive while it runs; cancel() makes a running step give up at its next wait,
// and its results are dropped.

#include <qcoro/qcorotask.h>
#include <QString>
#include <boost/json/object.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tavik_messenger/chat_tools/history_hit.h"
#include "tavik_messenger/directory/chat_entry.h"
#include "tavik_messenger/timeline/history_page.h"

namespace tavik {

class HistoryScanner : public std::enable_shared_from_this<HistoryScanner> {
public:
    static constexpr std::size_t kMaxHits = 1000;
    static constexpr int kPagesPerStep = 3;
    static constexpr int kPageSize = 50;

    // One history page of a conversation, older than `before` when given.
    using FetchPage =
        std::function<QCoro::Task<HistoryPage>(ChatEntry conversation, std::optional<std::int64_t> before)>;
    // The searchable text of a message (decoded text, or a file's name); throws when it cannot be read.
    using Inspect = std::function<QCoro::Task<QString>(boost::json::object message)>;
    // False for messages at or below the conversation's deletion mark.
    using Visible = std::function<bool(const boost::json::object& message)>;

    static std::shared_ptr<HistoryScanner> create(std::vector<ChatEntry> conversations, Inspect inspect,
                                                  FetchPage fetchPage, bool media, QString query,
                                                  Visible visible);

    // One step: at most three pages. A failed or malformed page ends the step with its exception; what was
    // gathered so far stays and the page is fetched again at its conversation's next turn.
    QCoro::Task<void> next();
    // Some conversation is not done and fewer than 1000 hits exist.
    bool hasMore() const;
    void cancel() { cancelled_ = true; }
    bool cancelled() const { return cancelled_; }

    const std::vector<HistoryHit>& hits() const { return hits_; }
    int scanned() const { return scanned_; }
    int failed() const { return failed_; }
    const QString& query() const { return query_; }
    bool media() const { return media_; }

private:
    HistoryScanner(std::vector<ChatEntry> conversations, Inspect inspect, FetchPage fetchPage, bool media,
                   QString query, Visible visible);

    static QCoro::Task<void> step(std::shared_ptr<HistoryScanner> self);
    // The next conversation not yet done, turning the cursor past the done ones.
    const ChatEntry& turn();
    // Examines one message; false ends the page (cancelled or the hit limit reached).
    static QCoro::Task<bool> examine(std::shared_ptr<HistoryScanner> self, const ChatEntry& conversation,
                                     std::string key, boost::json::object message);

    std::vector<ChatEntry> conversations_;
    Inspect inspect_;
    FetchPage fetchPage_;
    Visible visible_;
    QString query_;
    QString lowerQuery_;
    bool media_;
    std::vector<HistoryHit> hits_;
    std::map<std::string, std::int64_t> cursors_;
    std::set<std::string> done_;
    std::set<std::string> seen_;
    bool cancelled_ = false;
    int scanned_ = 0;
    int failed_ = 0;
    std::size_t cursor_ = 0;
};

}  // namespace tavik
