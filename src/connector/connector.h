// A small "connecting" indicator: three red dots bobbing one after the other.
// Hidden until animate(); stop_animation() hides it again and ends the
// frame requests.
#pragma once

#include <QtCore/QPointer>
#include <QtQuick/QQuickItem>

#include <initializer_list>
#include <vector>

#include "widget_lookup.h"

namespace ziruduz {

class Connector : public QQuickItem {
    Q_OBJECT
    // While true the design's clock runs and the dots are redrawn every frame.
    Q_PROPERTY(bool animating READ animating NOTIFY animating_changed)
    // Number of frame requests made so far (animate() makes one).
    Q_PROPERTY(int next_frame READ next_frame NOTIFY animating_changed)

public:
    explicit Connector(QQuickItem *parent = nullptr) : QQuickItem(parent) {}

    bool animating() const { return animating_; }
    int next_frame() const { return next_frame_; }

    void start();
    void stop();

signals:
    void animating_changed();

private:
    bool animating_ = false;
    int next_frame_ = 0;
};

class ConnectorRef {
public:
    ConnectorRef() = default;
    explicit ConnectorRef(QObject *widget) : widget_(widget) {}

    Connector *get() const { return qobject_cast<Connector *>(widget_.data()); }
    bool is_empty() const { return widget_.isNull(); }

    // Shows the widget (of any kind) and, for a Connector, starts it.
    void animate() const;
    // Stops a Connector, then hides the widget (of any kind).
    void stop_animation() const;

private:
    QPointer<QObject> widget_;
};

inline ConnectorRef as_connector(QObject *widget) { return ConnectorRef(widget); }
// The widget under `path` below `root` as a connector; empty when none is there.
inline ConnectorRef connector(QQuickItem *root, std::initializer_list<QString> path)
{
    return ConnectorRef(find_path(root, path));
}

// Several references; iterating them adds no behaviour.
using ConnectorSet = std::vector<ConnectorRef>;
inline ConnectorSet as_connector_set(const std::vector<QObject *> &widgets)
{
    return ConnectorSet(widgets.begin(), widgets.end());
}

} // namespace ziruduz
