#pragma once

// What the chat screen hands to the edition's chat list: the account's directory and the chat screen's
// callbacks. A plain immutable record; the chat screen builds a fresh one on every refresh.

#include <functional>
#include <optional>
#include <string>

namespace tavik {

class DirectoryController;

struct DirectoryActions {
    // Not owned: the chat screen keeps the controller for longer than any list it builds.
    DirectoryController* directory = nullptr;
    // The conversation open beside or instead of the list ("" for none): the chat list marks its row.
    std::string openKey;
    std::function<void(const std::string& key)> openChat;
    std::function<void(const std::string& contactId)> openContact;
    std::function<void(const std::string& contactId)> deleteContact;
    std::function<void(const std::string& key)> deleteChat;
    // None: a new contact.
    std::function<void(const std::optional<std::string>& contactId)> editContact;
    std::function<void()> newChat;
};

}  // namespace tavik
