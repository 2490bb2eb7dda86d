#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace test {

// Catches every address the program hands to the desktop (QDesktopServices::openUrl) for the
// schemes a test may see, instead of starting a browser. Main thread; one instance at a time.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    UrlCatcher();
    ~UrlCatcher() override;

    const QStringList& urls() const { return m_urls; }
    // Runs on every caught address, after it was recorded.
    std::function<void(const QUrl&)> on_open;

public Q_SLOTS:
    void open(const QUrl& url);

private:
    QStringList m_urls;
};

} // namespace test
