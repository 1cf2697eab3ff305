/*
 * Holds either a key with its arguments or a fixed string; an empty key is what makes text() fall
 * back to the fixed one.
 */
#include "tavik_messenger/l10n/localized_text.h"

#include <utility>

namespace tavik::l10n {

LocalizedText LocalizedText::ofKey(std::string key, std::vector<Arg> args) {
    LocalizedText text;
    text.key_ = std::move(key);
    text.args_ = std::move(args);
    return text;
}

LocalizedText LocalizedText::fixed(QString text) {
    LocalizedText fixed;
    fixed.fixed_ = std::move(text);
    return fixed;
}

QString LocalizedText::text() const {
    return key_.empty() ? fixed_ : tr(key_, args_);
}

}  // namespace tavik::l10n
