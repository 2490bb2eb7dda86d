#include "online/analytics.h"

#include <QDir>

#include "app/application.h"
#include "online/activity_report.h"

bool Application::dnt() {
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
    if (!m_new_version_launched || !m_last_used_version || !(*m_last_used_version > semver::version{})) {
        return;
    }
    const nlohmann::json metadata = {{"version", version_text},
                                     {"previous_version", m_last_used_version->str()}};
    send_analytics_event_detached("new_version_launched", online::serialize_metadata(metadata));
}

void Application::send_news_analytics_event_detached(std::optional<std::int32_t> news_id,
                                                     const std::string& kind, nlohmann::json metadata) const {
    auto event = online::make_news_event(online::NewsEventFilter::process(), news_id, kind,
                                         std::move(metadata), version_text);
    if (event) {
        send_analytics_event_detached(std::move(event->name), std::move(event->metadata));
    }
}

void Application::send_news_analytics_event_detached(const std::string& kind, nlohmann::json metadata) const {
    send_news_analytics_event_detached(std::nullopt, kind, std::move(metadata));
}

void Application::send_news_popup_opened_analytics_event_detached(std::int32_t news_id,
                                                                  const std::string& language,
                                                                  bool via_news_hint) const {
    send_news_analytics_event_detached(news_id, "popup_opened",
                                       online::popup_opened_metadata(language, via_news_hint));
}
