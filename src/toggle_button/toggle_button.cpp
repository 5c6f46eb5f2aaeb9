/*
 * Implements the card switch. A mouse or touch press flips the played open state, emits action
 * with the Opening or Closing kind and raises hover; release, hover and touch-end events then
 * settle hover and the switch size. show_opened changes the state while animated is briefly false.
 * ToggleButtonRef scans a batch for this switch's actions and forwards setters only when the
 * referenced widget really is a ToggleButton.
 */
#include "toggle_button.h"

#include <QtGui/QCursor>
#include <QtGui/QMouseEvent>
#include <QtGui/QTouchEvent>

namespace ziruduz {

QString ToggleButtonAction::to_string() const
{
    switch (kind_) {
    case Kind::None: return QStringLiteral("None");
    case Kind::Closing: return QStringLiteral("Closing");
    case Kind::Opening: return QStringLiteral("Opening");
    case Kind::Pressed:
        return QStringLiteral("Pressed(shift: %1, control: %2, alt: %3, logo: %4)")
            .arg(modifiers_.shift ? "true" : "false", modifiers_.control ? "true" : "false",
                 modifiers_.alt ? "true" : "false", modifiers_.logo ? "true" : "false");
    }
    // Reached only for a kind value outside the enum, such as one cast from an int.
    return QStringLiteral("None");
}

ToggleButton::ToggleButton(QQuickItem *parent) : QQuickItem(parent)
{
    // Without these the item gets no button, hover or touch events and the overrides below never
    // run.
    setAcceptedMouseButtons(Qt::AllButtons);
    setAcceptHoverEvents(true);
    setAcceptTouchEvents(true);
}

void ToggleButton::play_open(bool on)
{
    if (open_on_ != on) {
        open_on_ = on;
        emit open_on_changed();
    }
}

void ToggleButton::play_hover(bool on)
{
    if (hover_on_ != on) {
        hover_on_ = on;
        emit hover_on_changed();
    }
}

void ToggleButton::set_opened(bool opened) { play_open(opened); }

void ToggleButton::show_opened(bool opened)
{
    // The change signals fire in order, so anything bound to animated reads false at the moment
    // open_on changes, and true again right after.
    animated_ = false;
    emit animated_changed();
    play_open(opened);
    animated_ = true;
    emit animated_changed();
}

void ToggleButton::press()
{
    // The state is the one played last, so a press during a running
    // transition flips relative to where the knob is heading.
    const bool was_on = open_on_;
    play_open(!was_on);
    emit action(static_cast<int>(was_on ? ToggleButtonAction::Kind::Closing
                                        : ToggleButtonAction::Kind::Opening));
    play_hover(true);
}

void ToggleButton::mousePressEvent(QMouseEvent *event)
{
    // Accepting the press keeps it from reaching items beneath; an invisible switch swallows it
    // but does not flip.
    event->accept();
    if (!isVisible()) {
        return;
    }
    press();
}

void ToggleButton::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    const bool over = contains(event->position());
    const bool touch = event->pointingDevice() != nullptr &&
                       event->pointingDevice()->type() == QInputDevice::DeviceType::TouchScreen;
    // Hover stays on only for a mouse released over the switch; a release off it or from a
    // touchscreen clears the hover that press() set.
    play_hover(over && !touch);
}

void ToggleButton::hoverEnterEvent(QHoverEvent *event)
{
    event->accept();
    setCursor(Qt::PointingHandCursor);
    // Widens from 70 to 75 while the pointer is over the switch; the height is reset too, so both
    // return to fixed values.
    setHeight(kToggleHeight);
    setWidth(kToggleHoverWidth);
    play_hover(true);
}

void ToggleButton::hoverLeaveEvent(QHoverEvent *event)
{
    event->accept();
    setCursor(Qt::ArrowCursor);
    play_hover(false);
    setHeight(kToggleHeight);
    setWidth(kToggleWidth);
}

void ToggleButton::touchEvent(QTouchEvent *event)
{
    event->accept();
    // Only the beginning of a touch flips the switch; updates in between do nothing.
    if (event->type() == QEvent::TouchBegin) {
        press();
    } else if (event->type() == QEvent::TouchEnd || event->type() == QEvent::TouchCancel) {
        // A finger leaves no hover behind.
        play_hover(false);
    }
}

bool ToggleButtonRef::emitted(const WidgetActions &actions, ToggleButtonAction::Kind kind) const
{
    ToggleButton *button = get();
    if (button == nullptr) {
        return false;
    }
    // Returns on the first match; an Opening and a Closing from the same switch in one batch make
    // both opened() and closed() true.
    for (const WidgetAction &a : actions) {
        if (a.widget == button && a.type == kToggleButtonActionType &&
            a.value == static_cast<int>(kind)) {
            return true;
        }
    }
    return false;
}

bool ToggleButtonRef::opened(const WidgetActions &actions) const
{
    return emitted(actions, ToggleButtonAction::Kind::Opening);
}

bool ToggleButtonRef::closed(const WidgetActions &actions) const
{
    return emitted(actions, ToggleButtonAction::Kind::Closing);
}

void ToggleButtonRef::set_opened(bool opened) const
{
    // An empty reference, or one to another item type, makes this a no-op.
    if (ToggleButton *button = get()) {
        button->set_opened(opened);
    }
}

void ToggleButtonRef::show_opened(bool opened) const
{
    if (ToggleButton *button = get()) {
        button->show_opened(opened);
    }
}

} // namespace ziruduz
