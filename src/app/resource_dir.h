// Where the program finds its images.
#pragma once

#include <QtCore/QString>

namespace ziruduz {

// ZIRUDUZ_RESOURCE_DIR when set; else the installed resources for a program
// that runs from the install's binary directory, or that finds them at the
// install's relative place beside it; else the source tree's resources (a
// build-tree run).
QString resource_dir();

} // namespace ziruduz
