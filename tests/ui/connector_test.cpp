// The connector: hidden until animated, hidden again and still once stopped;
// references to nothing or to another kind of widget.
#include <QtTest/QTest>

#include "connector.h"
#include "ui.h"
#include "ui_fixture.h"

namespace ziruduz::test {
namespace {

// The window is a Connector at (10, 10) on a black background, with a hidden Rectangle named
// "other" that stands in as a widget of another kind; black makes any strongly red pixel the
// connector's own.
const QString kConnectorWindow = QStringLiteral(R"(
Window {
    width: 100; height: 40
    color: "#000000"
    Connector { objectName: "connector"; x: 10; y: 10 }
    Rectangle { objectName: "other"; x: 50; y: 10; width: 10; height: 10; visible: false }
}
)");

// Each test gets a fresh window, so visibility and animation state never carry over between tests;
// SetUp stops the test if the QML reports errors or the connector cannot be found.
class ConnectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZIRUDUZ_REQUIRE_DISPLAY();
        win = std::make_unique<QmlWindow>(kConnectorWindow);
        ASSERT_TRUE(win->errors().isEmpty()) << win->errors().toStdString();
        connector = win->find<Connector>(QStringLiteral("connector"));
        ASSERT_NE(connector, nullptr);
    }
    // Counts pixels with red above 128 and green and blue below 40 in a grab of the whole window;
    // on the black background these can only come from the connector's dots, so 0 means nothing of
    // it is drawn.
    int red_pixels() const
    {
        const QImage img = win->grab();
        int n = 0;
        for (int y = 0; y < img.height(); ++y) {
            for (int x = 0; x < img.width(); ++x) {
                const QColor c = img.pixelColor(x, y);
                n += (c.red() > 128 && c.green() < 40 && c.blue() < 40) ? 1 : 0;
            }
        }
        return n;
    }
    void TearDown() override { win.reset(); }
    // Reads the connector's animation time through its "time" property, so the test can see
    // whether the clock moved it.
    double time() const { return connector->property("time").toDouble(); }

    std::unique_ptr<QmlWindow> win;
    Connector *connector = nullptr;
};

TEST_F(ConnectorTest, HiddenUntilAnimatedThenHiddenAndStillAgain)
{
    EXPECT_FALSE(connector->isVisible());
    EXPECT_FALSE(connector->animating());
    EXPECT_DOUBLE_EQ(connector->width(), 24.0);
    EXPECT_DOUBLE_EQ(connector->height(), 12.0);
    EXPECT_EQ(red_pixels(), 0);

    // The ref is const, yet animate and stop_animation can still be called on it.
    const ConnectorRef ref(connector);
    ref.animate();
    EXPECT_TRUE(connector->isVisible());
    EXPECT_TRUE(connector->animating());
    // A first animate call gives next_frame 1; a second call while already animating (below) gives
    // 2.
    EXPECT_EQ(connector->next_frame(), 1);
    win->wait_frames(3);
    // Three dots of radius 1.5 px.
    const int red = red_pixels();
    // Three dots of radius 1.5 px cover about 3 × 7 = 21 px; the bounds 6 and 40 leave room for
    // antialiasing while still telling the dots apart from nothing or a filled block.
    EXPECT_GT(red, 6);
    EXPECT_LT(red, 40);
    // The dots move while animating, and only as the clock goes.
    const QImage before = win->grab();
    const double t0 = time();
    win->wait_frames(2);
    // Frames alone do not move the time; only stepping the shared AnimationClock does.
    EXPECT_DOUBLE_EQ(time(), t0);
    AnimationClock::instance().step(150);
    EXPECT_GT(time(), t0);
    win->wait_frames(2);
    EXPECT_NE(win->grab(), before);

    ref.animate();
    EXPECT_EQ(connector->next_frame(), 2);
    ref.stop_animation();
    EXPECT_FALSE(connector->isVisible());
    EXPECT_FALSE(connector->animating());
    win->wait_frames(2);
    EXPECT_EQ(red_pixels(), 0);
    // Still once stopped.
    const double stopped_at = time();
    // After stop_animation the same 150 step leaves the time where it was.
    AnimationClock::instance().step(150);
    EXPECT_DOUBLE_EQ(time(), stopped_at);
}

TEST_F(ConnectorTest, OtherKindsOnlyHaveTheirVisibilityOverridden)
{
    auto *other = win->find<QQuickItem>(QStringLiteral("other"));
    ASSERT_NE(other, nullptr);
    // A ConnectorRef to a plain QQuickItem only toggles its visibility: "other" starts hidden, is
    // shown by animate and hidden again by stop_animation.
    const ConnectorRef ref(other);
    ref.animate();
    EXPECT_TRUE(other->isVisible());
    ref.stop_animation();
    EXPECT_FALSE(other->isVisible());

    // An empty ref accepts both calls and changes nothing; the real connector stays hidden.
    const ConnectorRef empty;
    empty.animate();
    empty.stop_animation();
    EXPECT_FALSE(connector->isVisible());
}

TEST(UiTemplate, ActionsLookupKeepsOnlyTheWidgetsOwn)
{
    QObject a, b;
    const WidgetActions batch{WidgetAction{&a, 0, kButtonActionType, 1},
                              WidgetAction{&b, 1, kButtonActionType, 1},
                              WidgetAction{&a, 2, kToggleButtonActionType, 3}};
    // ui keeps only the actions whose widget is &a, in their batch order: item_ids 0 and 2, with
    // b's action at item_id 1 dropped.
    const WidgetActions mine = ui(batch, &a);
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[0].item_id, 0u);
    EXPECT_EQ(mine[1].item_id, 2u);
    EXPECT_TRUE(UiRef().is_empty());
    // A ref to a plain QObject yields nullptr from get(), yet is not empty.
    EXPECT_EQ(UiRef(&a).get(), nullptr);
}

} // namespace
} // namespace ziruduz::test
