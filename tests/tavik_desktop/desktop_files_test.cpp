/*
 * Runs the desktop_files helpers against real temporary folders: the notice switch kept in a JSON
 * file, owner-only folders, the pruning of old exports and the writing of attachment copies. Each
 * test owns a QTemporaryDir that removes its tree at the end. Small helpers write and read text,
 * set ages and read permission bits, so the checks look at what is on disk as well as at return
 * values and exceptions.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tavik_desktop/desktop_files.h"

namespace tavik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path tempPath(const QTemporaryDir& dir) {
    return fs::path(dir.path().toStdString());
}

void writeText(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
}

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// lstat reports on a link itself and not on its target. The mask drops the file type and keeps the
// permission bits with setuid, setgid and sticky, so the result compares directly with 0600 or
// 0700.
mode_t modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// last_write_time takes a time of the file clock, whose epoch may differ from that of the system
// clock, hence the conversion. Call this after filling a folder, because adding an entry renews
// the folder's time.
void age(const fs::path& path, std::chrono::system_clock::duration by) {
    fs::last_write_time(path, std::chrono::file_clock::from_sys(std::chrono::system_clock::now() - by));
}

TEST(DesktopSettings, OnlyTheLiteralFalseSwitchesNoticesOff) {
    QTemporaryDir dir;
    const fs::path file = tempPath(dir) / "desktop-settings.json";
    EXPECT_TRUE(desktop_files::readNotificationsSetting(file));  // no file
    // Notices stay on by default: a string, a number, a missing key, an array, broken JSON and an
    // empty file all read as on, and just the boolean false under the right key reads as off.
    const std::vector<std::pair<std::string, bool>> cases = {
        {R"({"notifications": false})", false},
        {R"({"notifications": true})", true},
        {R"({"notifications": "no"})", true},
        {R"({"notifications": 0})", true},
        {"{}", true},
        {"[false]", true},
        {"{not json", true},
        {"", true},
    };
    for (const auto& [text, enabled] : cases) {
        writeText(file, text);
        EXPECT_EQ(desktop_files::readNotificationsSetting(file), enabled) << text;
    }
}

TEST(DesktopSettings, WriteReplacesTheFileWholeAndLeavesNoTemporary) {
    QTemporaryDir dir;
    const fs::path file = tempPath(dir) / "desktop-settings.json";
    // The old text is longer than the new one, so writing over it without truncation would leave a
    // tail that the exact comparison below catches.
    writeText(file, "garbage that is longer than the new settings text");
    writeText(fs::path(file.string() + ".tmp"), "left over from a crash");

    desktop_files::writeNotificationsSetting(file, false);
    EXPECT_EQ(readText(file), R"({"notifications":false})");
    EXPECT_FALSE(desktop_files::readNotificationsSetting(file));
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));

    desktop_files::writeNotificationsSetting(file, true);
    EXPECT_TRUE(desktop_files::readNotificationsSetting(file));
    // The mode is checked after a replacement, so it holds for the file that took the old one's
    // place and not just for a first write.
    EXPECT_EQ(modeOf(file), 0600);
}

TEST(DesktopSettings, AFailedWriteKeepsTheOldFileAndReportsIt) {
    QTemporaryDir dir;
    const fs::path file = tempPath(dir) / "desktop-settings.json";
    writeText(file, R"({"notifications":false})");
    // The temporary's name is taken by a folder, so the write cannot start.
    fs::create_directory(file.string() + ".tmp");
    // With something inside, the folder cannot be removed as a single entry, so the obstacle holds
    // even against a writer that clears the temporary's name first.
    fs::create_directory(fs::path(file.string() + ".tmp") / "inside");
    EXPECT_ANY_THROW(desktop_files::writeNotificationsSetting(file, true));
    EXPECT_EQ(readText(file), R"({"notifications":false})");
}

TEST(PrivateFolder, IsCreatedWithParentsAndMadeOwnerOnly) {
    QTemporaryDir dir;
    const fs::path folder = tempPath(dir) / "a" / "b";
    desktop_files::ensurePrivateFolder(folder);
    EXPECT_EQ(modeOf(folder), 0700);

    fs::permissions(folder, fs::perms::all);  // someone opened it up
    desktop_files::ensurePrivateFolder(folder);
    EXPECT_EQ(modeOf(folder), 0700);

    const fs::path plainFile = tempPath(dir) / "file";
    writeText(plainFile, "x");
    EXPECT_ANY_THROW(desktop_files::ensurePrivateFolder(plainFile));
}

TEST(ExportPruning, DeletesOnlyOldFoldersAndNeverFollowsLinks) {
    QTemporaryDir dir;
    const fs::path root = tempPath(dir);
    const fs::path exports = root / "exports";
    fs::create_directory(exports);

    // Outside the exports folder: what links inside an old export point at.
    const fs::path outsideFolder = root / "outside";
    fs::create_directory(outsideFolder);
    writeText(outsideFolder / "keep.txt", "precious");
    const fs::path outsideFile = root / "outside.txt";
    writeText(outsideFile, "precious too");

    const fs::path old = exports / "attachment-old";
    fs::create_directories(old / "nested");
    writeText(old / "attachment.pdf", "x");
    writeText(old / "nested" / "deep.txt", "y");
    fs::create_directory_symlink(outsideFolder, old / "folder-link");
    fs::create_symlink(outsideFile, old / "nested" / "file-link");
    // The two ages, 25 hours here and 23 hours for the recent folder, lie on either side of the
    // limit. The times are set after the links and files are in place, since creating those would
    // make the folders young again.
    age(old / "nested", 25h);
    age(old, 25h);

    const fs::path recent = exports / "attachment-recent";
    fs::create_directory(recent);
    writeText(recent / "attachment.png", "z");
    age(recent, 23h);

    const fs::path oldFile = exports / "stray.txt";
    writeText(oldFile, "plain files stay");
    age(oldFile, 24h * 30);

    // A link to a folder in the exports folder is not an export folder of ours: it stays, and so does its
    // target.
    const fs::path oldLink = exports / "linked";
    fs::create_directory_symlink(outsideFolder, oldLink);

    desktop_files::pruneExports(exports, std::chrono::system_clock::now());

    EXPECT_FALSE(fs::exists(fs::symlink_status(old)));
    EXPECT_TRUE(fs::exists(recent / "attachment.png"));
    EXPECT_TRUE(fs::exists(oldFile));
    EXPECT_TRUE(fs::is_symlink(oldLink));
    // The old export held a link to this folder and one to the outside file. A deletion that went
    // through the links instead of removing them would have taken these contents along.
    EXPECT_EQ(readText(outsideFolder / "keep.txt"), "precious");
    EXPECT_EQ(readText(outsideFile), "precious too");
}

TEST(AttachmentExport, WritesAnOwnerOnlyCopyInItsOwnOwnerOnlyFolder) {
    QTemporaryDir dir;
    const fs::path exports = tempPath(dir) / "exports";
    desktop_files::ensurePrivateFolder(exports);
    const std::string content = "%PDF-1.7 decrypted";
    const Bytes bytes(content.begin(), content.end());

    // The same bytes and extension are exported twice to show that equal file names do not
    // collide: each copy gets a folder of its own.
    const fs::path first = desktop_files::writeExport(exports, bytes, "pdf");
    const fs::path second = desktop_files::writeExport(exports, bytes, "pdf");

    EXPECT_EQ(first.filename(), "attachment.pdf");
    EXPECT_EQ(first.parent_path().parent_path(), exports);
    // Searching backwards from position 0 can match at the very start only, which makes this a
    // prefix test.
    EXPECT_EQ(first.parent_path().filename().string().rfind("attachment-", 0), 0u);
    EXPECT_NE(first.parent_path(), second.parent_path());
    EXPECT_EQ(readText(first), content);
    EXPECT_EQ(modeOf(first), 0600);
    EXPECT_EQ(modeOf(first.parent_path()), 0700);

    // The extension becomes part of a path, so a separator in it could lead out of the export
    // folder. An empty one and one with a dot are refused as well.
    for (const char* bad : {"", "pdf/../../x", "p.df"}) {
        EXPECT_ANY_THROW(desktop_files::writeExport(exports, bytes, bad)) << bad;
    }
}

}  // namespace
}  // namespace tavik
