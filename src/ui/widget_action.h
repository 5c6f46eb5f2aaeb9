// Actions that widgets emit, gathered into batches.
//
// A widget reports what the user did as a WidgetAction naming the widget,
// the action type and its value; its owner collects the actions of one
// event-loop turn into a batch and handles them together, so that a batch
// can hold several actions of the same card.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <cstdint>
#include <vector>

namespace ziruduz {

struct WidgetAction {
    // The widget that emitted it; also the action's widget id.
    QPointer<QObject> widget;
    // Item id of the list entry that holds the widget (a card, a row).
    std::uint64_t item_id = 0;
    // "ToggleButtonAction", "FoldButtonAction", "ButtonAction".
    QString type;
    int value = 0;
};

using WidgetActions = std::vector<WidgetAction>;

// Values of a fold button's actions.
enum class FoldButtonAction : int { None = 0, Opening = 1, Closing = 2 };
// Value of a button's click.
enum class ButtonAction : int { None = 0, Clicked = 1 };

inline const QString kToggleButtonActionType = QStringLiteral("ToggleButtonAction");
inline const QString kFoldButtonActionType = QStringLiteral("FoldButtonAction");
inline const QString kButtonActionType = QStringLiteral("ButtonAction");

} // namespace ziruduz

#include <QtCore/QMetaObject>
#include <functional>

namespace ziruduz {

// Gathers the actions of one event-loop turn and hands them over as one
// batch on the next turn, on the owner's thread.
class ActionBatch {
public:
    using Handler = std::function<void(const WidgetActions &)>;

    ActionBatch(QObject *owner, Handler handler) : owner_(owner), handler_(std::move(handler)) {}

    void post(WidgetAction action)
    {
        const bool first = pending_.empty();
        pending_.push_back(std::move(action));
        if (first && owner_ != nullptr) {
            QMetaObject::invokeMethod(
                owner_, [this] { flush(); }, Qt::QueuedConnection);
        }
    }
    // Hands over what is pending now (also called by tests).
    void flush()
    {
        WidgetActions batch;
        batch.swap(pending_);
        if (!batch.empty() && handler_) {
            handler_(batch);
        }
    }

private:
    QPointer<QObject> owner_;
    Handler handler_;
    WidgetActions pending_;
};

} // namespace ziruduz
