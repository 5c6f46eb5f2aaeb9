// The switch: its two state groups, the actions a press emits, the hover
// size and what it draws in both states.
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <functional>

#include "toggle_button.h"
#include "ui_fixture.h"

namespace ziruduz::test {
namespace {

using Kind = ToggleButtonAction::Kind;

// A 200x100 blue window holds the switch at (20, 30) and a text label at (150, 5). Both are away
// from the parking point (190, 90).
const QString kSwitchWindow = QStringLiteral(R"(
Window {
    width: 200; height: 100
    color: "#0000FF"
    ToggleButton { objectName: "toggle"; x: 20; y: 30; bg_color: Dvk.color_a_full }
    Text { objectName: "label"; x: 150; y: 5; text: "x" }
}
)");

// Builds a fresh window for each test, finds the switch and its drawing item, and parks the
// pointer so no test starts hovered.
class ToggleButtonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZIRUDUZ_REQUIRE_DISPLAY();
        win = std::make_unique<QmlWindow>(kSwitchWindow);
        ASSERT_TRUE(win->errors().isEmpty()) << win->errors().toStdString();
        toggle = win->find<ToggleButton>(QStringLiteral("toggle"));
        ASSERT_NE(toggle, nullptr);
        // draw_bg is looked up by object name across the whole window. Its open and hover
        // properties are the animated values that open_value and hover_value read.
        draw_bg = win->find<QQuickItem>(QStringLiteral("draw_bg"));
        ASSERT_NE(draw_bg, nullptr);
        // Park the pointer away from the switch.
        QTest::mouseMove(win->window(), QPoint(190, 90));
    }

    // The switch's centre in window coordinates is its origin (20, 30) plus half of its 70x40
    // size.
    QPoint centre() const { return QPoint(20 + 35, 30 + 20); }
    QPoint outside() const { return QPoint(190, 90); }
    double open_value() const { return draw_bg->property("open").toDouble(); }
    double hover_value() const { return draw_bg->property("hover").toDouble(); }
    // Drops the window before the next test builds its own.
    void TearDown() override { win.reset(); }
    // Past the end of every transition of the switch, and drawn.
    void settle() const
    {
        // Transitions move only when this clock is stepped by hand. Without settle, the animated
        // values stay where the last change left them.
        AnimationClock::instance().step(300);
        win->wait_frames(2);
    }
    // Kinds emitted while `f` runs, through the signal and as a batch.
    template <class F>
    std::vector<int> emitted(F f)
    {
        // The spy collects every action signal emitted while f runs. The first argument of each
        // signal is the kind as an integer.
        QSignalSpy spy(toggle, &ToggleButton::action);
        f();
        std::vector<int> kinds;
        for (const auto &args : spy) {
            kinds.push_back(args.at(0).toInt());
        }
        return kinds;
    }
    WidgetActions batch_of(const std::vector<int> &kinds) const
    {
        WidgetActions batch;
        for (int k : kinds) {
            // Wraps each kind as an action sent by the switch, with the switch's action type. This
            // is the form the ToggleButtonRef queries read.
            batch.push_back(WidgetAction{toggle, 0, kToggleButtonActionType, k});
        }
        return batch;
    }

    std::unique_ptr<QmlWindow> win;
    ToggleButton *toggle = nullptr;
    QQuickItem *draw_bg = nullptr;
};

TEST_F(ToggleButtonTest, NewSwitchIsOffNotHoveredAndSeventyWide)
{
    EXPECT_FALSE(toggle->open_on());
    EXPECT_FALSE(toggle->hover_on());
    EXPECT_DOUBLE_EQ(open_value(), 0.0);
    EXPECT_DOUBLE_EQ(hover_value(), 0.0);
    // 70x40 is the resting size, and hover widens it to 75.
    EXPECT_DOUBLE_EQ(toggle->width(), 70.0);
    EXPECT_DOUBLE_EQ(toggle->height(), 40.0);
}

