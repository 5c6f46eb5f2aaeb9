/*
 * Turns clicks on a card's port state icons into health re-checks. post_click queues a
 * ButtonAction in an ActionBatch; on the next event-loop turn handle_actions re-checks each
 * clicked row once against the AppData behind the context, then asks the context to redraw changed
 * cards.
 */
#include "port_list.h"

#include <algorithm>
#include <set>

#include "node_model.h"

namespace ziruduz {

PortList::PortList(QQuickItem *parent)
    : QQuickItem(parent), batch_(this, [this](const WidgetActions &a) { handle_actions(a); })
{}

void PortList::set_context(QObject *context)
{
    if (context_ != context) {
        context_ = context;
        emit context_changed();
    }
}

void PortList::set_node_index(qulonglong index)
{
    if (node_index_ != index) {
        node_index_ = index;
        emit node_index_changed();
    }
}

void PortList::post_click(int item_id, QObject *icon)
{
    // Negative ids are dropped before the cast, where -1 would become a huge unsigned row id.
    if (item_id < 0) {
        return;
    }
    batch_.post(WidgetAction{icon, static_cast<std::uint64_t>(item_id), kButtonActionType,
                             static_cast<int>(ButtonAction::Clicked)});
}

void PortList::handle_actions(const WidgetActions &actions)
{
    auto *ctx = qobject_cast<AppContext *>(context_.data());
    if (ctx == nullptr || ctx->data() == nullptr) {
        return;
    }
    AppData &data = *ctx->data();
    // One re-check per row, however often its icon was clicked in the batch.
    std::set<std::uint64_t> done;
    bool any = false;
    for (const WidgetAction &a : actions) {
        if (a.type != kButtonActionType || a.value != static_cast<int>(ButtonAction::Clicked) ||
            !done.insert(a.item_id).second) {
            continue;
        }
        const std::uint64_t k = a.item_id;
        // Data may have changed between post and flush, so the node and the port are checked
        // against the current sizes; a row beyond them is skipped.
        if (node_index_ < data.nodes.size() && k < data.nodes[node_index_].ports.size()) {
            data.execute_check_health_row(node_index_, k);
            any = true;
        }
    }
    // One redraw per batch: clicks on rows 2, 2 and 5 give two checks and one changed() call.
    if (any) {
        ctx->changed();
    }
}

} // namespace ziruduz
