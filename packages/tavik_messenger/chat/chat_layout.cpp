// The screen's widgets: for now a plain bar (title, user, status, sync and sign-out), the chat list and a
// conversation pane, side by side from 850 px.
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "tavik_messenger/chat/chat_screen.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/presentation/presentation_scope.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik {
namespace {

constexpr int kTwoPaneWidth = 850;
constexpr int kListWidth = 300;

}  // namespace

void ChatScreen::buildLayout() {
    ui::setSurface(this, "page");
    auto* bar = new QWidget(this);
    auto* barRow = new QHBoxLayout(bar);
    backButton_ = new QPushButton(bar);
    backButton_->setObjectName(QStringLiteral("backButton"));
    connect(backButton_, &QPushButton::clicked, this, &ChatScreen::back);
    barRow->addWidget(backButton_);
    auto* titles = new QVBoxLayout;
    title_ = ui::plainLabel({}, ui::TextStyle::TitleMedium, bar);
    title_->setObjectName(QStringLiteral("chatTitle"));
    titles->addWidget(title_);
    // The user id comes from the server: plain text.
    user_ = ui::plainLabel({}, ui::TextStyle::BodySmall, bar);
    user_->setObjectName(QStringLiteral("userId"));
    titles->addWidget(user_);
    status_ = ui::plainLabel({}, ui::TextStyle::BodySmall, bar);
    status_->setObjectName(QStringLiteral("status"));
    titles->addWidget(status_);
    barRow->addLayout(titles, 1);
    refreshButton_ = new QPushButton(bar);
    refreshButton_->setObjectName(QStringLiteral("refreshButton"));
    connect(refreshButton_, &QPushButton::clicked, this, [this] { start(refresh()); });
    barRow->addWidget(refreshButton_);
    signOut_ = new QPushButton(bar);
    signOut_->setObjectName(QStringLiteral("signOutButton"));
    connect(signOut_, &QPushButton::clicked, this, [this] { start(logout()); });
    barRow->addWidget(signOut_);

    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("chatList"));
    connect(list_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        openPeer(item->data(Qt::UserRole).toString().toStdString());
    });
    conversation_ = new QWidget(this);
    conversation_->setObjectName(QStringLiteral("conversationPane"));
    auto* column = new QVBoxLayout(conversation_);
    conversationTitle_ = ui::plainLabel({}, ui::TextStyle::TitleMedium, conversation_);
    conversationTitle_->setObjectName(QStringLiteral("conversationTitle"));
    column->addWidget(conversationTitle_);
    column->addStretch(1);
    placeholder_ = ui::plainLabel({}, ui::TextStyle::BodyMedium, this);
    placeholder_->setObjectName(QStringLiteral("placeholder"));
    placeholder_->setAlignment(Qt::AlignCenter);

    auto* body = new QHBoxLayout;
    body->addWidget(list_);
    body->addWidget(conversation_, 1);
    body->addWidget(placeholder_, 1);
    auto* page = new QVBoxLayout(this);
    page->addWidget(bar);
    page->addLayout(body, 1);
}

void ChatScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    rebuild();
}

void ChatScreen::rebuild() {
    if (title_ == nullptr || !state_.directory.isSet()) return;
    const ChatScreenState& state = state_;
    DirectoryController& directory = this->directory();
    title_->setText(PresentationScope::titleOf(this));
    ui::setPlainText(user_, QString::fromStdString(account_.client->userId()));
    ui::setPlainText(status_, state.status);
    refreshButton_->setText(l10n::tr("s092"));
    refreshButton_->setEnabled(!state.refreshing);
    signOut_->setText(l10n::tr("s093"));
    signOut_->setEnabled(!state.leaving);
    backButton_->setText(l10n::tr("s082"));
    backButton_->setVisible(!state.listShown);

    const auto chats = directory.chats();
    list_->clear();
    for (const ChatEntry& entry : *chats) {
        QString text = QString::fromStdString(entry.title.empty() ? directory.name(entry.peer) : entry.title);
        if (entry.unread > 0) text += QStringLiteral(" (%1)").arg(entry.unread);
        auto* item = new QListWidgetItem(text, list_);
        item->setData(Qt::UserRole, QString::fromStdString(entry.key()));
        item->setData(Qt::UserRole + 1, static_cast<qlonglong>(entry.unread));
    }
    if (!state.listShown) {
        std::string name;
        try {
            const ChatEntry entry = directory.entry(state.openKey);
            name = entry.title.empty() ? directory.name(entry.peer) : entry.title;
        } catch (const std::exception&) {
            name = state.openKey;
        }
        ui::setPlainText(conversationTitle_, QString::fromStdString(name));
    }
    const bool twoPanes = width() >= kTwoPaneWidth;
    list_->setFixedWidth(twoPanes ? kListWidth : QWIDGETSIZE_MAX);
    list_->setMaximumWidth(twoPanes ? kListWidth : QWIDGETSIZE_MAX);
    list_->setMinimumWidth(0);
    list_->setVisible(twoPanes || state.listShown);
    conversation_->setVisible(!state.listShown);
    placeholder_->setText(l10n::tr("s113"));
    placeholder_->setVisible(twoPanes && state.listShown);
    emit rebuilt();
}

}  // namespace tavik
