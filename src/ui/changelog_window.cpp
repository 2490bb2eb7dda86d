/*
 * Builds and drives the changelog window: create() copies the info and callbacks into a new
 * ChangelogWindow and calls build(), which makes a non-modal QMessageBox, fills in its banner,
 * message, notes and check box, places them on the box's grid and wires the signals; show() then
 * puts it on screen. The box owns its child widgets; the destructor passes the box to deleteLater.
 * The lambdas connected in build() capture this and read info, m_callbacks and action_button, so
 * the object must outlive the box's signals. show() makes it hold itself while it has an action
 * button, and the finished handler releases that hold.
 */
#include "ui/changelog_window.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFont>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocument>

#include "ui/fix_rtl.h"
#include "ui/web_link.h"
#include "util/logging.h"

namespace ui {

// The sheet is built by appending rule blocks, so later blocks for the same selector add to the
// earlier ones. The hint-line rules (a transparent indicator and a -1em left margin) are added
// only when checkbox_hint is set, which is when build() disables the check box and shows the hint
// as a line of text.
QString changelog_message_stylesheet(const online::ChangelogInfo& info, bool dark) {
    QString sheet = "QTextEdit{min-width: 40em; min-height: 28em}";
    sheet += dark ? "QTextEdit{background-color: #393939}" : "QTextEdit{background-color: #F8F8F8}";
    if (info.checkbox_hint) {
        sheet += "QCheckBox::indicator{background-color: rgba(0,0,0,0)}QCheckBox{margin-left: -1em;}";
    }
    return sheet;
}

// Each part that is present is joined to the next by a blank line, and an empty prefix or suffix
// adds nothing. Example: prefix "A", notes "B" and no suffix give "A\n\nB\n\n&#8203;" before the
// reshape pass.
QString changelog_window_markdown(const online::ChangelogInfo& info, const std::string& notes) {
    std::string markdown = notes;
    if (!info.markdown_prefix.empty()) {
        markdown = info.markdown_prefix + "\n\n" + markdown;
    }
    if (!info.markdown_suffix.empty()) {
        markdown += "\n\n" + info.markdown_suffix;
    }
    markdown += "\n\n&#8203;";
    return QString::fromStdString(online::reshape_changelog_markdown(markdown));
}

// The constructor is private, so create() is the only way to make one, and the result is always
// owned by a shared_ptr; shared_from_this() in show() and in the finished handler depends on that.
std::shared_ptr<ChangelogWindow> ChangelogWindow::create(const online::ChangelogInfo& info, const std::string& notes,
                                                         const QPixmap& banner, bool dark,
                                                         Qt::LayoutDirection direction, Callbacks callbacks) {
    std::shared_ptr<ChangelogWindow> window(new ChangelogWindow());
    window->info = info;
    window->m_callbacks = std::move(callbacks);
    // build() runs after info and the callbacks are set, because it reads info directly and its
    // lambdas use m_callbacks.
    window->build(notes, banner, dark, direction);
    return window;
}

// deleteLater rather than delete: if the last owner goes away inside the finished handler, the box
// must stay alive until control returns to the event loop.
ChangelogWindow::~ChangelogWindow() {
    // Possibly inside one of the box's own signals.
    box->deleteLater();
}

void ChangelogWindow::build(const std::string& notes, const QPixmap& banner, bool dark, Qt::LayoutDirection direction) {
    // The box has no parent and is deleted through the destructor. The labels, browser and check
    // box are its children and are deleted with it.
    box = new QMessageBox();
    box->setWindowIcon(QIcon::fromTheme("presence-tray"));
    banner_label = new QLabel(box);
    message_label = new QLabel(box);
    text_browser = new QTextBrowser(box);
    checkbox = new QCheckBox(box);

    // With checkbox_hint, the check box shows the hint in place of the translated "Do not show
    // this again". The box is then disabled so it reads as a plain line, and the info icon is
    // added only for a non-empty hint.
    checkbox->setText(info.checkbox_hint ? QString::fromStdString(*info.checkbox_hint)
                                         : QCoreApplication::translate("Application", "Do not show this again",
                                                                       "checkbox: do not show this popup again"));
    checkbox->setCheckable(true);
    checkbox->setChecked(false);
    if (info.checkbox_hint) {
        checkbox->setEnabled(false);
        if (!info.checkbox_hint->empty()) {
            checkbox->setIcon(QIcon::fromTheme("presence-symbol-info"));
        }
    }

    text_browser->setMarkdown(changelog_window_markdown(info, notes));
    text_browser->document()->setIndentWidth(20);
    text_browser->document()->setDocumentMargin(10);
    // Links are not followed inside the browser; anchorClicked passes each one to open_web_link
    // instead.
    text_browser->setOpenLinks(false);
    QObject::connect(text_browser, &QTextBrowser::anchorClicked, text_browser,
                     [](const QUrl& url) { open_web_link(url); });

    box->setWindowTitle(QString::fromStdString(info.title));
    box->setWindowModality(Qt::NonModal);
    message_label->setTextFormat(Qt::RichText);
    // The title is HTML-escaped, but the message is inserted as rich text unchanged. fix_rtl then
    // marks both paragraphs right-to-left when the direction is right to left.
    message_label->setText(fix_rtl(QString("<p><b>%1</b></p>%2")
                                       .arg(QString::fromStdString(info.title).toHtmlEscaped(),
                                            QString::fromStdString(info.message)),
                                   direction));
    // restyle can be called again later to switch the sheet between dark and light.
    restyle(dark);

    // A default QFont carries the application's point size. It is copied to the browser only when
    // positive, since QFont reports -1 when the size was given in pixels.
    const int point_size = QFont().pointSize();
    if (point_size > 0) {
        QFont font = text_browser->font();
        font.setPointSize(point_size);
        text_browser->setFont(font);
    } else {
        logging::warning() << "QFont::pointSize() returned a negative value";
    }

    // An empty button_text means no action button, so action_button stays null and show() takes no
    // hold on the object.
    if (!info.button_text.empty()) {
        action_button = box->addButton(QString::fromStdString(info.button_text), QMessageBox::ActionRole);
    }
    QAbstractButton* close = nullptr;
    if (info.close_button) {
        close = box->addButton(QMessageBox::Close);
    }
    box->setDefaultButton(QMessageBox::Close);

    const bool with_banner = !banner.isNull();
    if (with_banner) {
        banner_label->setPixmap(banner);
        banner_label->setScaledContents(true);
        banner_label->setMaximumHeight(banner.height());
        banner_label->setMaximumWidth(banner.width());
    }

    // The box's layout is taken to be a QGridLayout, and `row` advances only for the parts that
    // are shown. Example: with a banner and an empty message, the banner takes row 0, the browser
    // row 1 and the buttons row 2.
    auto* grid = qobject_cast<QGridLayout*>(box->layout());
    int row = 0;
    if (with_banner) {
        grid->addWidget(banner_label, row++, 0, 1, -1);
    } else {
        banner_label->hide();
    }
    if (!info.message.empty()) {
        grid->addWidget(message_label, row++, 0, 1, -1);
    } else {
        message_label->hide();
    }
    grid->addWidget(text_browser, row++, 0, 1, -1);
    // The check box shares the last row with the buttons and starts in column 1 when a close
    // button takes column 0.
    grid->addWidget(checkbox, row, info.close_button ? 1 : 0, -1, -1);
    if (action_button != nullptr) {
        // button_last_column moves the action button from column 3 to column 4.
        grid->addWidget(action_button, row, info.button_last_column ? 4 : 3, 1, 1);
        if (close != nullptr) {
            grid->addWidget(close, row, 0);
        }
    } else if (close != nullptr) {
        grid->addWidget(close, row, 0);
    } else {
        // With neither button, a Close button is still added but hidden, so none is visible.
        box->addButton(QMessageBox::Close)->hide();
    }

    // The callback receives whether popups stay on, so a checked box passes false.
    QObject::connect(checkbox, &QCheckBox::stateChanged, box, [this](int state) {
        if (m_callbacks.update_popups_changed) {
            m_callbacks.update_popups_changed(state != Qt::Checked);
        }
    });
    if (action_button != nullptr) {
        // The handler is connected to pressed, so it runs as soon as the button goes down. Without
        // button_action, pressing only closes the box; with one, the button is disabled first so
        // it cannot fire twice, and then the action runs.
        QObject::connect(action_button, &QAbstractButton::pressed, box, [this] {
            if (!info.button_pressed_text.empty()) {
                action_button->setEnabled(false);
                action_button->setText(QString::fromStdString(info.button_pressed_text));
            }
            if (!info.button_action) {
                box->close();
            } else {
                action_button->setEnabled(false);
                info.button_action();
            }
        });
    }
    // finished fires however the box closes. Without the local copy, m_self.reset() could drop the
    // last owner and destroy this object while the lambda still reads m_callbacks and info.
    QObject::connect(box, &QDialog::finished, box, [this](int) {
        // Keep this window alive until the handler has run, then let go of the hold on itself.
        const auto keep = shared_from_this();
        m_self.reset();
        if (m_callbacks.finished) {
            m_callbacks.finished(info);
        }
    });
}

void ChangelogWindow::restyle(bool dark) {
    box->setStyleSheet(changelog_message_stylesheet(info, dark));
}

// The self-hold is taken only when there is an action button, matching the finished handler that
// releases it; otherwise the caller's shared_ptr alone keeps the window alive.
void ChangelogWindow::show() {
    if (action_button != nullptr) {
        m_self = shared_from_this();
    }
    box->show();
}

} // namespace ui
