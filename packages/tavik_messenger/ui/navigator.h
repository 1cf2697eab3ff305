#pragma once

// The page stack of the main window: "shown as a full page" means pushed here.
//
//     auto showing = navigator->push(new AccountPasswordPage);
//     const PageResult result = co_await std::move(showing);   // when the page is popped
//     if (auto saved = resultAs<bool>(result); saved && *saved) ...
//
// The navigator owns its pages; a popped or replaced page is hidden at once and deleted on the next turn of
// the event loop, so a page may pop itself from its own slot. The awaiting code resumes on that turn too,
// never inside pop(). The first page is the root and stays until it is replaced.
//
// System back (Esc, Alt+Left, the mouse back button, while the focus or the pointer is in the navigator)
// pops the top page with an empty result, unless the page or one of its widgets that is a BackInterceptor
// refuses. It never pops the root page.

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

#include "tavik_messenger/ui/one_shot.h"
#include "tavik_messenger/ui/page_result.h"

class QStackedWidget;

namespace tavik::ui {

class Navigator : public QWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget* parent = nullptr);
    ~Navigator() override;

    // Shows `page` on top and takes it over. Completes with the result `page` was popped with; empty when it
    // was dismissed by system back, replaced, deleted by someone else, or the navigator went away.
    QCoro::Task<PageResult> push(QWidget* page);
    // Puts `page` in place of the top page (or as the root when there is none); the old page's task
    // completes with an empty result and the old page is deleted.
    QCoro::Task<PageResult> replace(QWidget* page);
    // Pops the top page with `result`; false (and nothing happens) when at most the root page is left.
    bool pop(PageResult result = {});
    // Takes `page` off the stack wherever it stands, with `result`; false when it is not here or is the root.
    bool remove(QWidget* page, PageResult result = {});
    // What Esc, Alt+Left and the mouse back button do; true when a page was popped.
    bool systemBack();

    int depth() const { return static_cast<int>(pages_.size()); }
    QWidget* top() const;

    // The navigator of the window `inside` is in (walking up through dialogs to their parent windows), or
    // null.
    static Navigator* of(QWidget* inside);

signals:
    void currentChanged(QWidget* page);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry {
        QPointer<QWidget> page;
        QWidget* raw;  // for finding the entry of a page being destroyed
        std::shared_ptr<OneShot> result;
    };

    std::shared_ptr<OneShot> add(QWidget* page);
    void take(int index, PageResult result);
    void showTop();
    bool ownsEvent(QObject* receiver) const;

    QStackedWidget* stack_;
    std::vector<Entry> pages_;
};

}  // namespace tavik::ui
