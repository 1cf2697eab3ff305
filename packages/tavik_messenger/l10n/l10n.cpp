/*
 * Holds the program-wide language state and turns keys into finished texts. Start-up and later
 * choices take the same path: loadTable() reads a JSON table or finds it in the cache, and
 * makeCurrent() swaps it in and notifies observers. Lookups by tr() read the current table, then
 * the cached English one, and pass the result through fill() for the arguments.
 * initializeLanguage() has to come before selectLanguage(), because it supplies the asset root and
 * the store in which the choice is remembered.
 */
#include "tavik_messenger/l10n/l10n.h"

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

#include <algorithm>
#include <functional>
#include <map>

#include "message_pipeline/core/async/serial_queue.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "tavik_messenger/l10n/resource_font.h"

namespace tavik::l10n {
namespace {

// Calls are made in a statement of their own and the task awaited afterwards: GCC 12 destroys owning
// temporaries of a co_await full-expression twice.

using Table = std::map<std::string, std::string, std::less<>>;

// Each code is also the file name of its table ("de" reads <root>/de.json) and is compared with
// lower-cased locale languages, so it must be lower case and without a region.
constexpr Language kLanguages[] = {
    {"en", "English"}, {"ru", "Русский"},    {"de", "Deutsch"},
    {"tr", "Türkçe"},  {"uk", "Українська"}, {"hi", "हिन्दी"},
};

// `strings` is never null: it starts as an empty table, so a lookup before start-up gives back the
// key. The cache is keyed by code alone and holds tables of one asset root at a time.
struct State {
    std::string language = "en";
    std::shared_ptr<const Table> strings = std::make_shared<Table>();
    std::map<std::string, std::shared_ptr<const Table>, std::less<>> cache;
    QString assetRoot;
    std::shared_ptr<SessionBackend> preference;
};

State& state() {
    static State instance;
    return instance;
}

// One queue for the whole program. With "de" and then "tr" chosen quickly, the second waits for
// the first to be stored, so the stored and the shown language both end as "tr".
async::SerialQueue& changes() {
    static async::SerialQueue queue;
    return queue;
}

const std::string* find(const Table& table, std::string_view key) {
    const auto it = table.find(key);
    return it == table.end() ? nullptr : &it->second;
}

// One pass: text inserted from an argument is never searched again.
std::string fill(std::string_view text, const std::vector<Arg>& args) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '{') {
            std::size_t j = i + 1;
            // With two arguments, "{1}" gives n = 1 and is replaced, while "{12}" goes from 1 to
            // 12, leaves the range and is copied unchanged. Further digits can only make the
            // number larger, so a number once out of range stays out.
            std::size_t n = 0;
            bool inRange = true;
            while (j < text.size() && text[j] >= '0' && text[j] <= '9') {
                // Past the argument count the number no longer matters; stop before it can overflow.
                if (inRange) {
                    n = n * 10 + static_cast<std::size_t>(text[j] - '0');
                    inRange = n < args.size();
                }
                ++j;
            }
            if (j > i + 1 && j < text.size() && text[j] == '}') {
                if (inRange) {
                    out += args[n].text();
                } else {
                    out.append(text.substr(i, j + 1 - i));
                }
                i = j + 1;
                continue;
            }
        }
        // Also reached by a brace that opens no placeholder, such as "{}" or "{name}": only the
        // brace is copied, and the scan goes on with the character after it.
        out += text[i];
        ++i;
    }
    return out;
}

std::shared_ptr<const Table> readTable(const QString& root, const std::string& code) {
    QFile file(root + "/" + QString::fromStdString(code) + ".json");
    if (!file.open(QIODevice::ReadOnly)) throw StateError("Missing language table: " + code);
    const QByteArray bytes = file.readAll();
    const auto value =
        json::parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (!value.is_object()) throw FormatError("Invalid language table: " + code);
    auto table = std::make_shared<Table>();
    for (const auto& entry : value.get_object()) {
        if (!entry.value().is_string()) throw FormatError("Invalid language table: " + code);
        table->emplace(std::string(entry.key()), std::string(entry.value().get_string()));
    }
    return table;
}

std::shared_ptr<const Table> loadTable(const std::string& code) {
    auto& s = state();
    // A table enters the cache only after it was read completely, so a failed load leaves nothing
    // behind and the next call tries the file again.
    if (const auto it = s.cache.find(code); it != s.cache.end()) return it->second;
    auto table = readTable(s.assetRoot, code);
    s.cache.emplace(code, table);
    return table;
}

// Qt's own texts (standard buttons, file and colour dialogs, context menus) from the toolkit's table of the
// language, where Qt ships one; English otherwise. Installing it makes Qt retranslate its own widgets.
void useToolkitTexts(const std::string& code) {
    // The application owns the translator and may delete it first; the QPointer then turns null,
    // so it is not deleted a second time here.
    static QPointer<QTranslator> installed;
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
    }
    if (code == "en") return;
    auto* translator = new QTranslator(app);
    if (translator->load(QStringLiteral("qt_") + QString::fromStdString(code),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator);
        installed = translator;
    } else {
        delete translator;
    }
}

