/*
 * Starts and stops the connecting indicator; each start bumps the frame counter. The reference
 * wrappers show the item before starting it and hide it after stopping it.
 */
#include "connector.h"

namespace ziruduz {

void Connector::start()
{
    animating_ = true;
    ++next_frame_;
    emit animating_changed();
}

void Connector::stop()
{
    animating_ = false;
    emit animating_changed();
}

void ConnectorRef::animate() const
{
    // A widget that is gone or is no Quick item leaves animate doing nothing at all.
    auto *item = qobject_cast<QQuickItem *>(widget_.data());
    if (item == nullptr) {
        return;
    }
    item->setVisible(true);
    if (Connector *c = get()) {
        c->start();
    }
}

void ConnectorRef::stop_animation() const
{
    if (Connector *c = get()) {
        c->stop();
    }
    if (auto *item = qobject_cast<QQuickItem *>(widget_.data())) {
        item->setVisible(false);
    }
}

} // namespace ziruduz
