// Program entry of the tray application.
#include <QtQml/qqmlextensionplugin.h>

#include "app.h"

Q_IMPORT_QML_PLUGIN(ZiruduzPlugin)

int main(int argc, char **argv) { return ziruduz::app_main(argc, argv); }