// The new table is in place before observers hear of the change, so their rebuild reads it.
void makeCurrent(const std::string& code, std::shared_ptr<const Table> table) {
    auto& s = state();
    s.strings = std::move(table);
    // Applying the language already in use still replaces the table but notifies nobody. Starting
    // in English therefore sends no signal.
    if (s.language == code) return;
    s.language = code;
    useToolkitTexts(code);
    emit notifier().languageChanged();
}

std::string localeLanguage(const std::string& locale) {
    // Cuts at the first separator: "de-AT" and "de_AT" both give "de", and a locale without one is
    // taken whole.
    std::string language = locale.substr(0, locale.find_first_of("-_"));
    for (char& c : language) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return language;
}

QCoro::Task<void> applyLanguage(std::string code) {
    const std::shared_ptr<SessionBackend> preference = state().preference;
    if (!preference) throw StateError("Language not initialised");
    // The order makes a failure harmless to the current language: a bad table throws before
    // anything is stored, and a failed write throws before the switch.
    auto table = loadTable(code);
    auto storing = preference->write(code);
    co_await std::move(storing);
    makeCurrent(code, std::move(table));
}

}  // namespace

std::span<const Language> languages() {
    return kLanguages;
}

bool isSupported(std::string_view code) {
    return std::any_of(std::begin(kLanguages), std::end(kLanguages),
                       [code](const Language& l) { return code == l.code; });
}

QString tr(std::string_view key, const std::vector<Arg>& args) {
    const auto& s = state();
    const std::string* text = find(*s.strings, key);
    if (text == nullptr) {
        // English is looked for only in the cache, where start-up puts it; nothing is loaded from
        // here. If it lacks the key too, the key itself is shown, with its placeholders filled as
        // well.
        const auto english = s.cache.find(std::string_view("en"));
        if (english != s.cache.end()) text = find(*english->second, key);
    }
    return QString::fromStdString(fill(text != nullptr ? std::string_view(*text) : key, args));
}

std::string language() {
    return state().language;
}

LanguageNotifier& notifier() {
    static LanguageNotifier instance;
    return instance;
}

std::string initialLanguage(std::optional<std::string> preference,
                            const std::vector<std::string>& platformLocales) {
    // A remembered code that is no longer in the list is passed over, and the locales decide as if
    // nothing had been stored.
    if (preference && isSupported(*preference)) return *preference;
    for (const auto& locale : platformLocales) {
        const std::string language = localeLanguage(locale);
        if (isSupported(language)) return language;
    }
    return "en";
}

QCoro::Task<void> initializeLanguage(std::shared_ptr<SessionBackend> preference,
                                     std::vector<std::string> platformLocales, QString assetRoot) {
    if (!preference) throw ArgumentError("No language preference");
    auto& s = state();
    if (s.assetRoot != assetRoot) {
        // Tables from the old root would otherwise be found under the same codes and used in place
        // of the new ones.
        s.cache.clear();
        s.assetRoot = assetRoot;
    }
    // The result is dropped on purpose: the call puts English in the cache for the fallback in
    // tr(), and a missing English table stops the start-up here.
    loadTable("en");
    s.preference = preference;
    std::optional<std::string> remembered;
    try {
        auto reading = preference->read();
        remembered = co_await std::move(reading);
    } catch (...) {
        // An unreadable choice is no choice: the system languages decide.
    }
    const std::string code = initialLanguage(remembered, platformLocales);
    auto table = loadTable(code);
    makeCurrent(code, std::move(table));
}

QCoro::Task<void> initializeLanguage(std::shared_ptr<SessionBackend> preference) {
    std::vector<std::string> locales;
    for (const QString& locale : QLocale::system().uiLanguages()) locales.push_back(locale.toStdString());
    auto starting = initializeLanguage(std::move(preference), std::move(locales), QString(kAssetRoot));
    co_await std::move(starting);
}

QCoro::Task<void> selectLanguage(std::string code) {
    if (!isSupported(code)) throw ArgumentError("Unsupported language");
    // The lambda is no coroutine itself; applyLanguage() takes the code by value, so its frame
    // owns the text after the lambda has returned.
    std::function<QCoro::Task<void>()> operation = [code] { return applyLanguage(code); };
    auto changing = changes().run<void>(std::move(operation));
    co_await std::move(changing);
}

QFont localizedTheme(const QFont& theme, std::string_view code) {
    if (code != "hi") return theme;
    // The font ships inside the binary; it can only be registered once a GUI application exists.
    static bool registered = false;
    // The flag is set only once a GUI application exists, so an earlier call does not use up the
    // single registration.
    if (!registered && qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        registered = true;
        for (const char* file : {":/packages/tavik_messenger/fonts/NotoSansDevanagari-Regular.ttf",
                                 ":/packages/tavik_messenger/fonts/NotoSansDevanagari-Bold.ttf"}) {
            addResourceFont(QString::fromLatin1(file));
        }
    }
    QFont font = theme;
    QStringList families = theme.families();
    // A font may name just one family and have an empty list; that family is added so that it
    // remains as a fallback behind the Devanagari one.
    if (families.isEmpty()) families.append(theme.family());
    // Removing the family first keeps it from being listed twice when the given font has already
    // been through this function.
    families.removeAll(kDevanagariFamily);
    families.prepend(kDevanagariFamily);
    font.setFamilies(families);
    return font;
}

}  // namespace tavik::l10n
