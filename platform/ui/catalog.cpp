/*
 * Parses plain-text "key = text" catalogs into a sorted map for one locale and looks up keys in
 * it. I18nManager keeps one catalog per locale, the current locale and a fallback locale. The
 * fallback is fixed by the first catalog it receives. Its revision counter goes up whenever the
 * texts it would show may have changed. Lookup tries the current catalog, then the fallback, then
 * returns the key itself.
 */
#include "platform/ui/catalog.h"

#include <fmt/format.h>

namespace kivo_ui {

namespace {

// Only ASCII letters, digits, '-', '_' and '.' are allowed; an empty key is rejected.
bool valid_key(std::string_view key) {
    if (key.empty()) return false;
    for (char c : key) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

kivo::Result<EmbeddedCatalog> EmbeddedCatalog::parse(std::string_view locale, std::string_view text) {
    EmbeddedCatalog catalog;
    catalog.m_locale = std::string(locale);
    size_t line_no = 0;
    size_t pos = 0;
    // Using <= lets a last line without a newline be read; the breaks at end == size stop after
    // it, so "a = 1\nb = 2" yields two entries.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++line_no;
        // The carriage return is stripped so files with CRLF line ends parse the same.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') {
            if (end == text.size()) break;
            continue;
        }
        // The separator must have a space on each side, so "a=b" fails.
        size_t eq = line.find(" = ");
        std::string_view key = eq == std::string_view::npos ? line : line.substr(0, eq);
        if (eq == std::string_view::npos) {
            // "key =" with nothing after it is an empty text.
            if (line.size() >= 2 && line.substr(line.size() - 2) == " =") {
                key = line.substr(0, line.size() - 2);
                // For "k =", eq is 1 and eq + 3 exceeds the length 3, so the value becomes empty.
                eq = line.size() - 2;
            } else {
                return kivo::fail(fmt::format("line {}: expected \"key = text\"", line_no));
            }
        }
        if (!valid_key(key)) return kivo::fail(fmt::format("line {}: bad key \"{}\"", line_no, key));
        std::string value(eq + 3 <= line.size() ? line.substr(eq + 3) : std::string_view());
        // A repeated key fails the whole parse instead of overwriting the first entry.
        if (!catalog.m_entries.emplace(std::string(key), std::move(value)).second)
            return kivo::fail(fmt::format("line {}: duplicate key \"{}\"", line_no, key));
        if (end == text.size()) break;
    }
    return catalog;
}

std::string EmbeddedCatalog::t(std::string_view key) const {
    auto it = m_entries.find(key);
    return it == m_entries.end() ? std::string(key) : it->second;
}

I18nManager::I18nManager(EmbeddedCatalog fallback) {
    // The first catalog given becomes both the fallback and the current locale.
    m_fallback = fallback.locale();
    m_locale = m_fallback;
    add(std::move(fallback));
}

void I18nManager::add(EmbeddedCatalog catalog) {
    std::string locale = catalog.locale();
    // For a default-constructed manager, the first catalog added takes both roles.
    if (m_fallback.empty()) {
        m_fallback = locale;
        m_locale = locale;
    }
    // A catalog for a locale already held replaces the old one.
    m_catalogs.insert_or_assign(locale, std::move(catalog));
    if (locale == m_locale) ++m_revision;  // the shown texts may have changed
}

bool I18nManager::set_locale(std::string_view locale) {
    // An unknown locale is refused, and the locale and revision stay as they were.
    if (m_catalogs.find(locale) == m_catalogs.end()) return false;
    if (locale != m_locale) {
        m_locale = std::string(locale);
        ++m_revision;
    }
    return true;
}

std::string I18nManager::t(std::string_view key) const {
    for (const std::string* loc : {&m_locale, &m_fallback}) {
        auto it = m_catalogs.find(*loc);
        // contains is checked first so a key missing from the current catalog falls through to the
        // fallback instead of returning the key right away.
        if (it != m_catalogs.end() && it->second.contains(key)) return it->second.t(key);
    }
    return std::string(key);
}

}  // namespace kivo_ui
