/*
 * Checks format_qstring, which fills named fmt placeholders in a QString. Each text is formatted
 * with a version and an amount argument, and a text that fmt rejects must come back unchanged with
 * an error logged.
 */
#include "ui/format_qstring.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace {

TEST(FormatQStringTest, FillsNamedPlaceholdersWhereverTheTranslationPutsThem) {
    struct Case {
        QString text;
        QString expected;
    };
    // Placeholders may repeat, change order, be absent or sit among non-ASCII characters. An
    // argument the text does not use, such as amount in the first case, must not cause an error.
    const Case cases[] = {
        {"Version {version} is out", "Version 2.4.0 is out"},
        {"{version} ist da ({version})", "2.4.0 ist da (2.4.0)"},
        {"{amount} players, version {version}", "3 players, version 2.4.0"},
        {"Ohne Platzhalter", "Ohne Platzhalter"},
        {QString::fromUtf8("Versión {version} ✓"), QString::fromUtf8("Versión 2.4.0 ✓")},
    };
    for (const auto& c : cases) {
        test::LogCapture log;
        EXPECT_EQ(format_qstring(c.text, fmt::arg("version", "2.4.0"), fmt::arg("amount", 3)), c.expected)
            << c.text.toStdString();
        EXPECT_EQ(log.count("Failed to format string"), 0);
    }
}

TEST(FormatQStringTest, ValuesWithBracesAreNotFormattedAgain) {
    // The braces inside the value appear literally, so substitution is a single pass over the
    // template.
    EXPECT_EQ(format_qstring("Now: {title}", fmt::arg("title", "{version} {")), "Now: {version} {");
}

TEST(FormatQStringTest, AnUnformattableTextIsLoggedAndReturnedUnchanged) {
    // An unclosed brace, a name with no matching argument and a lone closing brace each fail to
    // format. The logged line quotes the text and is followed by fmt's message after the colon.
    for (const QString& text : {QString("Broken {version"), QString("Unknown {language}"), QString("Stray }")}) {
        test::LogCapture log;
        EXPECT_EQ(format_qstring(text, fmt::arg("version", "1.0")), text);
        EXPECT_TRUE(log.contains("ERROR Failed to format string \"" + text.toStdString() + "\": ")) << log.text();
    }
}

} // namespace
