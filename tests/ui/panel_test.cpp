// The theme: the state icons' drawing, the spinner's band, the divider and
// the colour constants that other designs rely on.
#include <QtTest/QTest>

#include <cmath>

#include "panel.h"
#include "ui_fixture.h"

namespace ziruduz::test {
namespace {

// Hosts every panel widget under test in one 200x60 window on a pure blue background, so any pixel
// a widget leaves undrawn reads back as #0000FF. The icons sit 30 px apart at y 10, and the
// divider gets a 50 px wide parent box at x 130.
const QString kIconWindow = QStringLiteral(R"(
Window {
    width: 200; height: 60
    color: "#0000FF"
    SilentIcon { objectName: "silent"; x: 10; y: 10 }
    DisconnectedIcon { objectName: "disconnected"; x: 40; y: 10 }
    ConnectedIcon { objectName: "connected"; x: 70; y: 10 }
    ConnectingIcon { objectName: "connecting"; x: 100; y: 10 }
    Item {
        objectName: "divider_box"; x: 130; y: 10; width: 50
        Divider { objectName: "divider" }
    }
}
)");

// Builds a fresh window for each test and fails set-up if the QML reports any load error, so the
// tests can look up the named items directly.
class PanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZIRUDUZ_REQUIRE_DISPLAY();
        win = std::make_unique<QmlWindow>(kIconWindow);
        ASSERT_TRUE(win->errors().isEmpty()) << win->errors().toStdString();
    }
    // Reads the grabbed colour at a point given in the named item's own logical coordinates. It
    // adds the item's position, then scales by the device pixel ratio and truncates. With a ratio
    // of 2, point (12, 3) on the icon at x 40, y 10 reads pixel (104, 26).
    QColor at(const QImage &img, const char *icon, double x, double y) const
    {
        auto *item = win->find<QQuickItem>(QString::fromLatin1(icon));
        const qreal dpr = win->window()->devicePixelRatio();
        return img.pixelColor(int((item->x() + x) * dpr), int((item->y() + y) * dpr));
    }
    std::unique_ptr<QmlWindow> win;
};

TEST_F(PanelTest, StateIconsShowTheirDiscAndMark)
{
    const QImage img = win->grab();
    ASSERT_FALSE(img.isNull());
    struct Case {
        const char *icon;
        QPointF disc_point; // on the disc, away from the mark
        QColor disc;
        QPointF mark_point;
        QColor mark;
    };
    // Disc points sit 3 px below the icon top at the horizontal centre 12, and mark points lie on
    // the symbol. The connected point (13.8, 12.6) is the midpoint of the stroke named below, so
    // it lands on the stroke itself. Marks get tolerance 40 against 12 for discs, since a point on
    // a stroke is closer to blended edges than a point inside a filled disc.
    const Case cases[] = {
        {"silent", {12, 3}, QColor(128, 128, 128), {12, 12}, QColor(255, 128, 128)},
        {"disconnected", {12, 3}, QColor(0, 0, 0), {12, 12}, QColor(255, 0, 0)},
        // The check's second stroke runs from (10.8, 15.6) to (16.8, 9.6).
        {"connected", {12, 3}, QColor(0, 255, 0), {13.8, 12.6}, QColor(255, 255, 255)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.icon);
        const QColor disc = at(img, c.icon, c.disc_point.x(), c.disc_point.y());
        const QColor mark = at(img, c.icon, c.mark_point.x(), c.mark_point.y());
        EXPECT_TRUE(near(disc, c.disc, 12)) << describe(disc);
        EXPECT_TRUE(near(mark, c.mark, 40)) << describe(mark);
        // The corner lies outside the disc.
        const QColor corner = at(img, c.icon, 0.5, 0.5);
        // The point (0.5, 0.5) is half a pixel into each icon's corner, and the window's blue must
        // show there.
        EXPECT_TRUE(near(corner, QColor("#0000FF"), 12)) << describe(corner);
    }
}

TEST_F(PanelTest, HoverAndPressDoNotChangeTheLook)
{
    const QImage before = win->grab();
    auto *icon = win->find<QQuickItem>(QStringLiteral("disconnected"));
    // The press lands on the disconnected icon's centre (12, 12), mapped into window coordinates.
    const QPoint centre = icon->mapToScene(QPointF(12, 12)).toPoint();
    QTest::mouseMove(win->window(), centre);
    QTest::mousePress(win->window(), Qt::LeftButton, {}, centre);
    // Two frames let any hover or press state reach the screen before the second grab. The release
    // comes only after that grab, so the pressed look is what gets compared.
    win->wait_frames(2);
    const QImage pressed = win->grab();
    QTest::mouseRelease(win->window(), Qt::LeftButton, {}, centre);
    // The compared region is the icon's 24x24 square at its place in the window. Equal images mean
    // neither hover nor press altered a pixel.
    const QRect area(int(icon->x()), int(icon->y()), 24, 24);
    EXPECT_EQ(before.copy(area), pressed.copy(area));
}

