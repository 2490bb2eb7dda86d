#pragma once

#include <QDialog>
#include <QPixmap>
#include <QString>

#include <optional>
#include <vector>

#include "online/news_entry_info.h"

class QHBoxLayout;
class QLabel;
class QTextBrowser;

// The window in which a news entry pops up: banner, heading and Markdown content, and the entry's
// buttons (the `aside` ones on the left). It reports every activated link or button through
// linkClicked, and with a close confirmation it asks before it lets itself be closed. Escape never
// closes it. It copies everything it shows and deletes itself when closed. Main thread only.
class NewsDialog : public QDialog {
    Q_OBJECT

public:
    NewsDialog(const QPixmap& banner, const std::optional<QString>& title, const QString& content,
               const std::vector<NewsButtonInfo>& buttons, bool dark,
               const std::optional<QString>& close_confirmation, QWidget* parent = nullptr);
    ~NewsDialog() override;

    void setTextBrowserTheme(bool dark);

    // The Markdown the text view shows: the heading (escaped, so a title is always plain text) and
    // the content.
    static QString compose_markdown(const std::optional<QString>& title, const QString& content);

Q_SIGNALS:
    void dialogShown();
    void linkClicked(const QString& url);

public Q_SLOTS:
    // Opens the address (web addresses only), then emits linkClicked with it.
    void handleButtonClick(const QString& url);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void setupUi();
    void createButtons(const std::vector<NewsButtonInfo>& buttons);
    bool confirmClose();

    QPixmap m_banner;
    std::optional<QString> m_title;
    QString m_content;
    std::optional<QString> m_close_confirmation;
    QLabel* m_banner_label = nullptr;
    QTextBrowser* m_text_browser = nullptr;
    QHBoxLayout* m_button_row = nullptr;
    QHBoxLayout* m_left_buttons = nullptr;
    QHBoxLayout* m_right_buttons = nullptr;
    bool m_dark = false;
};
