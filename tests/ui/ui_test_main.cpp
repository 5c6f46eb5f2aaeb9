// Test entry: a QApplication on the display when there is one; without a
// display the tests skip (creating the xcb platform would abort).
#include <gtest/gtest.h>

#include <QtQml/qqmlextensionplugin.h>
#include <QtWidgets/QApplication>

#include <cstdlib>
#include <memory>

#include "designs.h"
#include "ui_fixture.h"

Q_IMPORT_QML_PLUGIN(ZiruduzPlugin)

namespace ziruduz::test {
namespace {
bool g_display = false;
}
bool have_display() { return g_display; }
} // namespace ziruduz::test

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<QApplication> app;
    const char *display = std::getenv("DISPLAY");
    // The offscreen platform would draw no shader, so only a display counts.
    const bool usable = display != nullptr && *display != '\0';
    if (!GTEST_FLAG_GET(list_tests) && usable) {
        app = std::make_unique<QApplication>(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        ziruduz::register_designs();
        ziruduz::test::g_display = true;
    } else if (!GTEST_FLAG_GET(list_tests)) {
        std::fprintf(stderr, "no DISPLAY set: the display tests skip\n");
    }
    return RUN_ALL_TESTS();
}
