#pragma once

// The name of a conversation's protection as the chat list and the app bar show it.

#include <QString>

#include <string_view>

namespace tavik {

// Cloud and legacy conversations in the interface's words; the others by their abbreviations ("DH", "OTP").
QString chatModeText(std::string_view mode);

}  // namespace tavik
