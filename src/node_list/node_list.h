// The node list: one card per node, and the knocking schedule of every node
// (a 55 s interval timer per open node, owned here).
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtQuick/QQuickItem>

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "node_model.h"
#include "node_schedule.h"
#include "widget_action.h"

namespace ziruduz {

class NodeList : public QQuickItem, public TimerHost {
    Q_OBJECT
    Q_PROPERTY(QObject *context READ context WRITE set_context NOTIFY context_changed)
    Q_PROPERTY(QObject *model READ model NOTIFY context_changed)
    Q_PROPERTY(bool initialized READ initialized NOTIFY initialized_changed)

public:
    explicit NodeList(QQuickItem *parent = nullptr);
    ~NodeList() override;

    QObject *context() const { return context_; }
    void set_context(QObject *context);
    AppContext *app_context() const { return qobject_cast<AppContext *>(context_.data()); }
    QObject *model() const;
    bool initialized() const { return initialized_; }

    // Opens (starts the node's task and its 55 s timer) or closes (stops the
    // timer) node `index`; an index past the nodes does nothing.
    void set_opened(AppData &data, bool opened, std::uint64_t index);
    // The nodes whose timer is `fired` run their task again.
    void handle_timer(TimerId fired, AppData &data);
    void handle_startup(AppData &data);
    // The batch of actions that the cards' widgets emitted.
    void handle_actions(const WidgetActions &actions);

    const std::map<std::uint64_t, TimerId> &timers() const { return schedule_.timers(); }
    // The card drawn for item id i, when it exists now.
    QQuickItem *card(std::uint64_t item_id) const;

    // TimerHost
    TimerId start_interval(double seconds) override;
    void stop(TimerId id) override;

    // Called by each card when it is built. Cards of the first drawing pass
    // play their switch towards the node's auto_open flag; a card built
    // later (the list drops cards scrolled out of view and builds them
    // again) shows its node's open state and port area as they are, at once.
    Q_INVOKABLE void card_built(QQuickItem *card);
    // Whether card `item_id`'s port area is shown (the fold button opened it).
    bool port_area_shown(std::uint64_t item_id) const { return port_areas_.count(item_id) != 0; }
    // A widget inside card `item_id` emitted an action.
    Q_INVOKABLE void post_action(int item_id, QObject *widget, const QString &type, int value);
    // Hands over the pending batch now instead of on the next turn.
    void flush_actions() { batch_.flush(); }

signals:
    void context_changed();
    void initialized_changed();
    // One of this widget's interval timers fired.
    void timer_fired(quint64 id);

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    void watch_first_frame();

    QPointer<QObject> context_;
    NodeSchedule schedule_;
    std::map<TimerId, QTimer *> qtimers_;
    TimerId next_timer_id_ = 1;
    bool initialized_ = false;
    // Item ids whose port area is shown; a card built again shows it too.
    std::set<std::uint64_t> port_areas_;
    QMetaObject::Connection first_frame_;
    ActionBatch batch_;
};

class NodeListRef {
public:
    NodeListRef() = default;
    explicit NodeListRef(QObject *widget) : widget_(widget) {}
    NodeList *get() const { return qobject_cast<NodeList *>(widget_.data()); }
    bool is_empty() const { return widget_.isNull(); }

    void handle_timer(TimerId fired, AppData &data) const;
    void handle_startup(AppData &data) const;
    void set_opened(AppData &data, bool opened, std::uint64_t index) const;

private:
    QPointer<QObject> widget_;
};

inline NodeListRef as_node_list(QObject *widget) { return NodeListRef(widget); }
// Several references; iterating them adds no behaviour.
using NodeListSet = std::vector<NodeListRef>;

} // namespace ziruduz
