/*
 * Implements the application's analytics entry points. The do-not-track check looks at the home
 * folder once. Event sending and the activity report are handed to the online services built at
 * start-up. The new-version event is sent only after an upgrade from a known, non-zero earlier
 * version.
 */
#include "online/analytics.h"

#include <QDir>

#include "app/application.h"
#include "online/activity_report.h"

bool Application::dnt() {
    // The function-local static is initialised on the first call only, which the language makes
    // thread-safe; a file created later in the process is not noticed.
    static const bool present = online::dnt_file_exists(QDir::homePath().toStdString());
    return present;
}

void Application::send_analytics_event_detached(std::string event, std::string metadata) const {
    m_analytics->send_detached(std::move(event), std::move(metadata));
}

void Application::report_anonymous_activity() {
    m_activity_reporter->report();
}

void Application::send_new_version_launched_event() {
    // Returns on a normal start, on an unknown previous version, or on one not above 0.0.0, e.g. a
    // previous 0.0.0 sends nothing.
    if (!m_new_version_launched || !m_last_used_version || !(*m_last_used_version > semver::version{})) {
        return;
    }
    const nlohmann::json metadata = {{"version", version_text},
                                     {"previous_version", m_last_used_version->str()}};
    send_analytics_event_detached("new_version_launched", online::serialize_metadata(metadata));
}