TEST_F(PanelTest, SpinnerBandCoversUpperHalfAtZeroAndLowerAfterAThirdOfPi)
{
    auto *icon = win->find<QQuickItem>(QStringLiteral("connecting"));
    // The icon exposes its drawing item through the draw_bg property, and the test cannot run
    // without it.
    auto *shader = icon->property("draw_bg").value<QQuickItem *>();
    ASSERT_NE(shader, nullptr);
    const QColor green(0, 255, 0);
    const QColor ring(0xE0, 0xE0, 0xE0);
    // At time 0 the band must show at the top sample and the grey ring at the bottom. At a third
    // of pi they swap. Each colour gets tolerance 24.
    struct Case {
        double time;
        QColor top, bottom;
    };
    // At radius 9.5 both the ring (8.35..10.85) and the band (7.52..11.52) lie.
    const Case cases[] = {
        {0.0, green, ring},
        {M_PI / 3.0, ring, green},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.time);
        // Stop the clock at this time.
        icon->setProperty("spinning", false);
        // With spinning off, only the written time decides where the band is drawn. Two frames
        // later the grab shows it.
        icon->setProperty("time", c.time);
        win->wait_frames(2);
        const QImage img = win->grab();
        // Samples straight above and below the icon centre (12, 12) at radius 9.5, that is at y
        // 2.5 and y 21.5.
        const QColor top = at(img, "connecting", 12, 12 - 9.5);
        const QColor bottom = at(img, "connecting", 12, 12 + 9.5);
        EXPECT_TRUE(near(top, c.top, 24)) << describe(top);
        EXPECT_TRUE(near(bottom, c.bottom, 24)) << describe(bottom);
    }
}

TEST_F(PanelTest, DividerIsADarkLineOverALightLine)
{
    auto *divider = win->find<QQuickItem>(QStringLiteral("divider"));
    ASSERT_NE(divider, nullptr);
    EXPECT_DOUBLE_EQ(divider->height(), 2.0);
    EXPECT_DOUBLE_EQ(divider->width(), 50.0);
    const QImage img = win->grab();
    const qreal dpr = win->window()->devicePixelRatio();
    // The divider box sits at y 10 in the window and the divider is 2 px tall, so rows 10 and 11
    // are its upper and lower lines. x 150 is 20 px into the 50 px box.
    const QColor upper = img.pixelColor(int(150 * dpr), int(10 * dpr));
    const QColor lower = img.pixelColor(int(150 * dpr), int(11 * dpr));
    // Black at alpha AA over blue, white at alpha 40 over blue.
    EXPECT_TRUE(near(upper, QColor(0, 0, 85), 6)) << describe(upper);
    // Black at 0xAA (170) over blue leaves 255 x 85/255 = 85 in blue. White at 0x40 (64) over blue
    // adds 64 to red and green and keeps blue at 255.
    EXPECT_TRUE(near(lower, QColor(64, 64, 255), 6)) << describe(lower);
}

TEST(ThemeConstants, ColoursThatDesignsRelyOn)
{
    struct Case {
        const char *name;
        dvk::Rgba value;
        QColor expected;
    };
    // Each row pairs a constant with its expected RGBA value. The name is streamed on failure, so
    // a mismatch names the constant rather than a row.
    const Case cases[] = {
        {"COLOR_A_FULL", dvk::COLOR_A_FULL, QColor(0, 0, 0, 0)},
        {"COLOR_DIVIDER", dvk::COLOR_DIVIDER, QColor(0, 0, 0, 0xAA)},
        {"COLOR_UP_4", dvk::COLOR_UP_4, QColor(255, 255, 255, 0x40)},
        {"COLOR_UP_5", dvk::COLOR_UP_5, QColor(255, 255, 255, 0x66)},
        {"COLOR_UP_FULL", dvk::COLOR_UP_FULL, QColor(255, 255, 255, 255)},
        {"COLOR_DEFAULT", dvk::COLOR_DEFAULT, QColor(255, 255, 255, 0xCC)},
        {"COLOR_VIZ_2", dvk::COLOR_VIZ_2, QColor(0, 0, 0, 0xCC)},
        {"COLOR_ENV", dvk::COLOR_ENV, QColor(0xF9, 0xA8, 0x94, 255)},
        {"COLOR_BRAND_DARK", dvk::COLOR_BRAND_DARK, QColor(0x00, 0x88, 0xCC, 255)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.value.color(), c.expected) << c.name;
    }
    EXPECT_DOUBLE_EQ(dvk::SPACING_2.left, 8.0);
    EXPECT_DOUBLE_EQ(dvk::SSPACING_4, 16.0);
    EXPECT_TRUE(dvk::H2_TEXT_BOLD().bold());
    EXPECT_DOUBLE_EQ(dvk::H2_TEXT_BOLD().pointSizeF(), 9.5);
}

} // namespace
} // namespace ziruduz::test
