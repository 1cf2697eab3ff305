#pragma once

// The status of one of the user's messages that the server does not hold yet: an outbox entry, or a text on
// its way to the outbox. While it goes as it should, nothing shows during the first two seconds of its send
// (counted from when it began), then a clock with a word of what it waits for. A message that was not sent
// says so at once, in the error colour, with the reason and its actions: Send again, and for a text not yet
// in the outbox Edit and Delete.

#include <QDateTime>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "tavik_messenger/l10n/localized_text.h"

class QBoxLayout;
class QTimer;

namespace tavik {

struct PendingView {
    enum class Kind {
        Queued,   // in the outbox, waiting for the delivery
        Waiting,  // not yet in the outbox: behind another send, or until the server answers
        Sending,  // not yet in the outbox: its send runs
        NotSent,  // not sent; `reason` says why
    };
    Kind kind = Kind::Queued;
    // What it waits for (Waiting); why it was not sent (NotSent). Read in the language of the moment.
    std::optional<l10n::LocalizedText> reason;
    std::function<void()> onSendAgain;
    // Offered for a text not yet in the outbox; Edit only while the composer is empty.
    std::function<void()> onEdit;
    std::function<void()> onDelete;
};

class PendingStatus : public QWidget {
    Q_OBJECT
public:
    static constexpr int kGraceMs = 2000;

    // `since` is read only here; a status without it waits the whole grace from now.
    PendingStatus(std::optional<QDateTime> since, PendingView view, QWidget* parent = nullptr);

    // The clock or the not-sent block is up.
    bool shown() const { return visible_; }
    const PendingView& view() const { return view_; }
    QTimer* graceTimer() const { return timer_; }

private:
    void render();

    bool visible_ = false;
    PendingView view_;
    QTimer* timer_ = nullptr;
    QBoxLayout* box_;
    QWidget* content_ = nullptr;
};

}  // namespace tavik
