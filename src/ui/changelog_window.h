#pragma once

#include <QPixmap>
#include <QString>

#include <functional>
#include <memory>

#include "online/changelog.h"

class QAbstractButton;
class QCheckBox;
class QLabel;
class QMessageBox;
class QTextBrowser;

namespace ui {

// The window's style sheet: text area size and colour, and the hint line's look.
QString changelog_message_stylesheet(const online::ChangelogInfo& info, bool dark);

// The Markdown the window shows: prefix, the notes, suffix and a trailing zero-width space, then
// the heading pass.
QString changelog_window_markdown(const online::ChangelogInfo& info, const std::string& notes);

// One open changelog window: a non-modal message box with an optional banner, title and message,
// the notes, a check box or hint line, and buttons. It lives as long as something shares it; while
// it has an action button and is open, it also holds itself, so that a "What's new?" window stays
// on screen after the application's slot moved on. Main thread.
class ChangelogWindow : public std::enable_shared_from_this<ChangelogWindow> {
public:
    struct Callbacks {
        // The check box of the update popup: whether update popups stay on.
        std::function<void(bool show_update_popups)> update_popups_changed;
        // After the box finished (closed by any means).
        std::function<void(const online::ChangelogInfo&)> finished;
    };

    static std::shared_ptr<ChangelogWindow> create(const online::ChangelogInfo& info, const std::string& notes,
                                                   const QPixmap& banner, bool dark, Qt::LayoutDirection direction,
                                                   Callbacks callbacks);
    ~ChangelogWindow();

    ChangelogWindow(const ChangelogWindow&) = delete;
    ChangelogWindow& operator=(const ChangelogWindow&) = delete;

    void show();
    void restyle(bool dark);

    QMessageBox* box = nullptr;
    QLabel* banner_label = nullptr;
    QLabel* message_label = nullptr;
    QTextBrowser* text_browser = nullptr;
    QCheckBox* checkbox = nullptr;
    QAbstractButton* action_button = nullptr;
    online::ChangelogInfo info;

private:
    ChangelogWindow() = default;
    void build(const std::string& notes, const QPixmap& banner, bool dark, Qt::LayoutDirection direction);

    Callbacks m_callbacks;
    std::shared_ptr<ChangelogWindow> m_self;
};

} // namespace ui
