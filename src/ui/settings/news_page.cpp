// The News page: the latest news entry as the popup shows it, always with a heading.

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "ui/news_dialog.h"
#include "ui/settings/settings_window.h"
#include "ui/web_link.h"

// Without news the page gets no layout and the caller receives null.
QVBoxLayout* SettingsWindow::new_news_layout(QWidget* page) {
    const auto news = m_options.latest_news;
    if (!news) {
        return nullptr;
    }
    auto* layout = new QVBoxLayout(page);
    // Zero margins let the scroll area fill the whole page.
    layout->setContentsMargins(0, 0, 0, 0);

    auto* text = new QTextBrowser(page);
    text->document()->setIndentWidth(20);
    text->document()->setDocumentMargin(10);
    // Links come from the network: only web addresses leave the program.
    text->setOpenLinks(false);
    // With both switched off, a click neither navigates the browser nor opens anything by itself;
    // it only reaches the anchorClicked handler below.
    text->setOpenExternalLinks(false);
    connect(text, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        // A non-web link is handed on only so that it is logged and refused; newsLinkClicked is
        // emitted only for web links, and before they are opened.
        if (!ui::is_web_link(url)) {
            ui::open_web_link(url); // logs the refusal
            return;
        }
        Q_EMIT newsLinkClicked(url.toString());
        ui::open_web_link(url);
    });
    text->setMarkdown(NewsDialog::compose_markdown(news->heading(), news->content));
    set_text_browser_theme(text, m_options.dark_theme);

    // The scroll area moves into the page's layout below; widget-resizable makes the browser
    // follow the viewport's width.
    auto* scroll_area = new QScrollArea(this);
    scroll_area->setWidget(text);
    scroll_area->setWidgetResizable(true);
    layout->addWidget(scroll_area);

    // Buttons marked aside line up on the left, the others on the right, with a stretch keeping
    // the two groups apart.
    auto* buttons = new QHBoxLayout;
    auto* left = new QHBoxLayout;
    left->setAlignment(Qt::AlignLeft);
    auto* right = new QHBoxLayout;
    right->setAlignment(Qt::AlignRight);
    buttons->addLayout(left);
    buttons->addStretch();
    buttons->addLayout(right);
    layout->addLayout(buttons);
    for (const auto& button_info : news->buttons) {
        // A caption from the network: "&" would otherwise mark a keyboard shortcut.
        auto* button = new QPushButton(QString(button_info.label).replace('&', "&&"));
        button->setStyleSheet("QPushButton { padding: .2em 1em; }");
        (button_info.aside ? left : right)->addWidget(button);
        // Each button captures its own address by value; here the signal is emitted only after the
        // link was opened.
        connect(button, &QPushButton::clicked, this, [this, url = button_info.url] {
            if (ui::open_web_link(url)) {
                Q_EMIT newsLinkClicked(url);
            }
        });
    }
    return layout;
}

void SettingsWindow::set_text_browser_theme(QTextBrowser* text, bool dark) {
    text->setStyleSheet(QString("QTextBrowser {    background-color: %1;    color: %2;    border: none;}")
                            .arg(dark ? "#393939" : "#F8F8F8", dark ? "#FFFFFF" : "#000000"));
}
