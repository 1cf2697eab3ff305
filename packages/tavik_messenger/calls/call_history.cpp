/*
 * Builds the dialog of recent calls and keeps it current while it is open. show() lets the
 * controller poll first and then puts up a CallList, whose rebuild() throws its rows away and
 * makes new ones from controller->calls() at each notification and each change of language.
 * rowText() turns one call record into a title and a subtitle, with call_status::text() for the
 * state and when() for the time. The list keeps no call data of its own, so a row can't drift from
 * what the controller holds.
 */
#include "tavik_messenger/calls/call_history.h"

#include <QDateTime>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "message_pipeline/core/json.h"
#include "tavik_messenger/calls/call_controller.h"
#include "tavik_messenger/calls/call_status.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/adaptive.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/modal_surface.h"
#include "tavik_messenger/ui/plain_label.h"

namespace tavik::call_history {

namespace {

constexpr int kWidth = 450;

// The list, rebuilt at every notification of the controller while the dialog is open.
class CallList : public QWidget {
public:
    explicit CallList(std::shared_ptr<CallController> controller) : controller_(std::move(controller)) {
        setObjectName(QStringLiteral("callHistory"));
        setFixedWidth(kWidth);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(ui::spacing::kM);
        rows_ = new QWidget(this);
        rowsLayout_ = new QVBoxLayout(rows_);
        rowsLayout_->setContentsMargins(0, 0, 0, 0);
        rowsLayout_->setSpacing(ui::spacing::kS);
        layout->addWidget(rows_);
        close_ = ui::makeButton(ui::ButtonVariant::Text, l10n::tr("s073"), this);
        QPushButton* close = close_;
        close->setObjectName(QStringLiteral("callHistory.close"));
        connect(close, &QPushButton::clicked, this, [this] { ui::closeSurface(this); });
        auto* actions = new QHBoxLayout;
        actions->addStretch(1);
        actions->addWidget(close);
        layout->addLayout(actions);
        // The callback holds a QPointer instead of `this`: the pointer turns null when the widget
        // is destroyed, so a late notification does nothing.
        const QPointer<CallList> self(this);
        listener_ = controller_->addListener([self] {
            if (self) self->rebuild();
        });
        connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, [this] { rebuild(); });
        // The first fill comes last because rebuild() uses close_, rows_ and rowsLayout_, which
        // must exist by now.
        rebuild();
    }
    // controller_ is a shared_ptr, so the controller is still there to take the listener back.
    ~CallList() override { controller_->removeListener(listener_); }

    void rebuild() {
        close_->setText(l10n::tr("s073"));
        // takeAt() hands over the layout item but not the widget it manages, so both are deleted.
        // The loop ends when the layout is empty and takeAt() returns null.
        while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        rowsLayout_->addWidget(ui::plainLabel(l10n::tr("s388"), ui::TextStyle::TitleSmall, rows_));
        const auto& calls = controller_->calls();
        if (calls.empty()) {
            auto* none = ui::plainLabel(l10n::tr("s389"), ui::TextStyle::BodyMedium, rows_, "muted");
            none->setObjectName(QStringLiteral("callHistory.empty"));
            rowsLayout_->addWidget(none);
        }
        const std::string me = controller_->me();
        int index = 0;
        for (const auto& record : calls) {
            const auto [title, subtitle] = rowText(record, me);
            auto* row = new QWidget(rows_);
            // Rows are named by position, from callHistory.row0 on, so a name belongs to a place
            // in the list and not to a certain call.
            row->setObjectName(QStringLiteral("callHistory.row%1").arg(index++));
            auto* rowLayout = new QVBoxLayout(row);
            rowLayout->setContentsMargins(0, 0, 0, 0);
            rowLayout->setSpacing(0);
            rowLayout->addWidget(ui::plainLabel(title, ui::TextStyle::BodyLarge, row));
            rowLayout->addWidget(ui::plainLabel(subtitle, ui::TextStyle::BodySmall, row, "muted"));
            rowsLayout_->addWidget(row);
        }
        // The number of rows may have changed, so the dialog is fitted only after the last row is
        // in place.
        ui::fitDialog(this);
    }

private:
    std::shared_ptr<CallController> controller_;
    std::uint64_t listener_ = 0;
    QPushButton* close_;
    QWidget* rows_;
    QVBoxLayout* rowsLayout_;
};

}  // namespace

RowText rowText(const boost::json::object& record, const std::string& me) {
    // Direction depends on the caller alone. With me = "ann", a record with caller "ann" and
    // callee "bob" gives "→ bob"; with the two swapped it gives "← bob".
    const bool outgoing = json::textOf(record, "caller") == me;
    const QString title = QString::fromUtf8(outgoing ? "→ " : "← ") +
                          QString::fromStdString(json::stringOf(record, outgoing ? "callee" : "caller"));
    // Only a whole number is a time; anything else leaves the time out rather than the row.
    const boost::json::value* created = record.if_contains("created");
    const QString subtitle = call_status::text(json::textOf(record, "state")) + QStringLiteral(" · ") +
                             (created != nullptr && json::isInteger(*created)
                                  ? when(created->to_number<std::int64_t>())
                                  : QString());
    return {title, subtitle};
}

QString when(std::int64_t unixSeconds) {
    // The date is in local time, so the year check below applies to the local year. In a UTC zone
    // 0 gives "1970-01-01 00:00:00.000", while 253402300800 falls in the year 10000 and gives "".
    const QDateTime time = QDateTime::fromSecsSinceEpoch(unixSeconds);
    // Years of four digits only; a time no such date can show is left out.
    if (!time.isValid() || time.date().year() < 1 || time.date().year() > 9999) return {};
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QCoro::Task<void> show(QWidget* context, std::shared_ptr<CallController> controller) {
    // `context` may be destroyed while the poll is awaited. The QPointer then reads null, where
    // the raw pointer would dangle.
    const QPointer<QWidget> mounted(context);
    auto polling = controller->poll();
    co_await std::move(polling);
    if (!mounted) co_return;
    auto* list = new CallList(controller);
    auto showing = ui::showAdaptive(mounted, list, {.title = l10n::tr("s083"), .dismiss = ui::Dismiss::Always});
    co_await std::move(showing);
}

}  // namespace tavik::call_history
