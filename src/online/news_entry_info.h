#pragma once

#include <QPixmap>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One button of a news entry.
struct NewsButtonInfo {
    QString english_label; // the label's "en" text: what analytics report
    QString label;         // in the UI language, else in English: the caption
    QString url;
    bool aside = false; // left-hand group when true
};

// A prepared news entry: built complete by the news feed, then shared as a pointer to const and
// never changed. Whoever needs a value beyond the entry's lifetime copies it.
struct NewsEntryInfo {
    std::int32_t id = 0;
    bool popup = false;
    QPixmap banner;
    std::optional<QString> title;
    QString short_title;
    QString content; // Markdown
    std::vector<NewsButtonInfo> buttons;
    // A message that an automatically opened popup shows before it may be closed.
    std::optional<QString> urgent;
    // The language the texts were looked up in: the UI language, or "en" without a translation.
    std::string language;

    // The heading of a page that always has one: the title when present, else the short title.
    const QString& heading() const;
};
