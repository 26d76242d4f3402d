#pragma once

#include <QIcon>

// The application icon in all its drawn sizes, from the program's resources.
QIcon AppIcon();
