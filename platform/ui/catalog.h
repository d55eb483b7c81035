#pragma once

// Embedded text catalogs in a plain-text form:
//
//   # Comment lines start with a number sign.
//   # Blank lines separate groups.
//   chat-call-mute = Mute
//
// Keys are letters, digits, '-', '_' and '.'; the text is everything after
// " = " (it may be empty). I18nManager holds one catalog per locale and
// counts language changes in its revision.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace kivo_ui {

class EmbeddedCatalog {
public:
    EmbeddedCatalog() = default;
    // Parses the catalog text; failures name the line ("line 4: ...").
    static kivo::Result<EmbeddedCatalog> parse(std::string_view locale, std::string_view text);

    const std::string& locale() const { return m_locale; }
    // The text of `key`, or the key itself when the catalog lacks it, so a
    // missing entry shows up on screen instead of as a blank.
    std::string t(std::string_view key) const;
    bool contains(std::string_view key) const { return m_entries.find(std::string(key)) != m_entries.end(); }
    size_t size() const { return m_entries.size(); }

private:
    std::string m_locale;
    std::map<std::string, std::string, std::less<>> m_entries;
};

class I18nManager {
public:
    I18nManager() = default;
    explicit I18nManager(EmbeddedCatalog fallback);

    void add(EmbeddedCatalog catalog);
    // Switches language; the revision changes only when the locale does.
    bool set_locale(std::string_view locale);
    const std::string& locale() const { return m_locale; }
    uint64_t revision() const { return m_revision; }
    // The current locale's text, else the fallback catalog's, else the key.
    std::string t(std::string_view key) const;

private:
    std::map<std::string, EmbeddedCatalog, std::less<>> m_catalogs;
    std::string m_fallback;
    std::string m_locale;
    uint64_t m_revision = 0;
};

}  // namespace kivo_ui
