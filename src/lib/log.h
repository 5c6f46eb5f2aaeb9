// Diagnostics go to the toolkit's log (Qt's message handler) at the
// ordinary level, each line with its source file and line.
#pragma once

#include <string>

#include <QtCore/QMessageLogger>
#include <QtCore/QString>

#define ZIRUDUZ_LOG(text)                                                  \
    QMessageLogger(__FILE__, __LINE__, static_cast<const char *>(nullptr)) \
        .info("%s", ::std::string(text).c_str())
