/*
 * Shows the about sheet and fills in the server's version once it is known. All texts are written
 * by refresh, which runs at construction, on a language change, when the version request starts
 * and when it ends. The request's state is held in loaded_ and serverVersion_, which fetchVersion
 * sets before it refreshes. showAppAbout gathers the client context first, then makes the sheet,
 * starts the request without waiting for it and waits for the sheet to close.
 */
#include "tavik_messenger/signin/about_sheet.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>
#include <utility>

#include "tavik_messenger/api/api_transport.h"
#include "tavik_messenger/desktop/desktop_host.h"
#include "tavik_messenger/device/bot_client_context.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/presentation/messenger_presentation.h"
#include "tavik_messenger/presentation/presentation_scope.h"
#include "tavik_messenger/signin/server_version.h"
#include "tavik_messenger/ui/bottom_sheet.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/modal_surface.h"
#include "tavik_messenger/ui/plain_label.h"

namespace tavik {
namespace {

// Made without text, which refresh supplies. The strong focus policy lets the Tab key reach the
// value, so that it can be selected from the keyboard too.
QLabel* valueLabel(QWidget* parent, const char* name) {
    QLabel* label = ui::plainLabel(QString(), ui::TextStyle::BodyLarge, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setFocusPolicy(Qt::StrongFocus);
    return label;
}

}  // namespace

AboutSheet::AboutSheet(ClientContext context, std::string serverOrigin, QWidget* parent)
    : QWidget(parent), context_(std::move(context)), origin_(std::move(serverOrigin)) {
    setObjectName(QStringLiteral("aboutSheet"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(ui::spacing::kXl, ui::spacing::kXl, ui::spacing::kXl, 0);
    layout->setSpacing(ui::spacing::kL);
    heading_ = ui::plainLabel(QString(), ui::TextStyle::TitleLarge, this);
    heading_->setObjectName(QStringLiteral("aboutTitle"));
    layout->addWidget(heading_);

    auto* rows = new QGridLayout;
    rows->setHorizontalSpacing(ui::spacing::kL);
    rows->setVerticalSpacing(ui::spacing::kM);
    rows->setColumnStretch(1, 1);
    // The labels come in as references to pointers, so each call sets two of the sheet's members,
    // which hold no valid pointer before that.
    const auto addRow = [&](int row, QLabel*& title, QLabel*& value, const char* titleName,
                            const char* valueName) {
        title = ui::plainLabel(QString(), ui::TextStyle::TitleSmall, this, "muted");
        title->setObjectName(QString::fromLatin1(titleName));
        value = valueLabel(this, valueName);
        // Both fill their cells (a wrapping value needs the column's width) and centre on the row.
        rows->addWidget(title, row, 0);
        rows->addWidget(value, row, 1);
    };
    addRow(0, appTitle_, appValue_, "aboutAppTitle", "aboutAppValue");
    addRow(1, addressTitle_, addressValue_, "aboutServerAddressTitle", "aboutServerAddressValue");
    addRow(2, versionTitle_, versionValue_, "aboutServerVersionTitle", "aboutServerVersionValue");
    // The server's text may be one long word that a label cannot break: it is clipped at the sheet's edge
    // (and stays selectable whole) instead of pushing the sheet wider than the window.
    versionValue_->setSizePolicy(QSizePolicy::Ignored, versionValue_->sizePolicy().verticalPolicy());
    layout->addLayout(rows);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    close_ = ui::makeButton(ui::ButtonVariant::Text, QString(), this);
    close_->setObjectName(QStringLiteral("aboutClose"));
    actions->addWidget(close_);
    layout->addLayout(actions);
    connect(close_, &QPushButton::clicked, this, [this] { ui::closeSurface(this); });
    // With the sheet as the receiver, the connection ends when the sheet is destroyed, so the
    // lambda never runs on a deleted sheet.
    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, [this] { refresh(); });
    // Has to come last: refresh writes to the labels and the button made above.
    refresh();
}

void AboutSheet::refresh() {
    heading_->setText(l10n::tr("about_title"));
    const std::string* app = context_.find("app");
    // The fallback name covers only a missing "app" entry; an empty one is shown as it is. The
    // version below differs: missing and empty both read as unavailable.
    appTitle_->setText(QString::fromStdString(app != nullptr ? *app : std::string("Tavik")));
    const std::string* version = context_.find("version");
    if (version == nullptr || version->empty()) {
        appValue_->setText(l10n::tr("about_unavailable"));
    } else {
        // "unknown" is the context's word for bots; people read it in their language.
        const QString shown =
            *version == "unknown" ? l10n::tr("about_version_unknown") : QString::fromStdString(*version);
        // With a translated label of "Version" and a version of 1.4.0 the row reads "Version:
        // 1.4.0".
        appValue_->setText(l10n::tr("about_app_version") + QStringLiteral(": ") + shown);
    }
    addressTitle_->setText(l10n::tr("about_server_address"));
    addressValue_->setText(QString::fromStdString(origin_));
    versionTitle_->setText(l10n::tr("about_server_version"));
    // serverVersion_ is none both while the request runs and after it failed; loaded_ tells the
    // two apart. An empty version from the server is shown like a failure.
    if (!loaded_) {
        versionValue_->setText(l10n::tr("about_loading"));
    } else if (serverVersion_ && !serverVersion_->empty()) {
        versionValue_->setText(QString::fromStdString(*serverVersion_));
    } else {
        versionValue_->setText(l10n::tr("about_unavailable"));
    }
    // Each value is read once, as the name of its row's value.
    for (QLabel* value : {appValue_, addressValue_, versionValue_}) value->setAccessibleName(value->text());
    close_->setText(l10n::tr("ui_close"));
}

void AboutSheet::loadServerVersion(std::shared_ptr<MessageTransport> transport) {
    // Both fields are reset before the refresh, so that a repeated call shows the loading text
    // again and not the earlier answer.
    loaded_ = false;
    serverVersion_.reset();
    refresh();
    // The task is not awaited; the request runs on by itself and reports through the sheet's
    // fields.
    fetchVersion(QPointer<AboutSheet>(this), std::move(transport));
}

// Static, with a QPointer in place of "this", because the sheet may be deleted while the request
// is under way. The shared pointer in the frame keeps the transport alive until then.
QCoro::Task<void> AboutSheet::fetchVersion(QPointer<AboutSheet> sheet,
                                           std::shared_ptr<MessageTransport> transport) {
    std::optional<std::string> version;
    try {
        auto read = transport->request("GET", "/api/v1/version", std::nullopt);
        const boost::json::object answer = co_await std::move(read);
        version = server_version::read(answer);
    } catch (const std::exception&) {
        version.reset();
    }
    // The QPointer is null once the sheet is gone; then there is nothing left to update.
    if (!sheet) co_return;
    sheet->loaded_ = true;
    sheet->serverVersion_ = std::move(version);
    sheet->refresh();
}

namespace about {

QCoro::Task<void> showAppAbout(QWidget* context, std::shared_ptr<ApiTransport> transport) {
    QPointer<QWidget> alive(context);
    // Stays none when the widget has no presentation scope. The title is read before the first
    // co_await, while the widget is sure to exist.
    std::optional<std::string> title;
    if (const MessengerPresentation* presentation = PresentationScope::of(context))
        title = presentation->title().toStdString();
    auto building = bot_client_context::botClientContext(title, desktopHost());
    ClientContext clientContext = co_await std::move(building);
    // Tested before the sheet is made, so that a vanished widget leaves no sheet without a parent
    // behind.
    if (!alive) co_return;
    auto* sheet = new AboutSheet(std::move(clientContext), transport->origin());
    // Started before the sheet is shown and not awaited: a slow server does not hold back the
    // sheet, which opens with the loading text.
    sheet->loadServerVersion(transport);
    auto showing = ui::showBottomSheet(alive, sheet, {.dismiss = ui::Dismiss::Always, .maxHeight = 1.0});
    co_await std::move(showing);
}

}  // namespace about
}  // namespace tavik
