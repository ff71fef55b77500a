// Dialog units: a quarter of the dialog font's average character width across, an eighth of its height
// down, with the average width taken over "A".."Z" and "a".."z", as the dialog templates were laid out.
#pragma once

#include <QFont>
#include <QRect>

struct DialogUnits {
    int baseX;
    int baseY;

    int X(int units) const;
    int Y(int units) const;
    // Each of x, y, cx and cy converted on its own, as the dialog manager converts a control's.
    QRect ToPixels(int x, int y, int cx, int cy) const { return QRect(X(x), Y(y), X(cx), Y(cy)); }
};

DialogUnits DialogUnitsOf(const QFont& font);

// a * b / c rounded to the nearest integer, halves away from zero.
int MulDiv(int a, int b, int c);
