/*
 * Sets the template root, notifying only on change, and filters a batch down to one widget's
 * actions.
 */
#include "ui.h"

namespace ziruduz {

void Ui::set_root(QQuickItem *root)
{
    if (root_ == root) {
        return;
    }
    root_ = root;
    emit root_changed();
}

WidgetActions ui(const WidgetActions &actions, const QObject *widget)
{
    WidgetActions out;
    for (const WidgetAction &a : actions) {
        if (a.widget == widget) {
            out.push_back(a);
        }
    }
    return out;
}

} // namespace ziruduz
