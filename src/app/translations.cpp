/*
 * Picks and installs the UI translation. A configured language is used if it is bundled and loads;
 * otherwise the setting is cleared and the system's preferred languages are tried in order.
 * Settings are saved at the end in every case, which also persists a cleared language.
 */
#include <algorithm>

#include "app/application.h"
#include "ui/settings/translations_languages.h"
#include "util/logging.h"
#include "util/mac/system_helpers.h"

namespace {

// "corvala_<code>" in :/translations; Qt also tries the code shortened at its last "-", "_" or ".",
// so that a region without a file of its own falls back to its language.
bool load(QTranslator& translator, const std::string& code) {
    return translator.load(QString::fromStdString("corvala_" + code), ":/translations", "-_.", ".qm");
}

} // namespace

void Application::load_translations() {
    std::optional<std::string> configured;
    {
        std::lock_guard lock(m_settings->mutex());
        configured = m_settings->value().language;
    }
    bool loaded = false;
    // An empty language string counts as not configured and goes straight to the system languages.
    if (configured && !configured->empty()) {
        const auto& bundled = translations::languages();
        if (std::find(bundled.begin(), bundled.end(), *configured) != bundled.end()) {
            if (load(m_translator, *configured)) {
                loaded = true;
            } else if (*configured == "en") {
                logging::warning() << "Translation not bundled: " << *configured;
                loaded = true;
            } else {
                logging::error() << "Failed to load translations for the configured language " << *configured;
            }
        }
        // A language that is not bundled or failed to load is forgotten, so the next start does
        // not try it again.
        if (!loaded) {
            std::lock_guard lock(m_settings->mutex());
            m_settings->value().language.reset();
        }
    }
    if (!loaded) {
        // The first system language with a loadable file wins; with none, the texts stay in
        // English.
        for (const auto& code : util::mac::country_language_codes()) {
            if (load(m_translator, code)) {
                loaded = true;
                break;
            }
        }
        if (!loaded) {
            logging::warning() << "Failed to load system language translations: "
                               << m_translator.language().toStdString();
        }
    }
    if (loaded) {
        // English is the texts' own language: nothing to install.
        const QString language = m_translator.language();
        if (!language.isEmpty() && language != "en" && !QCoreApplication::installTranslator(&m_translator)) {
            logging::error() << "Failed to install translator: " << language.toStdString();
        }
    }
    save_settings();
}
