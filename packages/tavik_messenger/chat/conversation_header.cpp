/*
 * Builds both forms of the head once, a community pane and a conversation pane in one layout, and
 * afterwards only switches and refills them. update() stores the callbacks and the text keys,
 * fills the pane the entry calls for and ends in retranslate(), which draws the texts that depend
 * on the language. Because keys are kept in place of finished texts, the language signal can run
 * retranslate() alone.
 */
#include "tavik_messenger/chat/conversation_header.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "tavik_messenger/chat/conversation_column.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/outlined_line_edit.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/text_field.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik {

// The order of the tests decides: "otp" and "cloud" return before the DH flags are looked at, so
// "cloud" with dhEnabled set still gives s098. With mode "dh", an enabled key that is not unlocked
// gives s100, and s101 applies only when no key is enabled. dhRequired counts last, for the modes
// that are left.
const char* protectionLineKey(const std::string& mode, bool dhEnabled, bool dhUnlocked, bool dhRequired) {
    if (mode == "otp") return "s097";
    if (mode == "cloud") return "s098";
    if (dhEnabled) return dhUnlocked ? "s099" : "s100";
    if (mode == "dh") return "s101";
    if (dhRequired) return "s102";
    return "s103";
}

// The initializers rely on the member order in the class: community_ and conversation_ must be
// built before the labels and buttons that take them as parent.
ConversationHeader::ConversationHeader(QWidget* parent)
    : QWidget(parent),
      community_(new QWidget(this)),
      communityTitle_(ui::plainLabel({}, ui::TextStyle::TitleMedium, community_)),
      communityInfoButton_(ui::makeButton(ui::ButtonVariant::Text, {}, community_)),
      conversation_(new QWidget(this)),
      peer_(new ui::TextField({}, conversation_)),
      addContactButton_(ui::makeIconButton("person_add", {}, conversation_)),
      title_(ui::plainLabel({}, ui::TextStyle::TitleSmall, conversation_)),
      contactName_(ui::plainLabel({}, ui::TextStyle::BodyMedium, conversation_)),
      protection_(ui::plainLabel({}, ui::TextStyle::BodySmall, conversation_, "muted")) {
    setObjectName(QStringLiteral("conversationHeader"));
    ui::setSurface(this, "bar");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(ui::spacing::kL, ui::spacing::kS, ui::spacing::kL, ui::spacing::kS);
    outer->setSpacing(0);
    outer->addWidget(community_);
    outer->addWidget(conversation_);

    community_->setObjectName(QStringLiteral("conversationHeader.community"));
    communityTitle_->setObjectName(QStringLiteral("conversationHeader.communityTitle"));
    communityInfoButton_->setObjectName(QStringLiteral("conversationHeader.communityInfo"));
    // The text button pads its label; the title above starts where that label does.
    communityTitle_->setContentsMargins(ui::spacing::kM, 0, 0, 0);
    // The handler reads the member at click time, so update() can swap the callback without a
    // reconnect. Until a callback is set, a click does nothing.
    connect(communityInfoButton_, &QPushButton::clicked, this, [this] {
        if (communityInfo_) communityInfo_();
    });
    auto* communityColumn = new QVBoxLayout(community_);
    communityColumn->setContentsMargins(0, 0, 0, 0);
    communityColumn->setSpacing(0);
    communityColumn->addWidget(communityTitle_);
    communityColumn->addWidget(communityInfoButton_, 0, Qt::AlignLeft);

    peer_->setObjectName(QStringLiteral("conversationHeader.peer"));
    peer_->lineEdit()->setReadOnly(true);
    addContactButton_->setObjectName(QStringLiteral("conversationHeader.addContact"));
    connect(addContactButton_, &QToolButton::clicked, this, [this] {
        if (addContact_) addContact_();
    });
    title_->setObjectName(QStringLiteral("conversationHeader.title"));
    contactName_->setObjectName(QStringLiteral("conversationHeader.contactName"));
    protection_->setObjectName(QStringLiteral("conversationHeader.protection"));
    auto* peerRow = new QHBoxLayout;
    peerRow->setContentsMargins(0, 0, 0, 0);
    peerRow->setSpacing(ui::spacing::kS);
    peerRow->addWidget(peer_, 1);
    peerRow->addWidget(addContactButton_, 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout(conversation_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(ui::spacing::kXs);
    column->addLayout(peerRow);
    column->addWidget(title_);
    column->addWidget(contactName_);
    column->addWidget(protection_);

    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, &ConversationHeader::retranslate);
    // Draws the default keys s191 and s103, so the info button and the protection line have a text
    // before the first update().
    retranslate();
}

void ConversationHeader::update(const ConversationView& view, const ConversationCallbacks& callbacks) {
    addContact_ = callbacks.addContact;
    communityInfo_ = callbacks.communityInfo;
    const ChatEntry& entry = view.entry;
    const bool community = entry.community();
    // Exactly one pane is shown. The other keeps its last texts until an entry of its kind arrives
    // and its branch fills it again.
    community_->setVisible(community);
    conversation_->setVisible(!community);
    if (community) {
        ui::setPlainText(communityTitle_, QString::fromStdString(entry.title));
        // Any type other than "channel" takes s191. Only the key is stored here; retranslate()
        // below puts it on the button.
        kindKey_ = entry.type == "channel" ? "s190" : "s191";
    } else {
        peer_->setText(QString::fromStdString(view.peerText));
        // With an empty peer text there is nobody to add, so the button stays visible but
        // disabled.
        addContactButton_->setEnabled(!view.peerText.empty());
        ui::setPlainText(title_, QString::fromStdString(entry.title));
        title_->setVisible(!entry.title.empty());
        ui::setPlainText(contactName_, view.contactName);
        contactName_->setVisible(view.isContact);
        protectionKey_ = protectionLineKey(entry.mode, view.dhEnabled, view.dhUnlocked, view.dhRequired);
    }
    retranslate();
}

void ConversationHeader::retranslate() {
    // The word for the kind is translated first and then passed into s094 as its argument, so both
    // parts change with the language.
    communityInfoButton_->setText(l10n::tr("s094", {l10n::tr(kindKey_)}));
    peer_->setLabel(l10n::tr("s096"));
    addContactButton_->setToolTip(l10n::tr("s095"));
    // Read back from the tooltip, so the tooltip has to be set first.
    addContactButton_->setAccessibleName(addContactButton_->toolTip());
    ui::setPlainText(protection_, l10n::tr(protectionKey_));
}

}  // namespace tavik
