#include "resource_dir.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>

namespace ziruduz {

QString resource_dir()
{
    const QByteArray env = qgetenv("ZIRUDUZ_RESOURCE_DIR");
    if (!env.isEmpty()) {
        return QString::fromLocal8Bit(env);
    }
    const QString bin = QDir::cleanPath(QCoreApplication::applicationDirPath());
    if (!bin.isEmpty() && bin == QDir::cleanPath(QStringLiteral(ZIRUDUZ_INSTALLED_BIN_DIR))) {
        return QStringLiteral(ZIRUDUZ_INSTALLED_RESOURCE_DIR);
    }
    // Installed under another prefix (cmake --install --prefix ...): the
    // resources lie at the same place relative to the program.
    const QString beside =
        QDir::cleanPath(bin + QStringLiteral("/") + QStringLiteral(ZIRUDUZ_BIN_TO_RESOURCES));
    if (QFileInfo::exists(beside + QStringLiteral("/pngs/app_icon32x32.png"))) {
        return beside;
    }
    return QStringLiteral(ZIRUDUZ_BUILD_TREE_RESOURCE_DIR);
}

} // namespace ziruduz
