/*
 * Works on the changelog as Markdown text. Version headings, "#" or "##" followed by a version and
 * white space that reaches a line feed, are found by hand-written scanning rather than a regex.
 * The code cuts out the text from one version's heading to a stop heading, reshapes headings and
 * sections for display, and picks the range and banner from the launch state. Fetching goes
 * through ui_fetch_body. A cancellation passes through the cache's fetch function as an exception
 * and is logged only by the outer calls, so it never comes back from that function as a value.
 */
#include "online/changelog.h"

#include <QDirIterator>
#include <QRegularExpression>

#include <cstring>

#include "util/logging.h"

namespace online {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_version_character(char c) {
    return c == '.' || (c >= '0' && c <= '9');
}

struct Heading {
    std::size_t start = 0; // the line feed before the heading
    std::size_t end = 0;   // just behind the last line feed of the white space after the version
    std::string version;
};

// The heading "\n#{1,2}\s*VERSION\s*\n" starting at `at` (a line feed), matched as the leftmost
// greedy match would be: VERSION is `literal`, or a run of digits and dots when there is none.
std::optional<Heading> heading_at(const std::string& text, std::size_t at, const std::string* literal) {
    std::size_t hashes = 0;
    // Up to two '#' are counted, and the longer form is tried first. "\n## 1.2\n" matches with
    // two; for "\n##x" both tries fail, because with one hash the version would have to start at
    // the second '#'. A heading is only found after a line feed, so one on the very first line of
    // `text` is not.
    while (hashes < 2 && at + 1 + hashes < text.size() && text[at + 1 + hashes] == '#') {
        ++hashes;
    }
    for (; hashes > 0; --hashes) {
        std::size_t position = at + 1 + hashes;
        while (position < text.size() && is_space(text[position])) {
            ++position;
        }
        const std::size_t version_start = position;
        if (literal != nullptr) {
            // Only the literal's length is compared here; the white-space run below must still
            // reach a line feed, so the literal "1.2" does not match a heading "1.20".
            if (text.compare(position, literal->size(), *literal) != 0) {
                continue;
            }
            position += literal->size();
        } else {
            while (position < text.size() && is_version_character(text[position])) {
                ++position;
            }
            if (position == version_start) {
                continue;
            }
        }
        const std::size_t version_end = position;
        std::optional<std::size_t> last_line_feed;
        // The whole white-space run is consumed and `end` lands after its last line feed; for
        // example, "## 1.2 \n\n  - x" ends at "  - x", with the blank line absorbed.
        while (position < text.size() && is_space(text[position])) {
            if (text[position] == '\n') {
                last_line_feed = position;
            }
            ++position;
        }
        if (!last_line_feed) {
            continue;
        }
        return Heading{at, *last_line_feed + 1, text.substr(version_start, version_end - version_start)};
    }
    return std::nullopt;
}

std::optional<Heading> find_heading(const std::string& text, std::size_t from, const std::string* literal) {
    for (auto at = text.find('\n', from); at != std::string::npos; at = text.find('\n', at + 1)) {
        if (auto heading = heading_at(text, at, literal)) {
            return heading;
        }
    }
    return std::nullopt;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\n\r");
    if (first == std::string::npos) {
        return {};
    }
    // Only space, tab, line feed and carriage return are trimmed.
    return text.substr(first, text.find_last_not_of(" \t\n\r") - first + 1);
}

std::optional<semver::version> parse_strict(const std::string& text) {
    try {
        // Any exception from semver::parse becomes none.
        return semver::parse(text, true);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

std::optional<ChangelogVersionText> extract_changelog_version_text(const std::string& document,
                                                                   const std::string& version,
                                                                   std::optional<std::string> end, bool inclusive) {
    // An end equal to the start version means that version alone.
    if (end && *end == version) {
        end.reset();
        inclusive = false;
    }
    const auto start = find_heading(document, 0, &version);
    if (!start) {
        return std::nullopt;
    }
    std::size_t cut_end = document.size();
    // Without an end, the cut stops at the next version heading of any kind, giving one version's
    // section. With an exclusive end it stops before that version's heading. With an inclusive end
    // it runs on through that section, up to the next heading or the end of the document.
    if (const auto stop = find_heading(document, start->end, end ? &*end : nullptr)) {
        cut_end = stop->start;
        if (end && inclusive) {
            const auto after_end = find_heading(document, stop->end, nullptr);
            cut_end = after_end ? after_end->start : document.size();
        }
    }
    ChangelogVersionText result;
    // The cut starts at the line feed before the heading, so find_heading below can see the first
    // heading of the cut.
    result.text = document.substr(start->start, cut_end - start->start) + "\n";
    result.version = version;
    result.oldest_version = version;
    for (auto heading = find_heading(result.text, 0, nullptr); heading;
         heading = find_heading(result.text, heading->end, nullptr)) {
        // The last heading in document order within the cut is taken as the oldest version.
        result.oldest_version = heading->version;
    }
    return result;
}

std::string reshape_changelog_markdown(const std::string& markdown) {
    enum class State { Text, OneHash, Heading, Section, LineStart };
    State state = State::Text;
    std::string output;
    std::string heading;
    std::string section;
    bool intro_done = false;

    const auto end_section = [&] {
        const std::string text = trimmed(section);
        section.clear();
        if (!text.empty() && !intro_done) {
            // The first non-empty section is placed above its heading as an introduction. Example:
            // "\n## 2.0\nIntro\n- fix\n" becomes "\n\nIntro\n\n## 2.0\n\n- fix\n". The trailing
            // "-" restores the dash that ended the section.
            output += "\n" + text + "\n\n" + heading + "\n-";
            intro_done = true;
        } else {
            // Later sections, and any empty first one, stay under their heading, followed by a
            // blank line.
            output += heading + "\n" + text + "\n\n-";
        }
        heading.clear();
    };

    for (const char c : markdown) {
        switch (state) {
        case State::Text:
            if (c == '#') {
                heading += c;
                state = State::OneHash;
            } else {
                output += c;
            }
            break;
        case State::OneHash:
            if (c == '#') {
                heading += c;
                state = State::Heading;
            } else {
                output += heading;
                output += c;
                heading.clear();
                state = State::Text;
            }
            break;
        case State::Heading:
            if (c == '\n') {
                heading += c;
                state = State::Section;
            } else if (c == '#') {
                output += heading;
                output += '#';
                heading.clear();
                state = State::Text;
            } else {
                heading += c;
            }
            break;
        case State::Section:
            section += c;
            if (c == '\n') {
                state = State::LineStart;
            }
            break;
        case State::LineStart:
            // A section runs until a line starts with '-'; blank lines keep the state at
            // LineStart, and any other character returns it to Section.
            if (c == '-') {
                end_section();
                state = State::Text;
            } else {
                section += c;
                if (c != '\n') {
                    state = State::Section;
                }
            }
            break;
        }
    }
    // A heading or section still open at the end of the input is appended, surrounded by line
    // feeds.
    if (!heading.empty()) {
        output += "\n" + heading + "\n";
    }
    if (!section.empty()) {
        output += "\n" + section + "\n";
    }
    return output;
}

std::optional<ChangelogBanner> find_changelog_banner(const QString& folder) {
    // The search is recursive, and only the first file the iterator yields is considered.
    QDirIterator files(folder, {"changelog-banner*"}, QDir::Files, QDirIterator::Subdirectories);
    if (!files.hasNext()) {
        return std::nullopt;
    }
    const QString path = files.next();
    // This takes the first digit-dot triple anywhere in the path, folder names included; for
    // example, "banners/changelog-banner-2.3.0.png" gives "2.3.0".
    static const QRegularExpression pattern(R"(\d+\.\d+\.\d+)");
    const auto match = pattern.match(path);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const auto version = parse_strict(match.captured(0).toStdString());
    if (!version) {
        return std::nullopt;
    }
    return ChangelogBanner{path, version->str()};
}

ChangelogRange choose_changelog_range(const ChangelogInfo& info, const std::optional<ChangelogBanner>& banner,
                                      bool new_version_launched,
                                      const std::optional<semver::version>& last_used_version) {
    ChangelogRange range;
    if (new_version_launched && last_used_version) {
        // After an upgrade, the range stops before the last version that was used, exclusively.
        range.end = last_used_version->str();
    }
    if (banner && !info.new_version_launch) {
        if (!range.end) {
            range.end = banner->version;
            range.inclusive = true;
        } else {
            const auto banner_version = parse_strict(banner->version);
            const auto end_version = parse_strict(*range.end);
            // The banner replaces the end only when it is not newer, which extends the range back.
            // With last used 2.1.0, a banner of 2.0.0 gives an inclusive end of 2.0.0, while a
            // banner of 2.2.0 leaves the exclusive end at 2.1.0. An unparsable version changes
            // nothing.
            if (banner_version && end_version && *banner_version <= *end_version) {
                range.end = banner->version;
                range.inclusive = true;
            }
        }
    }
    return range;
}

bool changelog_banner_fits(const ChangelogInfo& info, const std::optional<ChangelogBanner>& banner,
                           const std::optional<semver::version>& oldest_shown) {
    if (!info.show_banner || !banner || !oldest_shown) {
        return false;
    }
    const auto banner_version = parse_strict(banner->version);
    // Example: with 2.1.0 as the oldest version shown, a banner of 2.1.0 fits and one of 2.0.0
    // does not.
    return banner_version && *banner_version >= *oldest_shown;
}

FetchOptions ChangelogOptions::default_fetch() {
    FetchOptions options;
    // Only the body cap of 2 MiB differs from the default fetch options.
    options.max_body_size = 2 * 1024 * 1024;
    return options;
}

namespace {

void log_changelog_failure(const std::exception& e) {
    logging::error() << "Failed to load changelog: " << e.what();
}

// The document, or none after a failure (logged). A cancellation is no answer of the server: it
// goes on to the caller, so that a cache does not keep it.
std::optional<std::string> fetch_unless_cancelled(const ChangelogOptions& options) {
    try {
        return ui_fetch_body(options.document_url(), options.fetch, "text/plain");
    } catch (const RequestCancelled&) {
        // The cancellation is rethrown unlogged, so ChangelogCache's fetch function never returns
        // it as a value.
        throw;
    } catch (const std::exception& e) {
        log_changelog_failure(e);
        return std::nullopt;
    }
}

} // namespace

std::optional<std::string> fetch_changelog_text(const ChangelogOptions& options) {
    try {
        return fetch_unless_cancelled(options);
    } catch (const RequestCancelled& e) {
        // At this outer level a cancellation is logged like any other failure and gives none.
        log_changelog_failure(e);
        return std::nullopt;
    }
}

ChangelogCache::ChangelogCache(ChangelogOptions options, std::chrono::milliseconds expiry)
    : m_options(std::move(options)),
      m_cache([this](int) { return fetch_unless_cancelled(m_options); }, expiry) {}

std::optional<std::string> ChangelogCache::text() {
    try {
        // A cancellation raised by the fetch function reaches this point through m_cache and is
        // turned into none here.
        return m_cache(0);
    } catch (const RequestCancelled& e) {
        log_changelog_failure(e);
        return std::nullopt;
    }
}

} // namespace online
