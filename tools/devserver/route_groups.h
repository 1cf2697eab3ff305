#pragma once

// The endpoint groups of the local server, one source file each. A group adds its routes to the router;
// its handlers keep a reference to the server's state. New groups add a function here and a call in
// DevServer's constructor.

namespace tavik::devserver {

class Router;
struct State;

// Registration, sign-in, the account's own record, sign-out and the account options.
void addAuthRoutes(Router& router, State& state);
// Account links (verification, password reset) and the password change.
void addAccountRoutes(Router& router, State& state);
// The safety consent, reports and blocks.
void addSafetyRoutes(Router& router, State& state);
// The user's webhook bots: list, creation, update, token rotation and deletion, and the bot's own view
// of itself under its API token.
void addBotRoutes(Router& router, State& state);
// The server's version.
void addInfoRoutes(Router& router, State& state);
// The device heartbeat.
void addDeviceRoutes(Router& router, State& state);
// Attachment upload: announce, chunks, completion; and download: metadata and chunks.
void addAttachmentRoutes(Router& router, State& state);
// Messages: post, synchronisation pages, history pages, processed versions of received texts.
void addMessageRoutes(Router& router, State& state);
// The server's preparation of an outgoing text before it is sent.
void addPreparationRoutes(Router& router, State& state);
// Direct chats: the user's chat list with its communities, creation, deletion marks.
void addChatRoutes(Router& router, State& state);
// The user's contact list.
void addContactRoutes(Router& router, State& state);
// Communities: catalog pages, info, create, update, join, leave, delete, mute, role.
void addCommunityRoutes(Router& router, State& state);
// Push notification config and subscriptions.
void addNotificationRoutes(Router& router, State& state);
// Published DH keys: lookup, publication, rotation and the resolution of an unfinished rotation.
void addKeyRoutes(Router& router, State& state);
// One-time pads: row reservation and the status of a pad in a chat.
void addOtpRoutes(Router& router, State& state);
// Audio calls: the list, the ICE configuration, start, accept, answer, heartbeat, reject and end.
void addCallRoutes(Router& router, State& state);

}  // namespace tavik::devserver
