// The template widget: one content item, `root`, to which everything is
// passed. Registered with the engine but placed by no design.
#pragma once

#include <QtCore/QPointer>
#include <QtQuick/QQuickItem>

#include "widget_action.h"

namespace ziruduz {

class Ui : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(QQuickItem *root READ root WRITE set_root NOTIFY root_changed)

public:
    explicit Ui(QQuickItem *parent = nullptr) : QQuickItem(parent) {}

    QQuickItem *root() const { return root_; }
    void set_root(QQuickItem *root);

signals:
    void root_changed();

private:
    QPointer<QQuickItem> root_;
};

class UiRef {
public:
    UiRef() = default;
    explicit UiRef(QObject *widget) : widget_(widget) {}
    Ui *get() const { return qobject_cast<Ui *>(widget_.data()); }
    bool is_empty() const { return widget_.isNull(); }

private:
    QPointer<QObject> widget_;
};

// The actions that the widget under `widget` emitted in `actions`.
WidgetActions ui(const WidgetActions &actions, const QObject *widget);

} // namespace ziruduz
