/*
 * Builds one icon from six resource PNGs, each at its pixel size.
 */
#include "app/app_icon.h"

QIcon AppIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128}) {
        icon.addFile(QStringLiteral(":/icons/linksurvey-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}
