// SPDX-License-Identifier: MIT
#include "toolkit/accessibility.h"

#include "toolkit/controls.h"

#include <QAccessibleWidget>

namespace {

// Presents an ImageButton to assistive tools as a button whose one action, press, emits the same
// clicked signal as a mouse click; accessibleInterface creates it when Qt asks.
class ImageButtonAccessible : public QAccessibleWidget
{
public:
    explicit ImageButtonAccessible(ImageButton *button) : QAccessibleWidget(button, QAccessible::Button) {}

    QStringList actionNames() const override { return {pressAction()}; }

    void doAction(const QString &action) override
    {
        // Emitted directly, so no mouse press or release is needed first.
        if (action == pressAction())
            emit static_cast<ImageButton *>(widget())->clicked();
    }
};

QAccessibleInterface *accessibleInterface(const QString &className, QObject *object)
{
    if (className == QLatin1String("ImageButton"))
        if (auto *button = qobject_cast<ImageButton *>(object))
            return new ImageButtonAccessible(button);
    // Null lets Qt try other factories, then the base class's name.
    return nullptr;
}

} // namespace

void installAccessibility()
{
    QAccessible::installFactory(accessibleInterface);
}
