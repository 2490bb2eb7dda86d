/*
 * Builds and runs the news popup. The constructor copies the banner, title, content and close
 * confirmation, and setupUi lays out the banner, a Markdown view and an empty two-sided button
 * row, which createButtons then fills. Links in the text and clicks on the buttons go through
 * ui::open_web_link and are reported with linkClicked. Escape is swallowed. When a confirmation
 * text is set, a close first runs the modal confirmClose, and its answer decides whether the close
 * event is accepted.
 */
#include "ui/news_dialog.h"

#include <QCloseEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/web_link.h"

namespace {

// Lower bounds of the dialog size. setupUi raises the width to a wider banner's logical width.
constexpr int minimum_width = 700;
constexpr int minimum_height = 800;

// A caption from the network: "&" would otherwise mark a keyboard shortcut.
QString plain_caption(const QString& text) {
    QString caption = text;
    // Doubling each ampersand makes it show literally: "Q&A" becomes "Q&&A", and the button reads
    // "Q&A" with no shortcut.
    return caption.replace('&', "&&");
}

} // namespace

NewsDialog::NewsDialog(const QPixmap& banner, const std::optional<QString>& title, const QString& content,
                       const std::vector<NewsButtonInfo>& buttons, bool dark,
                       const std::optional<QString>& close_confirmation, QWidget* parent)
    : QDialog(parent),
      m_banner(banner),
      m_title(title),
      m_content(content),
      m_close_confirmation(close_confirmation),
      m_dark(dark) {
    // Qt::Window keeps it a separate top-level window even when it has a parent. Only a title bar
    // and a close button are asked for.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // An accepted close deletes the dialog, so a caller must not use its pointer after the window
    // closes.
    setAttribute(Qt::WA_DeleteOnClose);
    setupUi();
    // Must follow setupUi, which creates the left and right button layouts that this fills.
    createButtons(buttons);
}

NewsDialog::~NewsDialog() = default;

QString NewsDialog::compose_markdown(const std::optional<QString>& title, const QString& content) {
    // Without a title the content is shown as it is, with no heading.
    if (!title) {
        return content;
    }
    // One-pass substitution: a "%2" inside the title stays text.
    return QString("<h2 style='margin-bottom: 1em;'>%1</h2>\n\n%2").arg(title->toHtmlEscaped(), content);
}

void NewsDialog::setupUi() {
    auto* layout = new QVBoxLayout(this);
    setWindowTitle(tr("News", "News popup window title: This shows news about the app from the developer"));

    m_banner_label = new QLabel(this);
    m_banner_label->setPixmap(m_banner);
    m_banner_label->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    layout->addWidget(m_banner_label);

    m_text_browser = new QTextBrowser(this);
    m_text_browser->document()->setIndentWidth(20);
    m_text_browser->document()->setDocumentMargin(10);
    // The browser follows no link itself, so every click arrives at the anchorClicked handler
    // below.
    m_text_browser->setOpenLinks(false);
    m_text_browser->setOpenExternalLinks(false);
    connect(m_text_browser, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        // A link that is not a web address is still passed to open_web_link, but linkClicked is
        // not emitted for it.
        if (!ui::is_web_link(url)) {
            ui::open_web_link(url); // logs the refusal
            return;
        }
        Q_EMIT linkClicked(url.toString());
        ui::open_web_link(url);
    });
    m_text_browser->setMarkdown(compose_markdown(m_title, m_content));
    // Sets the colours; the same call can switch them later.
    setTextBrowserTheme(m_dark);
    QFont font = m_text_browser->font();
    font.setPointSize(14);
    m_text_browser->setFont(font);
    layout->addWidget(m_text_browser);

    m_button_row = new QHBoxLayout();
    m_left_buttons = new QHBoxLayout();
    m_left_buttons->setAlignment(Qt::AlignLeft);
    m_right_buttons = new QHBoxLayout();
    m_right_buttons->setAlignment(Qt::AlignRight);
    m_button_row->addLayout(m_left_buttons);
    m_button_row->addStretch();
    m_button_row->addLayout(m_right_buttons);
    layout->addLayout(m_button_row);

    // Example: a 1600-pixel banner at device pixel ratio 2 is 800 logical pixels wide, so the
    // minimum width becomes 800. A 600-pixel banner at ratio 1 leaves it at 700.
    int width = minimum_width;
    if (!m_banner.isNull()) {
        const int banner_width = static_cast<int>(m_banner.width() / m_banner.devicePixelRatio());
        if (banner_width > minimum_width) {
            width = banner_width;
        }
    }
    setMinimumWidth(width);
    setMinimumHeight(minimum_height);
    // The size hint does not know the minimum: fixing the width at the hint alone would shrink a
    // dialog without a wide banner far below it.
    setFixedWidth(std::max(width, sizeHint().width()));
}

