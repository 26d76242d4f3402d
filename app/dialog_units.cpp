/*
 * Chooses the dialogs' Chinese font and converts dialog units to pixels from that font's metrics.
 */
#include "app/dialog_units.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QStringList>

namespace {

constexpr int kDialogPointSize = 9;
constexpr const char* kPreferredFace = "Noto Serif CJK SC";

QString ChineseFace() {
    const QStringList families = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
    // An exact match on the preferred face wins. Otherwise the first family named Serif is taken,
    // then the first one listed, or an empty name when none exists.
    if (families.contains(kPreferredFace))
        return kPreferredFace;
    // A serif (Song) face first, as the dialog was drawn with one.
    for (const QString& family : families) {
        if (family.contains("Serif", Qt::CaseInsensitive))
            return family;
    }
    return families.isEmpty() ? QString() : families.first();
}

// MulDiv: the product rounded to the nearest whole number.
int Scale(int units, int base, int divisor) {
    // Adding half the divisor rounds to the nearest pixel: with a base of 7, 50 x units give (350
    // + 2) / 4 = 88.
    return (units * base + divisor / 2) / divisor;
}

}  // namespace

QFont DialogFont() {
    QFont font;
    const QString face = ChineseFace();
    if (!face.isEmpty())
        font.setFamily(face);
    font.setPointSize(kDialogPointSize);
    return font;
}

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int alphabet = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // An alphabet 364 pixels wide gives 364 / 26 = 14, then (14 + 1) / 2 = 7 as the x base.
    baseX_ = (alphabet / 26 + 1) / 2;
    baseY_ = metrics.height();
}

int DialogUnits::X(int units) const {
    return Scale(units, baseX_, 4);
}
int DialogUnits::Y(int units) const {
    return Scale(units, baseY_, 8);
}
