// The on/off switch of a node card.
//
// The switch keeps its state only in its `open` animation group (the state
// played last, even while the knob is still sliding). A press flips it and
// emits Opening or Closing; set_opened() sets it without any action.
#pragma once

#include <QtCore/QString>
#include <QtQuick/QQuickItem>

#include <initializer_list>
#include <vector>

#include "widget_action.h"
#include "widget_lookup.h"

namespace ziruduz {

// Key modifiers carried by a Pressed action.
struct KeyModifiers {
    bool shift = false;
    bool control = false;
    bool alt = false;
    bool logo = false;
    friend bool operator==(const KeyModifiers &, const KeyModifiers &) = default;
};

class ToggleButtonAction {
public:
    enum class Kind : int { None = 0, Pressed = 1, Closing = 2, Opening = 3 };

    constexpr ToggleButtonAction() = default;
    constexpr explicit ToggleButtonAction(Kind kind, KeyModifiers mods = {})
        : kind_(kind), modifiers_(mods)
    {}

    Kind kind() const { return kind_; }
    KeyModifiers modifiers() const { return modifiers_; }
    // "None", "Closing", "Opening"; "Pressed" followed by its modifiers.
    QString to_string() const;

    friend bool operator==(const ToggleButtonAction &, const ToggleButtonAction &) = default;

private:
    Kind kind_ = Kind::None;
    KeyModifiers modifiers_;
};

// Width of a switch, and while the pointer is over it.
constexpr double kToggleWidth = 70.0;
constexpr double kToggleHoverWidth = 75.0;
constexpr double kToggleHeight = 40.0;

class ToggleButton : public QQuickItem {
    Q_OBJECT
    // Current state of the `open` group: true for `on`.
    Q_PROPERTY(bool open_on READ open_on NOTIFY open_on_changed)
    // Current state of the `hover` group: true for `on`.
    Q_PROPERTY(bool hover_on READ hover_on NOTIFY hover_on_changed)
    // False only while show_opened() changes the state: no transition runs.
    Q_PROPERTY(bool animated READ animated NOTIFY animated_changed)

public:
    explicit ToggleButton(QQuickItem *parent = nullptr);

    bool open_on() const { return open_on_; }
    bool hover_on() const { return hover_on_; }

    bool animated() const { return animated_; }

    // Plays `open` towards on or off; emits nothing.
    Q_INVOKABLE void set_opened(bool opened);
    // Puts `open` in on or off at once, without its transition; emits
    // nothing. A card built again shows its node's state so.
    void show_opened(bool opened);

signals:
    void open_on_changed();
    void hover_on_changed();
    void animated_changed();
    // A flip by the user; `kind` is a ToggleButtonAction::Kind value.
    void action(int kind);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void hoverEnterEvent(QHoverEvent *event) override;
    void hoverLeaveEvent(QHoverEvent *event) override;
    void touchEvent(QTouchEvent *event) override;

private:
    void press();
    void play_open(bool on);
    void play_hover(bool on);

    bool open_on_ = false;
    bool hover_on_ = false;
    bool animated_ = true;
};

// A reference to a widget that may be empty or of another type; then every
// operation does nothing and the predicates answer false.
class ToggleButtonRef {
public:
    ToggleButtonRef() = default;
    explicit ToggleButtonRef(QObject *widget) : widget_(widget) {}

    ToggleButton *get() const { return qobject_cast<ToggleButton *>(widget_.data()); }
    bool is_empty() const { return widget_.isNull(); }

    // True when `actions` holds an Opening emitted by this switch.
    bool opened(const WidgetActions &actions) const;
    // True when `actions` holds a Closing emitted by this switch.
    bool closed(const WidgetActions &actions) const;
    void set_opened(bool opened) const;
    void show_opened(bool opened) const;

private:
    bool emitted(const WidgetActions &actions, ToggleButtonAction::Kind kind) const;
    QPointer<QObject> widget_;
};

// Views a looked-up widget as a switch, without checking its type.
inline ToggleButtonRef as_toggle_button(QObject *widget) { return ToggleButtonRef(widget); }
// The widget under `path` below `root` as a switch; empty when none is there.
inline ToggleButtonRef toggle_button(QQuickItem *root, std::initializer_list<QString> path)
{
    return ToggleButtonRef(find_path(root, path));
}

// Several references; iterating them adds no behaviour.
using ToggleButtonSet = std::vector<ToggleButtonRef>;
inline ToggleButtonSet as_toggle_button_set(const std::vector<QObject *> &widgets)
{
    return ToggleButtonSet(widgets.begin(), widgets.end());
}

} // namespace ziruduz
