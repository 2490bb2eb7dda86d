/*
 * Turns the news server's JSON feed into one prepared NewsEntryInfo. select_current_news_entry
 * parses a body and picks the highest-id published entry whose time window contains now.
 * fetch_current_news_entry downloads that body first, and NewsFeedCache memoizes the fetch under a
 * single key with its own clock. NewsFeed takes the cached entry, applies its filters, looks up
 * each text in the UI language with English as the fallback, downloads the banner on every call
 * and assembles the buttons, reporting problems through report. RequestCancelled passes through
 * the fetch functions unwrapped, and NewsFeed turns it into a silent none.
 */
#include "online/news_feed.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <stdexcept>

#include "config/json_helpers.h"
#include "util/iso8601.h"
#include "util/logging.h"

namespace online {

namespace {

// The cache's clock when none is given; time_point_cast truncates the system time to microseconds.
NewsTime system_now() {
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

// The entry's id as the JSON library converts numbers, but a float beyond the 32-bit range is
// saturated instead of converted with undefined behaviour.
std::int32_t id_number(const nlohmann::json& entry) {
    // at throws when the entry has no "id" or is not an object.
    return Config::detail::read_number<std::int32_t>(entry.at("id"), true);
}

// Returns a null value instead of throwing, so the sort comparator below is total even for
// malformed entries; the static keeps the returned reference valid.
const nlohmann::json& id_of(const nlohmann::json& entry) {
    static const nlohmann::json none;
    if (!entry.is_object()) {
        return none;
    }
    const auto id = entry.find("id");
    return id == entry.end() ? none : *id;
}

// The application quits or reloads: the feed did not fail, so nothing is reported.
void log_cancelled() {
    logging::info() << "News: Loading the latest news entry was cancelled";
}

// A missing bound leaves that side open, and the window is half-open: with endTime 12:00, an entry
// is still current at 11:59:59 but not at 12:00.
bool is_current(const nlohmann::json& meta, NewsTime now) {
    if (meta.contains("startTime")) {
        NewsTime start{};
        parse_iso8601_utc(meta.at("startTime"), start);
        if (now < start) {
            return false;
        }
    }
    if (meta.contains("endTime")) {
        NewsTime end{};
        parse_iso8601_utc(meta.at("endTime"), end);
        if (now >= end) {
            return false;
        }
    }
    return true;
}

} // namespace

FetchOptions NewsFeedOptions::default_feed_fetch() {
    FetchOptions options;
    // 1,048,576 bytes for the feed document.
    options.max_body_size = 1024 * 1024;
    return options;
}

FetchOptions NewsFeedOptions::default_banner_fetch() {
    // Starts from the feed's options so every other setting matches, and only the size limit is
    // raised, to 8,388,608 bytes.
    FetchOptions options = default_feed_fetch();
    options.max_body_size = 8 * 1024 * 1024;
    return options;
}

std::optional<nlohmann::json> select_current_news_entry(const std::string& body, NewsTime now) {
    nlohmann::json feed;
    try {
        // The arguments mean no parser callback, exceptions on malformed input, and comments
        // rejected as errors.
        feed = nlohmann::json::parse(body, nullptr, true, false);
    } catch (const std::exception& e) {
        // Both stages use the same prefix, so callers see a single message shape for any parse
        // problem.
        throw std::runtime_error(std::string("Failed to parse news JSON: ") + e.what());
    }
    try {
        // Throws when the document is not an object or has no "news" member.
        auto& news = feed.at("news");
        if (!news.is_array()) {
            throw std::runtime_error("type must be array, but is " + std::string(news.type_name()));
        }
        // Sorts the parsed copy in place by JSON comparison, highest id first: ids 3, 9, 5 become
        // 9, 5, 3.
        std::sort(news.begin(), news.end(),
                  [](const nlohmann::json& a, const nlohmann::json& b) { return id_of(a) > id_of(b); });
        for (const auto& entry : news) {
            // Only validates: a missing or non-numeric id on any entry visited before a match
            // aborts the whole selection with a parse error.
            static_cast<void>(id_number(entry));
            // Both at calls throw when "meta" or "published" is absent, and get<bool> throws for a
            // non-boolean value.
            if (!entry.at("meta").at("published").get<bool>()) {
                continue;
            }
            if (is_current(entry.at("meta"), now)) {
                // The first match is the highest-id current entry: with 9 unpublished and 5
                // current, entry 5 is returned.
                return entry;
            }
        }
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("Failed to parse news JSON: ") + e.what());
    }
    // Also reached for an empty "news" array.
    return std::nullopt;
}

std::optional<nlohmann::json> fetch_current_news_entry(const NewsFeedOptions& options, NewsTime now) {
    std::string body;
    try {
        body = ui_fetch_body(options.feed_url(), options.feed_fetch, "application/json");
        if (body.empty()) {
            // An empty body gets its own message instead of the parser's generic error.
            throw std::runtime_error("JSON data is empty");
        }
    } catch (const RequestCancelled&) {
        throw;
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("Failed to load news JSON: ") + e.what());
    }
    // Called outside the try, so its parse message is not wrapped a second time as a load failure.
    return select_current_news_entry(body, now);
}

