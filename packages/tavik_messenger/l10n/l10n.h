#pragma once

// The interface texts: one table per language, looked up by key. Every visible text goes through tr().
// The current language is program-wide; it changes only at start-up and through selectLanguage().

#include <qcoro/qcorotask.h>
#include <QFont>
#include <QString>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tavik_messenger/l10n/language_notifier.h"
#include "tavik_messenger/storage/session_backend.h"

namespace tavik::l10n {

struct Language {
    const char* code;
    const char* name;  // in its own language; never translated
};

// The supported languages in the order of the language drop-down.
std::span<const Language> languages();
bool isSupported(std::string_view code);

// Credential-store entry of the remembered choice.
inline constexpr const char* kPreferenceKey = "tavik-language-v1";
// Where the compiled-in tables live: <root>/<code>.json.
inline constexpr const char* kAssetRoot = ":/packages/tavik_messenger/assets/i18n";
// The family the Hindi interface is drawn in.
inline constexpr const char* kDevanagariFamily = "Noto Sans Devanagari";

// One value for a {N} placeholder; integers are written in decimal.
class Arg {
public:
    Arg(std::string text) : text_(std::move(text)) {}
    Arg(std::string_view text) : text_(text) {}
    Arg(const char* text) : text_(text) {}
    Arg(const QString& text) : text_(text.toStdString()) {}
    template <class Int>
    requires(std::is_integral_v<Int> && !std::is_same_v<Int, bool> && !std::is_same_v<Int, char>)
        Arg(Int value)
        : text_(std::to_string(value)) {}

    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// The text of `key` in the current language, else in English, else the key itself; every {N} with N below the
// number of arguments becomes args[N], the other placeholders stay as they are.
QString tr(std::string_view key, const std::vector<Arg>& args = {});

// The current language code; "en" until the start-up has chosen one.
std::string language();
// Tells observers of every change of language(), after the new table is in place.
LanguageNotifier& notifier();

// The start-up choice: the remembered code when supported, else the first preferred locale whose language is
// supported (region and script ignored), else "en".
std::string initialLanguage(std::optional<std::string> preference,
                            const std::vector<std::string>& platformLocales);

// Loads English and the start-up language from `assetRoot` and keeps `preference` for later changes. A failed
// read of the preference counts as no choice; a missing or malformed table fails.
QCoro::Task<void> initializeLanguage(std::shared_ptr<SessionBackend> preference,
                                     std::vector<std::string> platformLocales,
                                     QString assetRoot = kAssetRoot);
// The same with the system's preferred locales; needs the GUI toolkit to be up.
QCoro::Task<void> initializeLanguage(std::shared_ptr<SessionBackend> preference);

// Loads the table, remembers the code, then switches. ArgumentError "Unsupported language" for a code that is
// not supported; any failure leaves the current language as it was. Changes run one at a time, in call order.
QCoro::Task<void> selectLanguage(std::string code);

// The theme's text font for a language: Hindi is drawn in the Devanagari family, others keep the theme's own.
QFont localizedTheme(const QFont& theme, std::string_view code);

}  // namespace tavik::l10n
