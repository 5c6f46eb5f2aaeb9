// The shell's pieces that need no child process: the tray image keeps red
// and blue in place, the action queue delivers in posting order, and the
// lookups of widgets that no design defines find nothing.
#include <QtCore/QBuffer>
#include <QtTest/QTest>

#include <thread>

#include "app.h"
#include "ui_fixture.h"
#include "widget_lookup.h"

namespace ziruduz::test {
namespace {

// Encodes an image as PNG bytes in memory, so tray_image_from_png gets real PNG input. The buffer
// writes straight into the returned array.
QByteArray png_of(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

TEST(TrayImage, KeepsEveryChannelInPlace)
{
    QImage source(3, 1, QImage::Format_ARGB32);
    // Pure red and pure blue show up any swap of the red and blue channels. The third pixel, half
    // transparent with mixed channels, also checks that alpha and colour come back unchanged.
    const QRgb pixels[] = {qRgba(255, 0, 0, 255), qRgba(0, 0, 255, 255), qRgba(10, 200, 30, 128)};
    for (int x = 0; x < 3; ++x) {
        source.setPixel(x, 0, pixels[x]);
    }
    QString error;
    const QImage tray = tray_image_from_png(png_of(source), &error);
    ASSERT_FALSE(tray.isNull()) << error.toStdString();
    ASSERT_EQ(tray.size(), QSize(3, 1));
    for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(tray.pixel(x, 0), pixels[x]) << x;
    }
}

TEST(TrayImage, RefusesWhatIsNotAPng)
{
    struct Case {
        const char *what;
        QByteArray bytes;
    };
    // Three inputs are tried: no bytes, plain text, and a valid 8x8 PNG cut to its first 20 bytes,
    // which starts like a PNG but lacks the rest.
    const Case cases[] = {{"empty", QByteArray()},
                          {"text", QByteArray("not a picture")},
                          {"cut PNG", png_of(QImage(8, 8, QImage::Format_ARGB32)).left(20)}};
    for (const Case &c : cases) {
        QString error;
        EXPECT_TRUE(tray_image_from_png(c.bytes, &error).isNull()) << c.what;
        // A refusal must also fill the error text, not just return a null image.
        EXPECT_FALSE(error.isEmpty()) << c.what;
    }
}

TEST(TrayImage, ProgramIconIsA32PixelSquare)
{
    QFile file(QStringLiteral(ZIRUDUZ_RESOURCES "/pngs/app_icon32x32.png"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QString error;
    const QImage icon = tray_image_from_png(file.readAll(), &error);
    ASSERT_FALSE(icon.isNull()) << error.toStdString();
    // The program's own icon must decode through the same path as tray images and keep its 32x32
    // size.
    EXPECT_EQ(icon.size(), QSize(32, 32));
}

TEST(ActionQueue, DeliversBatchesInPostingOrderOnTheMainThread)
{
    ZIRUDUZ_REQUIRE_DISPLAY();
    QObject target;
    std::vector<int> seen;
    std::vector<std::size_t> batch_sizes;
    bool on_main = true;
    // The handler runs once per delivered batch. on_main latches false if any batch arrives on a
    // thread other than target's.
    auto queue = std::make_shared<ActionQueue>(&target, [&](std::vector<std::any> &batch) {
        on_main = on_main && QThread::currentThread() == target.thread();
        batch_sizes.push_back(batch.size());
        for (const std::any &a : batch) {
            seen.push_back(std::any_cast<int>(a));
        }
    });
    // All 100 posts come from another thread and are finished at join, before the main thread
    // starts waiting. The test therefore expects delivery only during the wait that follows.
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) {
            queue->post(std::any(i));
        }
    });
    worker.join();
    // The check repeats until all 100 values have arrived. Each value must then sit at its own
    // index, which shows that posting order is kept.
    ASSERT_TRUE(wait_for([&] { return seen.size() == std::size_t(100); }));
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
    }
    EXPECT_TRUE(on_main);
    // Everything posted before the main thread looked came as one batch.
    EXPECT_EQ(batch_sizes.size(), 1u);
}

TEST(ApplicationDesign, DefinesNoConnectorImageOrStop)
{
    ZIRUDUZ_REQUIRE_DISPLAY();
    // Loads the bare App design. It must carry the title, the 400x550 size and a node_list item.
    QmlWindow win(QStringLiteral("App {}"));
    ASSERT_TRUE(win.errors().isEmpty()) << win.errors().toStdString();
    EXPECT_EQ(win.window()->title(), QStringLiteral("Ziruduz"));
    EXPECT_EQ(win.window()->size(), QSize(400, 550));
    EXPECT_NE(find_item(win.root(), QStringLiteral("node_list")), nullptr);
    // None of these object names may be found anywhere under the root.
    for (const char *id : {"connector", "image", "stop"}) {
        EXPECT_EQ(find_item(win.root(), QString::fromLatin1(id)), nullptr) << id;
    }
    // The template widget is registered but never shown.
    EXPECT_EQ(win.window()->findChild<QObject *>(QStringLiteral("Ui")), nullptr);
}

} // namespace
} // namespace ziruduz::test
