#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "online/https_fetch.h"
#include "util/memoized.h"
#include "util/semver.h"

// The project's changelog: a Markdown document with one heading per version ("## 2.3.2"), newest
// first, downloaded from the code host's raw-file server and cut to the versions a window shows.
namespace online {

// What a changelog window shows; copied by the window and its handlers.
struct ChangelogInfo {
    bool new_version_launch = false;
    // The newest version whose notes are shown; none: the whole document.
    std::optional<std::string> version;
    std::string title;
    std::string message; // HTML; empty: no message row
    std::string markdown_prefix;
    std::string markdown_suffix;
    std::string button_text; // empty: no action button
    std::string button_pressed_text;
    bool close_button = false;
    // Present: the check box becomes a disabled hint line; absent: "Do not show this again".
    std::optional<std::string> checkbox_hint;
    // Empty: pressing the action button closes the window.
    std::function<void()> button_action;
    bool update_popup = false;
    bool button_last_column = false;
    bool show_banner = false;
};

struct ChangelogVersionText {
    std::string text;
    std::string version;
    std::string oldest_version;
};

// Cuts the notes of `version` (and, with `end`, of the versions down to `end`, its own notes too
// when `inclusive`) out of the document by their headings: a line of one or two "#", optional
// white space, the version and optional white space. The headings are matched by hand rather than
// with std::regex, whose backtracking recurses once per character of a long run in a downloaded
// text, and the versions are matched literally, so no text can make the matching fail.
std::optional<ChangelogVersionText> extract_changelog_version_text(const std::string& document,
                                                                   const std::string& version,
                                                                   std::optional<std::string> end, bool inclusive);

// Keeps every level-two heading with its introductory paragraph and moves the first non-empty
// introduction above its heading, so that the Markdown view shows heading, text, then the list.
std::string reshape_changelog_markdown(const std::string& markdown);

struct ChangelogBanner {
    QString path;
    std::string version;
};

// The first "changelog-banner*" file below `folder` (the resources hold one) with the version its
// name carries; none without a file or a valid version in its name.
std::optional<ChangelogBanner> find_changelog_banner(const QString& folder = ":/media");

// Which versions a window shows: to `end` (inclusive or not), from ChangelogInfo::version down.
struct ChangelogRange {
    std::optional<std::string> end;
    bool inclusive = false;
};
// After an upgrade the range ends at the version used before; the banner's version bounds it
// further (inclusively) unless the window announces the new version itself.
ChangelogRange choose_changelog_range(const ChangelogInfo& info, const std::optional<ChangelogBanner>& banner,
                                      bool new_version_launched,
                                      const std::optional<semver::version>& last_used_version);

// Whether the banner belongs above notes whose oldest version is `oldest_shown`.
bool changelog_banner_fits(const ChangelogInfo& info, const std::optional<ChangelogBanner>& banner,
                           const std::optional<semver::version>& oldest_shown);

struct ChangelogOptions {
    std::string raw_base_url = "https://raw.githubusercontent.com";
    std::string owner = "corvala";
    std::string repository = "corvala";
    FetchOptions fetch = default_fetch();

    std::string document_url() const { return raw_base_url + "/" + owner + "/" + repository + "/master/CHANGELOG.md"; }
    static FetchOptions default_fetch();
};

// Downloads the document (UI thread: events keep flowing); a failure or a cancellation is logged
// ("Failed to load changelog: ...") and gives none.
std::optional<std::string> fetch_changelog_text(const ChangelogOptions& options);

// The document through a cache of 60 s; a failed download is kept for as long, like a document,
// but a cancelled one (a reload or Quit while it ran) is not: the next caller downloads again.
// The application keeps one for the whole process. Not for re-entrant use on one thread.
class ChangelogCache {
public:
    explicit ChangelogCache(ChangelogOptions options,
                            std::chrono::milliseconds expiry = std::chrono::milliseconds(60000));
    std::optional<std::string> text();

private:
    ChangelogOptions m_options;
    util::Memoized<std::optional<std::string>(int)> m_cache;
};

} // namespace online
