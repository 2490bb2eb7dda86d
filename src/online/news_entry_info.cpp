/*
 * Gives an entry page its heading, preferring the optional title.
 */
#include "online/news_entry_info.h"

const QString& NewsEntryInfo::heading() const {
    return title ? *title : short_title;
}
