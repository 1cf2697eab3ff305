#pragma once

// The newest sealed drafts, written at once into a small side file beside the account file, for the moments
// that must not wait for the account file's next write (a text the user just sent). A write is a few
// system calls on the calling thread: the text goes to a ".tmp" sibling (owner-only) that is renamed over
// the journal. It is not flushed to the device, so it outlives the program's death (a crash, a kill), not
// the machine's; the account file's own write, which is flushed, makes the journal redundant, and its
// owner then removes it.
//
// What the file holds is the caller's business (sealed text); the journal only stores and hands it back.

#include <QString>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavik {

class DraftJournal {
public:
    // The longest journal read back; a longer file is no journal of ours.
    static constexpr std::size_t kMaxBytes = std::size_t(64) << 20;

    // An empty `file` makes a journal that stores nothing.
    explicit DraftJournal(QString file = {});

    bool active() const { return !file_.isEmpty(); }
    const QString& file() const { return file_; }

    // Replaces the journal with `text`; false when it could not (the old journal may still be there).
    bool write(std::string_view text) const;
    // The journal's text; none when there is none or it cannot be read.
    std::optional<std::string> read() const;
    // True when no journal is left.
    bool remove() const;

private:
    QString file_;
};

}  // namespace tavik
