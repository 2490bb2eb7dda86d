#include "presence/activity_text.h"

#include <algorithm>

#include <QString>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

namespace presence {

namespace {

// No activity text is more than one line, so line breaks and tabs go with the other controls.
bool is_dropped(char16_t c) noexcept {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// Shows nothing: white space, or a format character such as a zero-width joiner on its own.
bool is_blank(QChar c) noexcept {
    return c.isSpace() || c.category() == QChar::Other_Format;
}

bool is_plain_ascii(std::string_view text) noexcept {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// The longest start of `text` of at most `units` code units that ends between two user-perceived
// characters; between two code points when even the first character is longer than that.
qsizetype cut_position(const QString& text, qsizetype units) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(units);
    if (finder.isAtBoundary()) {
        return units;
    }
    const auto previous = finder.toPreviousBoundary();
    if (previous > 0) {
        return previous;
    }
    return text.at(units - 1).isHighSurrogate() ? units - 1 : units;
}

} // namespace

std::optional<FittedText> fit_activity_text(std::string_view text, std::size_t minimum, std::size_t maximum,
                                            bool ellipsis) {
    const auto size = text.size();
    const bool within = size >= minimum && (maximum == 0 || size <= maximum);
    if (within && is_plain_ascii(text) && text.find_first_not_of(' ') != std::string_view::npos) {
        // Printable ASCII: one unit per byte.
        return std::nullopt;
    }

    // Stateless: a decoder that keeps state holds back a character cut short at the end without
    // reporting it, and the undecodable original would go out as it is. (QString::fromUtf8 drops a
    // leading byte order mark without reporting that either.)
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
    QString fitted = decoder(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    const auto decoded_units = fitted.size();
    fitted.removeIf([](QChar c) { return is_dropped(c.unicode()); });
    bool changed = decoder.hasError() || fitted.size() != decoded_units;
    if (std::all_of(fitted.cbegin(), fitted.cend(), is_blank)) {
        return FittedText{};
    }

    FittedText result;
    const auto units = static_cast<std::size_t>(fitted.size());
    if (maximum > 0 && units > maximum) {
        const std::size_t keep = ellipsis ? maximum - 1 : maximum;
        fitted.truncate(cut_position(fitted, static_cast<qsizetype>(keep)));
        if (ellipsis) {
            fitted += QChar(0x2026);
        }
        result.cut = true;
        changed = true;
    }
    if (static_cast<std::size_t>(fitted.size()) < minimum) {
        fitted += QString(static_cast<qsizetype>(minimum) - fitted.size(), QChar(' '));
        changed = true;
    }
    if (!changed) {
        return std::nullopt;
    }
    result.text = fitted.toStdString();
    return result;
}

} // namespace presence