// The lambda captures this and reads m_options, which works only because m_options is declared,
// and so initialised, before m_cache; an empty clock falls back to system_now, read anew at each
// fetch.
NewsFeedCache::NewsFeedCache(NewsFeedOptions options, Clock clock, std::chrono::milliseconds expiry)
    : m_options(std::move(options)),
      m_cache(
          [this, clock = clock ? std::move(clock) : Clock(&system_now)](int) {
              return fetch_current_news_entry(m_options, clock());
          },
          expiry) {}

std::optional<nlohmann::json> NewsFeedCache::current_entry() {
    // Every caller uses the constant key 0, so all of them share one memoized slot.
    return m_cache(0);
}

NewsFeed::NewsFeed(std::shared_ptr<NewsFeedCache> cache, std::string ui_language, ErrorSink errors)
    : m_cache(std::move(cache)),
      m_ui_language(std::move(ui_language)),
      m_errors(std::move(errors)) {}

// The message is always logged; the event is handed on only when the caller asks for it and a sink
// exists.
void NewsFeed::report(bool send_errors, const NewsError& error, const std::string& message) {
    if (send_errors && m_errors) {
        m_errors(error);
    }
    logging::error() << "News: " << message;
}

std::optional<std::string> NewsFeed::get_translated_news_property(const nlohmann::json& object,
                                                                  const std::string& key,
                                                                  const std::string& language, bool send_errors,
                                                                  std::int32_t news_id) {
    // Lookup order is the requested language, then "en", else a report: with "de" and {"en": "Hi"}
    // the result is "Hi". A non-string text throws from get and reaches the caller.
    if (object.is_object()) {
        const auto value = object.find(key);
        if (value != object.end() && value->is_object()) {
            if (const auto text = value->find(language); text != value->end()) {
                return text->get<std::string>();
            }
            if (const auto text = value->find("en"); text != value->end()) {
                return text->get<std::string>();
            }
        }
    }
    const std::string message = "No " + key + " found for news with ID " + std::to_string(news_id);
    // The error carries no id here; the id appears only inside the message.
    report(send_errors, NewsError{std::nullopt, {{"error", message}, {"language", language}}}, message);
    return std::nullopt;
}

// True keeps the entry. A non-object meta or a missing or non-object "filters" keeps it, and a
// missing "meta" throws into the handler below.
bool NewsFeed::filter_news_entry(const nlohmann::json& entry, bool send_errors) {
    try {
        const auto& meta = entry.at("meta");
        if (!meta.is_object()) {
            return true;
        }
        const auto filters = meta.find("filters");
        if (filters == meta.end() || !filters->is_object()) {
            return true;
        }
        // A filter may be a single value or an array of values; a JSON value equals a std::string
        // only when it is that string.
        const auto holds = [](const nlohmann::json& list, const std::string& value) {
            if (!list.is_array()) {
                return list == value;
            }
            return std::any_of(list.begin(), list.end(), [&](const nlohmann::json& item) { return item == value; });
        };
        if (const auto systems = filters->find("operatingSystems"); systems != filters->end()) {
            if (!holds(*systems, m_cache->options().operating_system)) {
                return false;
            }
        }
        // Skipped when there is no UI translation, so such users also see language-limited
        // entries.
        if (const auto languages = filters->find("languages"); languages != filters->end() && !m_ui_language.empty()) {
            if (!holds(*languages, m_ui_language)) {
                return false;
            }
        }
        return true;
    } catch (const std::exception& e) {
        // The id as JSON text, for example 12, or null when it is absent.
        const std::string id = id_of(entry).dump();
        const std::string message = "Failed to filter news entry with ID " + id + ": " + e.what();
        std::optional<std::int32_t> news_id;
        if (id_of(entry).is_number_integer()) {
            news_id = id_of(entry).get<std::int32_t>();
        }
        report(send_errors,
               NewsError{news_id,
                         {{"error", message},
                          {"language_code", m_ui_language},
                          {"operating_system", m_cache->options().operating_system}}},
               message);
        // An entry whose filters cannot be read is hidden.
        return false;
    }
}

