/*
 * Hosts the node cards and hands the scheduling of each node to a NodeSchedule, serving as its
 * TimerHost with QTimer objects kept under small integer ids. Cards report themselves through
 * card_built and post widget actions through post_action. These gather in an ActionBatch and come
 * back in one call to handle_actions, which groups them per card and opens or closes the node or
 * folds its port area. The first swapped frame after both a window and a context exist marks the
 * list initialized, which changes how later-built cards restore their switch. Each schedule change
 * is followed by the context's changed() so the model redraws.
 */
#include "node_list.h"

#include <QtQuick/QQuickWindow>

#include <algorithm>
#include <cmath>
#include <vector>

#include "toggle_button.h"
#include "widget_lookup.h"

namespace ziruduz {

// Each port row is this high; the port area fits all rows.
constexpr double kPortRowHeight = 50.0;

// The batch calls handle_actions with every action posted since its last hand-over.
NodeList::NodeList(QQuickItem *parent)
    : QQuickItem(parent), batch_(this, [this](const WidgetActions &a) { handle_actions(a); })
{}

NodeList::~NodeList()
{
    // Only timers still running are left in the map here; stop() has already deleted and removed
    // the others, so none is deleted twice.
    for (auto &[id, timer] : qtimers_) {
        delete timer;
    }
}

void NodeList::set_context(QObject *context)
{
    // Setting the same context again emits nothing and does not re-arm the first-frame watch.
    if (context_ == context) {
        return;
    }
    context_ = context;
    emit context_changed();
    // A context that arrives after the window may be the last piece the first-frame watch was
    // waiting for.
    watch_first_frame();
}

QObject *NodeList::model() const
{
    AppContext *ctx = app_context();
    return ctx != nullptr ? ctx->model() : nullptr;
}

void NodeList::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange) {
        watch_first_frame();
    }
}

// The first drawing pass over the cards ends with the first frame that is
// shown while the list has its model.
void NodeList::watch_first_frame()
{
    // There is nothing to watch once initialized or while a watch is pending. Both a window and an
    // AppContext must exist, and itemChange and set_context try again when either appears.
    if (initialized_ || first_frame_ || window() == nullptr || app_context() == nullptr) {
        return;
    }
    // The connection is queued, so the flag flips on a later turn of the event loop. The handler
    // disconnects itself, so only the first swap counts.
    first_frame_ = connect(
        window(), &QQuickWindow::frameSwapped, this,
        [this] {
            disconnect(first_frame_);
            if (!initialized_) {
                initialized_ = true;
                emit initialized_changed();
            }
        },
        Qt::QueuedConnection);
}

namespace {

// Shows the port area and sizes it to fit the node's ports, so three ports give a height of 3 × 50
// = 150. An index past the nodes shows it at its current height.
void show_port_area(QQuickItem *check_ports, const AppData &data, std::uint64_t i)
{
    if (check_ports == nullptr) {
        return;
    }
    check_ports->setVisible(true);
    if (i < data.nodes.size()) {
        check_ports->setHeight(static_cast<double>(data.nodes[i].ports.size()) * kPortRowHeight);
    }
}

} // namespace

void NodeList::card_built(QQuickItem *card)
{
    AppContext *ctx = app_context();
    // The card's item_id property picks the node. A missing card, context, data or id, a negative
    // id, or an id past the nodes leaves the card as QML built it.
    const QVariant id = card != nullptr ? card->property("item_id") : QVariant();
    if (ctx == nullptr || ctx->data() == nullptr || !id.isValid() || id.toLongLong() < 0) {
        return;
    }
    const AppData &data = *ctx->data();
    const auto i = static_cast<std::uint64_t>(id.toLongLong());
    if (i >= data.nodes.size()) {
        return;
    }
    const ToggleButtonRef toggle(
        find_path(card, {QStringLiteral("button"), QStringLiteral("toggle_button")}));
    // Before the first frame the switch is set towards auto_open; after it, the switch only shows
    // the node's current opened flag.
    if (!initialized_) {
        toggle.set_opened(data.nodes[i].auto_open != 0);
    } else {
        toggle.show_opened(data.nodes[i].opened != 0);
    }
    if (port_area_shown(i)) {
        if (QQuickItem *fold = find_path(card, {QStringLiteral("expand_ports")})) {
            // Animation is off around the write of open, so a rebuilt card's fold shows open at
            // once; it is then turned back on for the user's next click.
            fold->setProperty("animated", false);
            fold->setProperty("open", true);
            fold->setProperty("animated", true);
        }
        show_port_area(find_path(card, {QStringLiteral("check_ports")}), data, i);
    }
}

void NodeList::post_action(int item_id, QObject *widget, const QString &type, int value)
{
    // Negative ids, which card_built ignores too, never reach the batch.
    if (item_id < 0) {
        return;
    }
    batch_.post(WidgetAction{widget, static_cast<std::uint64_t>(item_id), type, value});
}

