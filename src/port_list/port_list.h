// The ports of one card: one row per port with its text and the one icon
// of its state; a click on the icon checks that port again.
#pragma once

#include <QtCore/QPointer>
#include <QtQuick/QQuickItem>

#include <cstdint>
#include <vector>

#include "widget_action.h"

namespace ziruduz {

class PortList : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(QObject *context READ context WRITE set_context NOTIFY context_changed)
    // Index of the node whose ports are shown; copied from the card.
    Q_PROPERTY(qulonglong node_index READ node_index WRITE set_node_index NOTIFY node_index_changed)

public:
    explicit PortList(QQuickItem *parent = nullptr);

    QObject *context() const { return context_; }
    void set_context(QObject *context);
    qulonglong node_index() const { return node_index_; }
    void set_node_index(qulonglong index);

    // Rows whose icon was clicked get their port re-checked.
    void handle_actions(const WidgetActions &actions);
    // A state icon of row `item_id` was clicked.
    Q_INVOKABLE void post_click(int item_id, QObject *icon);
    void flush_actions() { batch_.flush(); }

signals:
    void context_changed();
    void node_index_changed();

private:
    QPointer<QObject> context_;
    qulonglong node_index_ = 0;
    ActionBatch batch_;
};

class PortListRef {
public:
    PortListRef() = default;
    explicit PortListRef(QObject *widget) : widget_(widget) {}
    PortList *get() const { return qobject_cast<PortList *>(widget_.data()); }
    bool is_empty() const { return widget_.isNull(); }

private:
    QPointer<QObject> widget_;
};

inline PortListRef as_port_list(QObject *widget) { return PortListRef(widget); }
// Several references; iterating them adds no behaviour.
using PortListSet = std::vector<PortListRef>;

} // namespace ziruduz
