#pragma once

// A directory with one row of every kind the chat lists show, for the list tests:
//   @aaa… direct chat with contact bob ("Bob"), cloud, no title, 100 unread
//   @bbb… direct chat with carol (no contact), dh, title "Project", 99 unread, pinned
//   @eee… direct chat started by contact dave ("Dave"), otp, title "Dave"
//   @ccc… group, muted; @ddd… channel, not muted
//   @fff… direct chat with gina, cloud, title "Old", archived
//   erin: legacy conversation with one unread message; frank: legacy, only a queued message;
//   dave: legacy conversation with a contact, read.
// Contacts: bob "Bob", dave "Dave", zoe "Zoë" (no chat).

#include "tavik_messenger/directory/directory_fixture.h"

namespace tavik::test {

inline const std::string kChatE(32, 'e');
inline const std::string kChatF(32, 'f');

class DirectoryListTest : public DirectoryTest {
protected:
    void seedLists() {
        auto titled = [](bj::object record, const std::string& title) {
            record["title"] = title;
            return record;
        };
        bj::object group = community(kGroup, "group", "member");
        group["viewer_muted"] = true;
        bj::object chats;
        for (const auto& r : {directChat(kChatA, "me", "bob"), titled(directChat(kChatB, "me", "carol", "dh"), "Project"),
                              titled(directChat(kChatE, "dave", "me", "otp"), "Dave"), group,
                              community(kChannel, "channel", "member"),
                              titled(directChat(kChatF, "me", "gina"), "Old")})
            chats[r.at("id").as_string()] = r;
        bj::object module{{"chats", chats},
                          {"contacts", bj::object{{"bob", "Bob"}, {"dave", "Dave"}, {"zoe", "Zoë"}}},
                          {"pinned", bj::object{{"@" + kChatB, true}}},
                          {"archived", bj::object{{"@" + kChatF, true}}},
                          {"read", bj::object{{"dave", 2000}}}};
        bj::array messages;
        std::int64_t sequence = 0;
        for (int i = 0; i < 100; ++i) messages.push_back(message(++sequence, "bob", "me", kChatA));
        for (int i = 0; i < 99; ++i) messages.push_back(message(++sequence, "carol", "me", kChatB));
        messages.push_back(message(++sequence, "erin", "me"));
        messages.push_back(message(++sequence, "dave", "me"));
        seed(module, messages, {queued("frank")});
    }
};

}  // namespace tavik::test