QPixmap NewsFeed::load_banner(const std::string& url) {
    const std::string bytes = ui_fetch_body(url, m_cache->options().banner_fetch);
    if (bytes.empty()) {
        throw std::runtime_error("Received empty image data from URL: " + url);
    }
    // fromRawData does not copy, so bytes must outlive data, buffer and reader; all four are
    // locals in this scope, with bytes declared first.
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The reader detects the image format from the content, not from the URL.
    const QImage image = reader.read();
    if (image.isNull()) {
        throw std::runtime_error("Failed to decode image: " + reader.errorString().toStdString());
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    if (pixmap.isNull()) {
        throw std::runtime_error("Failed to convert image to pixmap");
    }
    return pixmap;
}

std::optional<NewsEntryInfo> NewsFeed::load_latest_news_entry_info(bool send_errors) {
    std::optional<nlohmann::json> current;
    try {
        // Only the feed's failures are caught here; exceptions from the entry's later reads reach
        // the caller.
        current = m_cache->current_entry();
    } catch (const RequestCancelled&) {
        log_cancelled();
        return std::nullopt;
    } catch (const std::exception& e) {
        const std::string message = std::string("Failed to load latest news entry: ") + e.what();
        report(send_errors, NewsError{std::nullopt, {{"error", message}}}, message);
        return std::nullopt;
    }
    if (!current) {
        logging::info() << "News: No current news entry available";
        return std::nullopt;
    }
    const nlohmann::json& entry = *current;
    // This does not throw for an entry from select_current_news_entry, which already converted the
    // same id.
    const auto id = id_number(entry);
    const auto& meta = entry.at("meta");
    if (!filter_news_entry(entry, send_errors)) {
        logging::info() << "News: Not showing news with ID " << id << " (filtered out)";
        return std::nullopt;
    }
    // Without a translation, every text is looked up in English, and the info records that.
    const std::string language = m_ui_language.empty() ? "en" : m_ui_language;
    const auto short_title = get_translated_news_property(entry, "shortTitle", language, send_errors, id);
    const auto banner = get_translated_news_property(entry, "banner", language, send_errors, id);
    const auto content = get_translated_news_property(entry, "content", language, send_errors, id);
    // Content is required, plus either a short title or a banner; each missing text was already
    // reported by the lookup.
    if (!content || (!short_title && !banner)) {
        return std::nullopt;
    }
    std::optional<std::string> title;
    // Optional texts are looked up only when present, so their absence is not reported; if present
    // but with no usable translation, they are reported and left unset.
    if (entry.contains("title")) {
        title = get_translated_news_property(entry, "title", language, send_errors, id);
    }
    std::optional<std::string> urgent;
    if (entry.contains("urgent")) {
        urgent = get_translated_news_property(entry, "urgent", language, send_errors, id);
    }

    NewsEntryInfo info;
    const std::string banner_url = banner.value_or(std::string());
    try {
        info.banner = load_banner(banner_url);
    } catch (const RequestCancelled&) {
        log_cancelled();
        return std::nullopt;
    } catch (const std::exception& e) {
        const std::string message = std::string("Failed to load banner image: ") + e.what() + ": " + banner_url;
        report(send_errors, NewsError{std::nullopt, {{"error", message}}}, message);
        return std::nullopt;
    }

    if (const auto buttons = entry.find("buttons"); buttons != entry.end() && buttons->is_array()) {
        for (const auto& button : *buttons) {
            // A label in the UI language and an English label are both required; a button lacking
            // either, or lacking "url" or "aside", is skipped, while a non-string url or
            // non-boolean aside throws to the caller.
            const auto label = get_translated_news_property(button, "label", language, send_errors, id);
            if (!label) {
                continue;
            }
            const auto english = get_translated_news_property(button, "label", "en", send_errors, id);
            if (!english || !button.contains("url") || !button.contains("aside")) {
                continue;
            }
            info.buttons.push_back(NewsButtonInfo{QString::fromStdString(*english), QString::fromStdString(*label),
                                                  QString::fromStdString(button.at("url").get<std::string>()),
                                                  button.at("aside").get<bool>()});
        }
    }
    info.id = id;
    // False unless meta holds "popup"; a non-boolean value throws.
    info.popup = meta.is_object() && meta.contains("popup") && meta.at("popup").get<bool>();
    if (title) {
        info.title = QString::fromStdString(*title);
    }
    // Empty when only a banner was given; heading() then returns this empty text unless a title
    // exists.
    info.short_title = QString::fromStdString(short_title.value_or(std::string()));
    info.content = QString::fromStdString(*content);
    if (urgent) {
        info.urgent = QString::fromStdString(*urgent);
    }
    info.language = language;
    return info;
}

} // namespace online
