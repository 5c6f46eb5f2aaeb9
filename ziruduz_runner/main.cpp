// Program entry of the tray application.
#include <QtQml/qqmlextensionplugin.h>

#include "app.h"
#include "platform.h"

Q_IMPORT_QML_PLUGIN(ZiruduzPlugin)

int main(int argc, char **argv)
{
    // Keys pass through this process's memory: a crash must not write it out.
    plat::disable_core_dumps();
    // The log may go to a pipe whose reader has gone; a write there must
    // fail, not end the application.
    plat::ignore_broken_pipe();
    return ziruduz::app_main(argc, argv);
}
