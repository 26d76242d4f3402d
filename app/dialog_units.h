#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

// The dialogs' font: 9-point Song face. Noto Serif CJK SC where installed, else any face
// that has simplified Chinese, else the default face (the Chinese may then show as boxes).
QFont DialogFont();

// Dialog units as Windows maps them: the base units are the font's average width of
// "A".."Z" "a".."z" (rounded half) and its height; x units are quarters of the first,
// y units eighths of the second.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);

    int X(int units) const;
    int Y(int units) const;
    QSize Size(int width, int height) const { return {X(width), Y(height)}; }
    QRect Rect(int x, int y, int width, int height) const {
        return {X(x), Y(y), X(width), Y(height)};
    }

    int BaseX() const { return baseX_; }
    int BaseY() const { return baseY_; }

private:
    int baseX_;
    int baseY_;
};
