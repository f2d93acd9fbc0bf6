// SPDX-License-Identifier: MIT
// The busy cursor over a whole window, also over its controls that have a cursor of their own.
#pragma once

#include <QCursor>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class BusyCursor
{
public:
    explicit BusyCursor(QWidget *window) : m_window(window) {}

    bool isShown() const { return m_shown; }
    // Over the window and every widget in it; other windows, such as a
    // dialog of it, keep their own cursors.
    void show();
    // Gives each widget back the cursor it had.
    void hide();

private:
    struct Saved
    {
        QPointer<QWidget> widget;
        std::optional<QCursor> own; // none: it took its parent's
    };

    QPointer<QWidget> m_window;
    QList<Saved> m_saved;
    bool m_shown = false;
};
