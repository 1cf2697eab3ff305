#pragma once

// The host's files in the application-support folder: the settings file, the icon copies and the private
// exports folder of opened attachments. Permissions are set through the file API and checked.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "message_pipeline/core/bytes.h"

namespace tavik::desktop_files {

// Name of the settings file and of its one key.
inline constexpr const char* kSettingsFile = "desktop-settings.json";
inline constexpr const char* kNotificationsKey = "notifications";
// Export folders older than this are deleted at the next start.
inline constexpr std::chrono::hours kExportLifetime{24};

// Whether notices are on: only a JSON object whose "notifications" is the literal false switches them off; a
// missing, unreadable or malformed file leaves them on.
bool readNotificationsSetting(const std::filesystem::path& file);
// The same rule on the file's text.
bool notificationsSettingOf(std::string_view text);
// Writes {"notifications": enabled} to <file>.tmp, flushes it to disk and renames it over `file`.
void writeNotificationsSetting(const std::filesystem::path& file, bool enabled);

// Replaces `file` with the bytes in one rename (written to <file>.tmp and flushed first), owner-only.
void replaceFile(const std::filesystem::path& file, ByteView bytes);

// Creates the folder (and missing parents), sets it to 0700 and checks that it is an owner-only folder of
// this user; throws otherwise.
void ensurePrivateFolder(const std::filesystem::path& folder);

// Deletes the direct sub-folders of `exports` last modified before now - kExportLifetime, with their
// contents. Plain files and symbolic links in `exports` stay; links inside a deleted folder are removed
// themselves, never followed. A folder that cannot be deleted is left for the next start.
void pruneExports(const std::filesystem::path& exports, std::chrono::system_clock::time_point now);

// Deletes the folder and everything in it without following symbolic links; a link is removed itself.
void removeTree(const std::filesystem::path& folder);

// Writes a decrypted attachment to a new owner-only folder "attachment-XXXXXX" (0700) inside `exports` as
// "attachment.<extension>" (0600), flushed to disk; returns the file's path. `extension` must be letters and
// digits only.
std::filesystem::path writeExport(const std::filesystem::path& exports, ByteView bytes,
                                  const std::string& extension);

}  // namespace tavik::desktop_files
