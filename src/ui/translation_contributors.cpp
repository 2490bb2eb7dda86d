/*
 * Provides the translator credits as a static table built on the first call, and a comparator for
 * sorting rows by name. The comparator groups names by their first byte folded to lower case, then
 * orders each group byte-wise. The table is const, so sorting it needs a copy.
 */
#include "ui/translation_contributors.h"

#include <cctype>

namespace translations {

const std::vector<Contributor>& contributors() {
    // Rows are in no particular order. A language may have several rows and a row several
    // languages, and some codes here, such as "bs" or "th", are not in translations::languages().
    static const std::vector<Contributor> table = {
        {"Nadrel", "nadrel", "nadrel-dev", true, {"de"}},
        {"Amira Haddad", "amirah", "", true, {"ar"}},
        {"Pieter Botha", "pbotha", "", true, {"af"}},
        {"Liang Wen", "liangwen", "", true, {"zh-TW", "zh-CN"}},
        {"Ivana Horvat", "ivanah", "", true, {"hr", "bs"}},
        {"daan de vries", "daandv", "", true, {"nl"}},
        {"Dewi Lestari", "dewil", "", true, {"id"}},
        {"Giulia Conti", "gconti", "", true, {"it"}},
        {"Kasia Nowak", "knowak", "", true, {"pl"}},
        {"Lucía Romero", "luciar", "", true, {"es"}},
        {"Élodie Martin", "elodiem", "", true, {"fr"}},
        {"Min-jun Park", "minjunp", "", true, {"ko"}},
        {"Dmitri Volkov", "dvolkov", "", true, {"ru", "uk", "be"}},
        {"Oksana Bondar", "obondar", "", true, {"uk"}},
        {"Haruto Sato", "hsato", "", true, {"ja"}},
        {"Zuzana Kováčová", "zkovacova", "", true, {"sk", "cs"}},
        {"Nguyen Van An", "nvanan", "", true, {"vi"}},
        {"Bence Szabó", "bszabo", "", true, {"hu"}},
        {"Aino Virtanen", "ainov", "", true, {"fi"}},
        {"Andrei Popescu", "apopescu", "", true, {"ro"}},
        {"Jakub Dvořák", "jdvorak", "", false, {"cs"}},
        {"Yara Mansour", "ymansour", "", true, {"ar"}},
        {"Rui Almeida", "ralmeida", "", true, {"pt-PT"}},
        {"Noa Levi", "noalevi", "", true, {"he"}},
        {"Alena Kazlova", "akazlova", "", true, {"be"}},
        {"Emre Yılmaz", "eyilmaz", "", true, {"tr"}},
        {"Chen Jing", "chenjing", "", true, {"zh-CN"}},
        {"Somchai Wong", "swong", "", true, {"th"}},
        {"Marko Petrović", "mpetrovic", "", false, {"sr", "hr", "bs", "bg"}},
        {"Georgi Ivanov", "givanov", "", true, {"bg"}},
        {"anna Schmidt", "aschmidt", "", false, {"de"}},
    };
    return table;
}

bool credit_order(const Contributor& a, const Contributor& b) {
    if (!a.name.empty() && !b.name.empty()) {
        // The cast keeps bytes above 0x7F from reaching tolower as negative values. A UTF-8 lead
        // byte, such as the first byte of "É", is left unchanged under the C locale, so that name
        // groups after every ASCII letter.
        const auto first_a = std::tolower(static_cast<unsigned char>(a.name[0]));
        const auto first_b = std::tolower(static_cast<unsigned char>(b.name[0]));
        if (first_a != first_b) {
            return first_a < first_b;
        }
    }
    // When the first letters match or either name is empty, plain byte order decides. So "Ab"
    // precedes "aa" because 'A' (65) is below 'a' (97), and an empty name comes first.
    return a.name < b.name;
}

} // namespace translations
