#include "resource_dir.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>

namespace ziruduz {

QString resource_dir() {
    const QByteArray env = qgetenv("ZIRUDUZ_RESOURCE_DIR");
    if (!env.isEmpty()) {
        return QString::fromLocal8Bit(env);
    }
    const QString bin = QDir::cleanPath(QCoreApplication::applicationDirPath());
    if (!bin.isEmpty() && bin == QDir::cleanPath(QStringLiteral(ZIRUDUZ_INSTALLED_BIN_DIR))) {
        return QStringLiteral(ZIRUDUZ_INSTALLED_RESOURCE_DIR);
    }
    return QStringLiteral(ZIRUDUZ_BUILD_TREE_RESOURCE_DIR);
}

} // namespace ziruduz
