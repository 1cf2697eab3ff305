/*
 * Holds the conversation's state as plain fields; a command sets its fields first and emits
 * changed() last, so that listeners read values that belong together. Reports that carry a key are
 * compared with the open one, so a late report from a conversation already left is ignored.
 */
#include "tavik_messenger/conversation/open_conversation.h"

#include <utility>

namespace tavik {

OpenConversation::OpenConversation(QObject* parent) : QObject(parent) {}

bool OpenConversation::open(Opening opening) {
    if (deleting_) return false;
    anchorSequence_ = opening.sequence;
    ++openCount_;
    revealId_.reset();
    timelineReported_ = false;
    openReadMark_ = opening.readMark;
    openHadUnread_ = opening.hadUnread;
    readThrough_ = openReadMark_;
    openKey_ = std::move(opening.key);
    peerField_ = std::move(opening.peer);
    listShown_ = false;
    emit changed();
    return true;
}

void OpenConversation::showList() {
    listShown_ = true;
    emit changed();
}

void OpenConversation::startDeletion() {
    deleting_ = true;
    emit changed();
}

void OpenConversation::endDeletion(const std::optional<std::string>& removedKey) {
    // openKey_ is not cleared: behind the list it still names the removed chat until the next
    // opening.
    if (removedKey && *removedKey == openKey_) listShown_ = true;
    deleting_ = false;
    emit changed();
}

void OpenConversation::reveal(const std::string& key, std::string clientId) {
    if (key == openKey_) revealId_ = std::move(clientId);
}

bool OpenConversation::reportReadThrough(const std::string& key, std::int64_t sequence) {
    if (key != openKey_) return false;
    readThrough_ = sequence;
    return true;
}

void OpenConversation::reportTimeline() {
    timelineReported_ = true;
}

}  // namespace tavik
