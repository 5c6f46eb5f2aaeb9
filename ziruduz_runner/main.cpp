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
    // A write past the file-size limit fails and is cleaned up after, rather
    // than ending the application with a file half written.
    plat::ignore_file_size_signal();
    return ziruduz::app_main(argc, argv);
}