TimerId NodeList::start_interval(double seconds)
{
    // Ids start at 1 and only count up, so the id of a stopped timer is never handed out again.
    const TimerId id = next_timer_id_++;
    auto *timer = new QTimer(this);
    timer->setTimerType(Qt::CoarseTimer);
    // Seconds become whole milliseconds rounded to nearest: 55 s gives 55000, and 0.0004 s gives
    // 0.
    timer->setInterval(static_cast<int>(std::lround(seconds * 1000.0)));
    connect(timer, &QTimer::timeout, this, [this, id] { emit timer_fired(id); });
    timer->start();
    qtimers_[id] = timer;
    return id;
}

void NodeList::stop(TimerId id)
{
    // An unknown or already stopped id is ignored.
    auto it = qtimers_.find(id);
    if (it == qtimers_.end()) {
        return;
    }
    it->second->stop();
    delete it->second;
    qtimers_.erase(it);
}

void NodeList::set_opened(AppData &data, bool opened, std::uint64_t index)
{
    // The model is told only after the schedule has acted, so it compares the node's new ports and
    // opened flag against what the cards show.
    schedule_.set_opened(*this, data, opened, index);
    if (AppContext *ctx = app_context()) {
        ctx->changed();
    }
}

void NodeList::handle_timer(TimerId fired, AppData &data)
{
    schedule_.handle_timer(fired, data);
    if (AppContext *ctx = app_context()) {
        ctx->changed();
    }
}

void NodeList::handle_startup(AppData &data)
{
    schedule_.handle_startup(*this, data);
    if (AppContext *ctx = app_context()) {
        ctx->changed();
    }
}

QQuickItem *NodeList::card(std::uint64_t item_id) const
{
    QQuickItem *list = find_item(const_cast<NodeList *>(this), QStringLiteral("node_list"));
    if (list == nullptr) {
        return nullptr;
    }
    // The cards are children of the list view's content item, so only cards that exist now are
    // found; a card dropped after scrolling gives null.
    QQuickItem *content = list->property("contentItem").value<QQuickItem *>();
    if (content == nullptr) {
        return nullptr;
    }
    // A linear walk over the children that matches item_id; children without a valid id are
    // skipped.
    for (QQuickItem *child : content->childItems()) {
        const QVariant id = child->property("item_id");
        if (id.isValid() && id.toLongLong() >= 0 &&
            static_cast<std::uint64_t>(id.toLongLong()) == item_id) {
            return child;
        }
    }
    return nullptr;
}

void NodeList::handle_actions(const WidgetActions &actions)
{
    AppContext *ctx = app_context();
    // Without a context or its data the whole batch is dropped.
    if (ctx == nullptr || ctx->data() == nullptr) {
        return;
    }
    AppData &data = *ctx->data();
    // Cards in the order their first action arrived.
    std::vector<std::uint64_t> items;
    // Example: actions for cards 4, 2, 4 give items {4, 2}, and card 4's two actions are then
    // handled together.
    for (const WidgetAction &a : actions) {
        if (std::find(items.begin(), items.end(), a.item_id) == items.end()) {
            items.push_back(a.item_id);
        }
    }
    for (std::uint64_t i : items) {
        WidgetActions mine;
        for (const WidgetAction &a : actions) {
            if (a.item_id == i) {
                mine.push_back(a);
            }
        }
        QQuickItem *card_item = card(i);
        const ToggleButtonRef toggle(
            find_path(card_item, {QStringLiteral("button"), QStringLiteral("toggle_button")}));
        // An opening wins over a closing in the same batch. Either one ends that card's turn, so
        // any fold actions in it are ignored.
        if (toggle.opened(mine)) {
            set_opened(data, true, i);
            continue;
        }
        if (toggle.closed(mine)) {
            set_opened(data, false, i);
            continue;
        }
        QQuickItem *fold = find_path(card_item, {QStringLiteral("expand_ports")});
        QQuickItem *check_ports = find_path(card_item, {QStringLiteral("check_ports")});
        auto fold_said = [&](FoldButtonAction what) {
            return std::any_of(mine.begin(), mine.end(), [&](const WidgetAction &a) {
                // An action counts only when it came from this card's fold widget with the fold
                // type and the asked value. A card that is not drawn has no fold and matches
                // nothing.
                return a.widget == fold && fold != nullptr && a.type == kFoldButtonActionType &&
                       a.value == static_cast<int>(what);
            });
        };
        // Opening is checked first, so a batch holding both leaves the area shown. The set changes
        // even when the port area widget is missing, so a rebuilt card restores it.
        if (fold_said(FoldButtonAction::Opening)) {
            port_areas_.insert(i);
            show_port_area(check_ports, data, i);
        } else if (fold_said(FoldButtonAction::Closing)) {
            port_areas_.erase(i);
            if (check_ports != nullptr) {
                check_ports->setVisible(false);
            }
        }
    }
}

void NodeListRef::handle_timer(TimerId fired, AppData &data) const
{
    // A reference whose widget is gone or is no NodeList does nothing; the other forwarders behave
    // the same way.
    if (NodeList *list = get()) {
        list->handle_timer(fired, data);
    }
}

void NodeListRef::handle_startup(AppData &data) const
{
    if (NodeList *list = get()) {
        list->handle_startup(data);
    }
}

void NodeListRef::set_opened(AppData &data, bool opened, std::uint64_t index) const
{
    if (NodeList *list = get()) {
        list->set_opened(data, opened, index);
    }
}

} // namespace ziruduz
