// Test entry: a QApplication on the display when there is one; without a
// display the tests skip (creating the xcb platform would abort).
#include <gtest/gtest.h>

#include <QtQml/qqmlextensionplugin.h>
#include <QtWidgets/QApplication>

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <cstring>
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

namespace {

// The GL driver is unloaded at exit, after which the leak checker can no
// longer name the caches it keeps for the process's lifetime (and so cannot
// apply the suppressions for them). Keeping it mapped fixes that.
void keep_gl_driver_loaded()
{
    dl_iterate_phdr(
        [](dl_phdr_info *info, std::size_t, void *) {
            if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "/dri/") != nullptr) {
                dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            }
            return 0;
        },
        nullptr);
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<QApplication> app;
    const char *display = std::getenv("DISPLAY");
    // The offscreen platform would draw no shader, so only a display counts.
    const bool usable = display != nullptr && *display != '\0';
    if (!GTEST_FLAG_GET(list_tests) && usable) {
        app = std::make_unique<QApplication>(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        ziruduz::register_designs();
        // Before the first window: its render loop would install a driver of
        // its own, which follows the wall clock.
        ziruduz::test::AnimationClock::instance().install();
        ziruduz::test::g_display = true;
    } else if (!GTEST_FLAG_GET(list_tests)) {
        std::fprintf(stderr, "no DISPLAY set: the display tests skip\n");
    }
    const int status = RUN_ALL_TESTS();
    if (app) {
        ziruduz::test::AnimationClock::instance().uninstall();
    }
    keep_gl_driver_loaded();
    return status;
}
