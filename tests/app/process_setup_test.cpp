/*
 * Tests the process setup helpers: set_utf8_locale, which turns a requested locale into its UTF-8
 * variant or throws, and qt_message_handler, which sends Qt messages into the program log.
 * LocaleTest saves the process locale when the fixture is built and restores it in TearDown,
 * because setlocale changes process-wide state. The Qt tests install the handler and put the
 * previous one back, except the fatal case, which runs as a death test.
 */
#include <clocale>
#include <stdexcept>
#include <string>

#include <QDebug>
#include <QtGlobal>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/process_setup.h"
#include "support/log_capture.h"

namespace {

class LocaleTest : public ::testing::Test {
protected:
    void TearDown() override { std::setlocale(LC_ALL, m_previous.c_str()); }

private:
    // Read when the fixture is constructed, before any test body changes it; setlocale with a null
    // name only queries.
    std::string m_previous = std::setlocale(LC_ALL, nullptr);
};

TEST_F(LocaleTest, SwitchesToTheUtf8VariantOfTheLocale) {
    struct Case {
        const char* locale;
        const char* accepted;
    };
    // This machine has the C locale's UTF-8 variant; the rules are the same for every locale.
    for (const auto& c : {Case{"C", "C.UTF-8"}, Case{"C.ISO8859-1", "C.UTF-8"}, Case{"C.utf8", "C.UTF-8"},
                          Case{"C.UTF-8", "C.UTF-8"}, Case{"C.utf-8", "C.utf-8"}}) {
        EXPECT_STREQ(set_utf8_locale(LC_ALL, c.locale), c.accepted) << c.locale;
    }
}

TEST_F(LocaleTest, ARefusedLocaleIsAFailureAndNeverANullName) {
    struct Case {
        const char* locale;
        std::string message;
    };
    const Case cases[] = {
        {"", "the locale may not be empty"},
        {"de_DE.ISO.8859-1", "the locale contains more than one period: de_DE.ISO.8859-1"},
        {"xx_XX", "xx_XX.UTF-8 does not seem to be a valid locale"},
        // Named UTF-8 already: setlocale's refusal (a null name) is still a failure.
        {"xx_XX.utf-8", "xx_XX.utf-8 does not seem to be a valid locale"},
    };
    for (const auto& c : cases) {
        // ThrowsMessage checks the exact runtime_error text; the null case after the loop must
        // throw the same message as the empty one.
        EXPECT_THAT([&] { set_utf8_locale(LC_ALL, c.locale); },
                    testing::ThrowsMessage<std::runtime_error>(c.message))
            << c.locale;
    }
    EXPECT_THAT([] { set_utf8_locale(LC_ALL, nullptr); },
                testing::ThrowsMessage<std::runtime_error>("the locale may not be empty"));
}

TEST(QtMessages, WarningsAndErrorsReachTheLogAndTheRestDoesNot) {
    const auto previous = qInstallMessageHandler(qt_message_handler);
    test::LogCapture log;
    qDebug() << "debug line";
    qInfo() << "info line";
    qWarning() << "warning line";
    qCritical() << "critical line";
    // The previous handler goes back in right after the four messages, before any expectation
    // runs.
    qInstallMessageHandler(previous);
    // Debug and info are dropped, warning maps to WARNING and critical to ERROR, each tagged qt.
    EXPECT_FALSE(log.contains("debug line"));
    EXPECT_FALSE(log.contains("info line"));
    EXPECT_TRUE(log.contains("WARNING qt: warning line"));
    EXPECT_TRUE(log.contains("ERROR qt: critical line"));
}

TEST(QtMessagesDeathTest, AFatalMessageIsLoggedThenAborts) {
    // qFatal does not return; the death test checks that the handler logged the message with an
    // aborting prefix before the process died.
    EXPECT_DEATH(
        {
            qInstallMessageHandler(qt_message_handler);
            qFatal("out of luck");
        },
        "ERROR qt: aborting: out of luck");
}

} // namespace
