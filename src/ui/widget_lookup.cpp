#include "widget_lookup.h"

namespace ziruduz {

QQuickItem *find_item(QQuickItem *root, const QString &id)
{
    if (root == nullptr) {
        return nullptr;
    }
    // Breadth first, so that the nearest item of that id wins over one of
    // the same id deeper inside a child widget.
    QList<QQuickItem *> level = root->childItems();
    while (!level.isEmpty()) {
        QList<QQuickItem *> next;
        for (QQuickItem *item : level) {
            if (item->objectName() == id) {
                return item;
            }
            next.append(item->childItems());
        }
        level = std::move(next);
    }
    return nullptr;
}

QQuickItem *find_path(QQuickItem *root, std::initializer_list<QString> path)
{
    QQuickItem *at = root;
    for (const QString &id : path) {
        at = find_item(at, id);
        if (at == nullptr) {
            return nullptr;
        }
    }
    return at;
}

} // namespace ziruduz
