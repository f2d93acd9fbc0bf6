// SPDX-License-Identifier: MIT
#include "toolkit/busycursor.h"

void BusyCursor::show()
{
    if (m_shown || !m_window)
        return;
    m_shown = true;
    // A widget with a cursor of its own (the list, the search field, the
    // buttons) would show that one over the window's.
    QList<QWidget *> widgets{m_window};
    for (QWidget *child : m_window->findChildren<QWidget *>()) {
        if (child->window() == m_window && child->testAttribute(Qt::WA_SetCursor))
            widgets.append(child);
    }
    for (QWidget *widget : std::as_const(widgets)) {
        Saved saved{widget, {}};
        if (widget->testAttribute(Qt::WA_SetCursor))
            saved.own = widget->cursor();
        m_saved.append(saved);
        widget->setCursor(Qt::BusyCursor);
    }
}

void BusyCursor::hide()
{
    if (!m_shown)
        return;
    m_shown = false;
    for (const Saved &saved : std::exchange(m_saved, {})) {
        QWidget *widget = saved.widget;
        // One that set another cursor meanwhile keeps it.
        if (!widget || !widget->testAttribute(Qt::WA_SetCursor) || widget->cursor().shape() != Qt::BusyCursor)
            continue;
        if (saved.own)
            widget->setCursor(*saved.own);
        else
            widget->unsetCursor();
    }
}