void NewsDialog::createButtons(const std::vector<NewsButtonInfo>& buttons) {
    for (const auto& info : buttons) {
        // The label goes through plain_caption, and the button is parented to the dialog so it is
        // deleted with it.
        auto* button = new QPushButton(plain_caption(info.label), this);
        button->setStyleSheet("QPushButton { padding: .2em 1em; }");
        QFont font = button->font();
        font.setPointSize(13);
        button->setFont(font);
        // The address is copied into the lambda, so the button keeps working after the passed
        // vector is gone.
        connect(button, &QPushButton::clicked, this, [this, url = info.url] { handleButtonClick(url); });
        (info.aside ? m_left_buttons : m_right_buttons)->addWidget(button);
    }
}

void NewsDialog::setTextBrowserTheme(bool dark) {
    m_dark = dark;
    m_text_browser->setStyleSheet(QString("QTextBrowser {    background-color: %1;    color: %2;}")
                                      .arg(dark ? "#393939" : "#F8F8F8", dark ? "#FFFFFF" : "#000000"));
}

void NewsDialog::handleButtonClick(const QString& url) {
    // linkClicked is emitted only when open_web_link reports success.
    if (!ui::open_web_link(url)) {
        return;
    }
    Q_EMIT linkClicked(url);
}

void NewsDialog::keyPressEvent(QKeyEvent* event) {
    // Ignoring the key keeps QDialog from rejecting the dialog on Escape, which would close it.
    if (event->key() == Qt::Key_Escape) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

void NewsDialog::closeEvent(QCloseEvent* event) {
    // The user is asked only when a confirmation text is set. Ignoring the event leaves the dialog
    // open and not deleted.
    if (m_close_confirmation && !confirmClose()) {
        event->ignore();
        return;
    }
    event->accept();
    QDialog::closeEvent(event);
}

void NewsDialog::showEvent(QShowEvent* event) {
    // Emitted after the base handler, on every show of the dialog.
    QDialog::showEvent(event);
    Q_EMIT dialogShown();
}

bool NewsDialog::confirmClose() {
    // Lives on the stack until this method returns. Every widget and layout below is parented to
    // it and is destroyed with it.
    QDialog confirmation(this);
    confirmation.setWindowTitle(QString());
    confirmation.setModal(true);
    auto* layout = new QVBoxLayout(&confirmation);

    auto* text = new QTextBrowser(&confirmation);
    text->setOpenLinks(false);
    // Links in the confirmation open directly and are not reported through linkClicked.
    connect(text, &QTextBrowser::anchorClicked, text, [](const QUrl& url) { ui::open_web_link(url); });
    text->setMarkdown(*m_close_confirmation);
    QFont font = text->font();
    font.setPointSize(13);
    text->setFont(font);
    // With no scroll bars and no frame, the view's fixed height is all that shows the text, so it
    // must fit the whole text.
    text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text->setFrameStyle(QFrame::NoFrame);
    layout->addWidget(text);

    auto* row = new QHBoxLayout();
    row->addStretch();
    auto* close_anyway = new QPushButton(tr("Close anyway", "Close a dialog anyways"), &confirmation);
    close_anyway->setStyleSheet("QPushButton { padding: .2em .4em; }");
    close_anyway->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* ok = new QPushButton(tr("OK", "Confirm dialog"), &confirmation);
    ok->setStyleSheet("QPushButton { padding: .2em 2em; }");
    ok->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(close_anyway);
    row->addWidget(ok);
    layout->addLayout(row);
    confirmation.setMinimumSize(400, 100);
    // OK rejects, so confirmClose returns false and the close is ignored. "Close anyway" accepts
    // and lets the close through.
    connect(ok, &QPushButton::clicked, &confirmation, &QDialog::reject);
    connect(close_anyway, &QPushButton::clicked, &confirmation, &QDialog::accept);

    // Fit the view to its text once the dialog has been laid out.
    QTimer::singleShot(0, &confirmation, [text, &confirmation, markdown = *m_close_confirmation] {
        text->document()->adjustSize();
        // The height is read after adjustSize has laid the document out at the view's current
        // width.
        const int height = static_cast<int>(text->document()->size().height());
        text->setFixedHeight(height);
        text->setMarkdown(markdown);
        text->adjustSize();
        text->setFixedHeight(height);
        // Shrinks the dialog around the view's new fixed height.
        confirmation.adjustSize();
    });
    // exec runs a nested event loop, and the queued fitting lambda runs inside it. Tying the timer
    // to confirmation stops the lambda once that dialog is gone.
    return confirmation.exec() == QDialog::Accepted;
}