TEST_F(ToggleButtonTest, PressesAlternateOpeningAndClosing)
{
    const ToggleButtonRef ref(toggle);
    // The action is emitted on press, not release, and the press itself sets both the open state
    // and hover.
    auto first = emitted([&] { QTest::mousePress(win->window(), Qt::LeftButton, {}, centre()); });
    ASSERT_EQ(first, std::vector<int>{static_cast<int>(Kind::Opening)});
    EXPECT_TRUE(toggle->open_on());
    EXPECT_TRUE(toggle->hover_on());
    // opened and closed read the same batch in opposite ways: an Opening batch counts as opened
    // and not as closed.
    EXPECT_TRUE(ref.opened(batch_of(first)));
    EXPECT_FALSE(ref.closed(batch_of(first)));
    QTest::mouseRelease(win->window(), Qt::LeftButton, {}, centre());
    settle();
    EXPECT_DOUBLE_EQ(open_value(), 1.0);

    // A second press on the now-open switch emits Closing and flips the state back.
    auto second = emitted([&] { QTest::mousePress(win->window(), Qt::LeftButton, {}, centre()); });
    ASSERT_EQ(second, std::vector<int>{static_cast<int>(Kind::Closing)});
    EXPECT_FALSE(toggle->open_on());
    EXPECT_TRUE(ref.closed(batch_of(second)));
    EXPECT_FALSE(ref.opened(batch_of(second)));
    QTest::mouseRelease(win->window(), Qt::LeftButton, {}, centre());
    settle();
    EXPECT_DOUBLE_EQ(open_value(), 0.0);
}

TEST_F(ToggleButtonTest, PressDuringTransitionFlipsFromStatePlayedLast)
{
    // Press and release with no settle: the switch is open at once, while its animated value has
    // not yet moved.
    auto kinds = emitted([&] {
        QTest::mousePress(win->window(), Qt::LeftButton, {}, centre());
        QTest::mouseRelease(win->window(), Qt::LeftButton, {}, centre());
    });
    ASSERT_EQ(kinds, std::vector<int>{static_cast<int>(Kind::Opening)});
    // The clock stands still: the transition towards on is running, at its
    // start.
    EXPECT_DOUBLE_EQ(open_value(), 0.0);

    // Still sliding towards on: the state is already on.
    kinds = emitted([&] { QTest::mousePress(win->window(), Qt::LeftButton, {}, centre()); });
    // The new kind follows from open_on, which the first press already set, not from where the
    // knob is drawn.
    ASSERT_EQ(kinds, std::vector<int>{static_cast<int>(Kind::Closing)});
    EXPECT_FALSE(toggle->open_on());
    // Key-framed: the run towards off starts from the right end, not from
    // where the knob stood.
    EXPECT_DOUBLE_EQ(open_value(), 1.0);
    settle();
    EXPECT_DOUBLE_EQ(open_value(), 0.0);
}

TEST_F(ToggleButtonTest, SetOpenedStartsItsTransitionShowOpenedPutsTheKnobAtOnce)
{
    struct Case {
        const char *what;
        std::function<void(bool)> set;
        bool slides;
    };
    const Case cases[] = {
        {"set_opened plays the transition", [&](bool on) { toggle->set_opened(on); }, true},
        {"show_opened skips it", [&](bool on) { toggle->show_opened(on); }, false},
    };
    // Each setter runs towards on, then towards off. The second case therefore starts from the off
    // state the first case left.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (bool on : {true, false}) {
            SCOPED_TRACE(on ? "towards on" : "towards off");
            const double from = on ? 0.0 : 1.0;
            const double to = on ? 1.0 : 0.0;
            // Neither setter emits an action.
            auto kinds = emitted([&] { c.set(on); });
            EXPECT_TRUE(kinds.empty());
            EXPECT_EQ(toggle->open_on(), on);
            // The clock has not moved: a transition stands at its start.
            EXPECT_DOUBLE_EQ(open_value(), c.slides ? from : to);
            settle();
            EXPECT_DOUBLE_EQ(open_value(), to);
        }
    }
    // The switch animates again after show_opened.
    EXPECT_TRUE(toggle->animated());
}

