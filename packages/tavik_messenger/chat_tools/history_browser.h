#pragma once

// The history search page over the chat screen: a query field, the scan's counters and progress, and the
// hits; choosing a hit closes the page with it. In media mode the page lists files, voice messages and
// texts with web links instead, and starts at once.
//
// Object names: "historyBrowser", "historyBack", "historyTitle", "historyQuery" (line edit
// "historyQuery.input"), "historyStart", "historyScanned", "historyProgress", "historyError",
// "historyHit.<n>" (parts "text", "source"), "historyRefine", "historyMore", "historyEmpty".

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

#include "tavik_messenger/chat_tools/history_hit.h"
#include "tavik_messenger/chat_tools/history_scanner.h"

class QAbstractButton;
class QAction;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tavik {

class DhController;
class DirectoryController;

namespace ui {
class TextField;
}

class HistoryBrowser : public QWidget {
    Q_OBJECT
public:
    // `chat`: the one conversation to search, or none for every conversation of the account.
    HistoryBrowser(std::shared_ptr<DirectoryController> directory, std::shared_ptr<DhController> dh,
                   std::optional<ChatEntry> chat, bool media, QWidget* parent = nullptr);
    ~HistoryBrowser() override;

    // A new search with the current query; the running one is abandoned.
    QCoro::Task<void> start();
    // One more step of the current search.
    QCoro::Task<void> more();

    const std::shared_ptr<HistoryScanner>& scanner() const { return scanner_; }
    bool busy() const { return busy_; }

    // The searchable text of a message: a file's name from its descriptor, else the decoded text.
    static QCoro::Task<QString> inspect(std::shared_ptr<DhController> dh, boost::json::object message);

private:
    static QCoro::Task<void> step(QPointer<HistoryBrowser> page, std::shared_ptr<HistoryScanner> scanner);
    void retranslate();
    void refresh();
    void showHits();
    void close(std::optional<HistoryHit> hit);

    std::shared_ptr<DirectoryController> directory_;
    std::shared_ptr<DhController> dh_;
    std::optional<ChatEntry> chat_;
    bool media_;
    std::shared_ptr<HistoryScanner> scanner_;
    bool busy_ = false;
    bool error_ = false;

    QToolButton* back_;
    QLabel* title_;
    ui::TextField* query_;
    QAction* search_;
    QLabel* scanned_;
    QProgressBar* progress_;
    QLabel* errorLabel_;
    QVBoxLayout* rows_;
    std::vector<QAbstractButton*> rowWidgets_;
    QLabel* refine_;
    QPushButton* more_;
    QLabel* empty_;
};

// Pushes the page and completes with the chosen hit, or none when the page was closed without one.
QCoro::Task<std::optional<HistoryHit>> showHistoryBrowser(QWidget* context,
                                                          std::shared_ptr<DirectoryController> directory,
                                                          std::shared_ptr<DhController> dh,
                                                          std::optional<ChatEntry> chat, bool media);

}  // namespace tavik
