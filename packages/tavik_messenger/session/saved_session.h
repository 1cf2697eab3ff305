#pragma once

// The signed-in session kept across starts when the user asks to stay signed in.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavik {

class SavedSession {
public:
    // Longest bearer token we keep, in UTF-16 code units.
    static constexpr std::size_t kMaxTokenLength = 16384;

    SavedSession(std::string server, std::string user, std::string token,
                 std::optional<std::int64_t> expiresAt);

    const std::string& server() const { return server_; }
    const std::string& user() const { return user_; }
    const std::string& token() const { return token_; }
    std::optional<std::int64_t> expiresAt() const { return expiresAt_; }

    // True from the expiry second on; a session without a known expiry never expires here.
    bool expired() const;
    bool expiredAt(std::int64_t nowUnixSeconds) const;

    // {"version":1,"server","user","token"[,"expires_at"]}. FormatError "Invalid saved session" for a session
    // that decode would refuse (a token outside 1..16,384 code units, text that is not UTF-8), so that a
    // save never leaves behind a session that cannot be read back.
    std::string encode() const;
    // The parser's FormatError for text that is not JSON; FormatError "Invalid saved session" for any other
    // shape than the one encode writes.
    static SavedSession decode(std::string_view text);

    bool operator==(const SavedSession&) const = default;

private:
    std::string server_;
    std::string user_;
    std::string token_;
    std::optional<std::int64_t> expiresAt_;
};

}  // namespace tavik