TEST_F(ToggleButtonTest, SetOpenedMovesTheKnobWithoutAction)
{
    const ToggleButtonRef ref(toggle);
    // Setting through the reference changes the state but emits nothing, so the empty batch reads
    // as neither opened nor closed.
    auto kinds = emitted([&] { ref.set_opened(true); });
    EXPECT_TRUE(kinds.empty());
    EXPECT_TRUE(toggle->open_on());
    EXPECT_FALSE(ref.opened(batch_of(kinds)));
    EXPECT_FALSE(ref.closed(batch_of(kinds)));
    settle();
    EXPECT_DOUBLE_EQ(open_value(), 1.0);
    kinds = emitted([&] { ref.set_opened(false); });
    EXPECT_TRUE(kinds.empty());
    settle();
    EXPECT_DOUBLE_EQ(open_value(), 0.0);
}

TEST_F(ToggleButtonTest, ReferencesToNothingOrAnotherKindDoNothing)
{
    // A batch with one Opening action from the switch. Even given this batch, an empty reference
    // must answer false.
    const WidgetActions opening = batch_of({static_cast<int>(Kind::Opening)});
    auto *label = win->find<QQuickItem>(QStringLiteral("label"));
    ASSERT_NE(label, nullptr);
    // The label "emitted" the action, so only its type can refuse it.
    WidgetActions from_label{
        WidgetAction{label, 0, kToggleButtonActionType, static_cast<int>(Kind::Opening)}};
    struct Case {
        const char *what;
        ToggleButtonRef ref;
        WidgetActions batch;
    };
    // Each case removes one condition for a match: a held reference, a switch as its target, an
    // emitted action, or the toggle action type.
    const Case cases[] = {
        {"empty reference", ToggleButtonRef(), opening},
        {"reference to a label", ToggleButtonRef(label), from_label},
        {"switch that emitted nothing", ToggleButtonRef(toggle), WidgetActions{}},
        {"action of another type", ToggleButtonRef(toggle),
         WidgetActions{
             WidgetAction{toggle, 0, kFoldButtonActionType, static_cast<int>(Kind::Opening)}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.ref.opened(c.batch));
        EXPECT_FALSE(c.ref.closed(c.batch));
    }
    // Setting through a reference that holds no switch touches nothing.
    ToggleButtonRef().set_opened(true);
    // The label is not a switch, so this call must leave the switch closed as well.
    ToggleButtonRef(label).set_opened(true);
    EXPECT_FALSE(toggle->open_on());
}

TEST_F(ToggleButtonTest, HoverWidensToSeventyFiveAndBack)
{
    // The width is polled until it reaches 75, since the hover widening is not checked as
    // immediate.
    QTest::mouseMove(win->window(), centre());
    ASSERT_TRUE(wait_for([&] { return toggle->width() == 75.0; }));
    EXPECT_DOUBLE_EQ(toggle->height(), 40.0);
    EXPECT_TRUE(toggle->hover_on());
    EXPECT_EQ(toggle->cursor().shape(), Qt::PointingHandCursor);
    // Hover snaps on.
    EXPECT_DOUBLE_EQ(hover_value(), 1.0);

    // Leaving reverts the width and cursor, but the hover value only falls back to 0 after settle,
    // unlike the instant snap on.
    QTest::mouseMove(win->window(), outside());
    ASSERT_TRUE(wait_for([&] { return toggle->width() == 70.0; }));
    EXPECT_FALSE(toggle->hover_on());
    EXPECT_EQ(toggle->cursor().shape(), Qt::ArrowCursor);
    settle();
    EXPECT_DOUBLE_EQ(hover_value(), 0.0);
}

TEST_F(ToggleButtonTest, ReleaseDecidesHover)
{
    struct Case {
        const char *what;
        QPoint release_at;
        bool hover_after;
    };
    const Case cases[] = {
        {"mouse released over the switch", centre(), true},
        {"mouse released outside", outside(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each press also flips the switch. This test checks only hover, which the press turns on
        // and the release place then decides.
        QTest::mousePress(win->window(), Qt::LeftButton, {}, centre());
        EXPECT_TRUE(toggle->hover_on());
        QTest::mouseRelease(win->window(), Qt::LeftButton, {}, c.release_at);
        EXPECT_EQ(toggle->hover_on(), c.hover_after);
        // Moving outside clears hover before the next case.
        QTest::mouseMove(win->window(), outside());
    }
}

TEST_F(ToggleButtonTest, TouchTapFlipsAndLeavesNoHover)
{
    // A touch press and release at the centre must open the switch like a click, but must leave no
    // hover behind.
    QPointingDevice *screen = QTest::createTouchDevice();
    auto kinds = emitted([&] {
        QTest::touchEvent(win->window(), screen).press(0, centre(), win->window());
        QTest::touchEvent(win->window(), screen).release(0, centre(), win->window());
    });
    EXPECT_EQ(kinds, std::vector<int>{static_cast<int>(Kind::Opening)});
    EXPECT_TRUE(toggle->open_on());
    EXPECT_FALSE(toggle->hover_on());
}

TEST_F(ToggleButtonTest, HiddenSwitchIgnoresThePointer)
{
    // While hidden, the pointer causes no action, no state change and no widening.
    toggle->setVisible(false);
    auto kinds = emitted([&] {
        QTest::mouseMove(win->window(), centre());
        QTest::mousePress(win->window(), Qt::LeftButton, {}, centre());
        QTest::mouseRelease(win->window(), Qt::LeftButton, {}, centre());
    });
    EXPECT_TRUE(kinds.empty());
    EXPECT_FALSE(toggle->open_on());
    EXPECT_DOUBLE_EQ(toggle->width(), 70.0);
}

TEST_F(ToggleButtonTest, DrawsKnobOutlineAndTrackInBothStates)
{
    const QColor grey("#AEAEAE");
    const QColor green("#85B001");
    const QColor window_blue("#0000FF");
    // Knob centres 22.4 px (off) and 47.6 px (on) from the left; the outline
    // lies between 1.9 and 3.5 px; the track's inside shows the window.
    struct Case {
        const char *what;
        bool on;
        QColor knob_left, knob_right, outline;
    };
    // Off, the knob near x 22 is grey and x 47 shows the window. On, the knob at 47 is green and x
    // 22 shows the window. The outline takes the state's colour: grey when off, green when on.
    const Case cases[] = {
        {"off", false, grey, window_blue, grey},
        {"on", true, window_blue, green, green},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        toggle->set_opened(c.on);
        settle();
        const QImage img = win->grab();
        ASSERT_FALSE(img.isNull());
        const qreal dpr = win->window()->devicePixelRatio();
        auto px = [&](double x, double y) {
            return img.pixelColor(int((20 + x) * dpr), int((30 + y) * dpr));
        };
        // The samples at x 22 and x 47 lie within a pixel of the knob centres 22.4 and 47.6.
        EXPECT_TRUE(near(px(22, 20), c.knob_left, 10)) << describe(px(22, 20));
        EXPECT_TRUE(near(px(47, 20), c.knob_right, 10)) << describe(px(47, 20));
        // x 2.5 falls inside the 1.9 to 3.5 outline band. The wider tolerance of 40 allows for the
        // band's blended edges.
        EXPECT_TRUE(near(px(2.5, 20), c.outline, 40)) << describe(px(2.5, 20));
        // Between knob and far edge: inside the track.
        const double inside_x = c.on ? 10 : 60;
        // When on, x 10 lies left of the knob at 47.6. When off, x 60 lies right of the knob at
        // 22.4, still inside the 70 px width.
        EXPECT_TRUE(near(px(inside_x, 20), window_blue, 10)) << describe(px(inside_x, 20));
        // The quad's corner is outside the pill: the window shows through.
        EXPECT_TRUE(near(px(0.5, 0.5), window_blue, 10)) << describe(px(0.5, 0.5));
    }
}

TEST(ToggleButtonActionText, NamesTheVariants)
{
    struct Case {
        ToggleButtonAction action;
        const char *text;
    };
    // The Pressed text lists modifiers in the same order as the KeyModifiers initialiser, so
    // {true, false, true, false} reads as shift and alt true.
    const Case cases[] = {
        {ToggleButtonAction(), "None"},
        {ToggleButtonAction(ToggleButtonAction::Kind::Closing), "Closing"},
        {ToggleButtonAction(ToggleButtonAction::Kind::Opening), "Opening"},
        {ToggleButtonAction(ToggleButtonAction::Kind::Pressed,
                            KeyModifiers{true, false, true, false}),
         "Pressed(shift: true, control: false, alt: true, logo: false)"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.action.to_string().toStdString(), c.text);
    }
}

} // namespace
} // namespace ziruduz::test
