#pragma once

// A text that stays on screen across a change of language: kept as its key and arguments and translated each
// time it is read, so that it follows the language of the moment. A fixed text (from outside, or a test's) is
// read as it was given.

#include <QString>

#include <string>
#include <vector>

#include "tavik_messenger/l10n/l10n.h"

namespace tavik::l10n {

class LocalizedText {
public:
    static LocalizedText ofKey(std::string key, std::vector<Arg> args = {});
    static LocalizedText fixed(QString text);

    // The text in the current language.
    QString text() const;
    // The key; empty for a fixed text.
    const std::string& key() const { return key_; }

private:
    LocalizedText() = default;

    std::string key_;
    std::vector<Arg> args_;
    QString fixed_;
};

}  // namespace tavik::l10n
