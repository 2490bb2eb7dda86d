/*
 * Holds the shipped interface language codes in one function-local static vector, built on the
 * first call and returned by reference after that.
 */
#include "ui/settings/translations_languages.h"

namespace translations {

const std::vector<std::string>& languages() {
    static const std::vector<std::string> codes{
        "en", "de", "af", "zh-TW", "hr", "nl", "id", "it", "pl", "es", "fr", "ko", "ru", "uk",
        "ja", "sk", "vi", "hu", "fi", "ro", "cs", "ar", "pt-PT", "he", "be", "tr", "zh-CN",
    };
    return codes;
}

} // namespace translations
