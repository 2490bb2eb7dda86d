/*
 * Collects the web addresses the interface opens, as plain string fields with production defaults.
 * The issue, privacy-notice and license addresses are derived from repository and release_tag on
 * each call, so changing those fields changes them too.
 */
#pragma once

#include <string>

namespace ui {

// The web pages the tray and its windows lead to. Production values; the application may point
// them elsewhere.
struct ProductLinks {
    std::string site = "https://corvala.app";
    std::string troubleshooting = "https://corvala.app/help/troubleshooting";
    std::string roadmap = "https://corvala.app/roadmap";
    std::string discord_invite = "https://discord.gg/corvala";
    std::string donation = "https://corvala.app/donate";
    std::string contribution = "https://corvala.app/contribute";
    std::string download = "https://corvala.app/download";
    std::string changelog_site = "https://corvala.app/changelog";
    std::string code_host = "https://github.com";
    std::string repository = "https://github.com/corvala/corvala";
    std::string release_tag = "v2.3.2";

    std::string issue_chooser() const { return repository + "/issues/new/choose"; }
    std::string new_issue() const { return repository + "/issues/new"; }
    std::string issues() const { return repository + "/issues"; }
    // The privacy notice and license point at the files in the tree of release_tag, not at the
    // latest ones.
    std::string privacy_notice() const { return repository + "/blob/" + release_tag + "/PRIVACY.md"; }
    std::string license() const { return repository + "/blob/" + release_tag + "/LICENSE.txt"; }
    // Joins code_host and the name with one "/" and no escaping. An empty name gives code_host
    // followed by "/".
    std::string profile(const std::string& user_name) const { return code_host + "/" + user_name; }
};

} // namespace ui
