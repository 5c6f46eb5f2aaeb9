// Lookup of a widget by a path of ids (QML objectName values) below a root
// item. The result may be null, or an item of another kind: callers wrap it
// in a reference type that checks the kind before acting.
#pragma once

#include <QtCore/QString>
#include <QtQuick/QQuickItem>

#include <initializer_list>

namespace ziruduz {

// Depth-first search of the visual children (ListView delegates included)
// for an item whose objectName is `id`; `root` itself is not matched.
QQuickItem *find_item(QQuickItem *root, const QString &id);
// Each id is searched below the item the previous one found.
QQuickItem *find_path(QQuickItem *root, std::initializer_list<QString> path);

} // namespace ziruduz
