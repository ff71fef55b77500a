/*
 * Scales dialog units to pixels: DialogUnitsOf measures the font once, and X and Y apply that
 * measure through MulDiv.
 */
#include "platform/qt/dialog_units.h"

#include <QFontMetrics>
#include <cstdint>

int MulDiv(int a, int b, int c) {
    if (c == 0) {
        return -1;
    }
    const std::int64_t product = static_cast<std::int64_t>(a) * b;
    const std::int64_t half = (c < 0 ? -c : c) / 2;
    const bool negative = (product < 0) != (c < 0);
    // Half the divisor is added to the magnitude, so 7 * 6 / 4 gives (42 + 2) / 4 = 11, and -7
    // gives -11.
    const std::int64_t magnitude = ((product < 0 ? -product : product) + half) / (c < 0 ? -c : c);
    return static_cast<int>(negative ? -magnitude : magnitude);
}

int DialogUnits::X(int units) const {
    return MulDiv(units, baseX, 4);
}

int DialogUnits::Y(int units) const {
    return MulDiv(units, baseY, 8);
}

DialogUnits DialogUnitsOf(const QFont& font) {
    const QFontMetrics metrics(font);
    const int width =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The width covers 52 letters, so width / 26 is twice the average; adding 1 before halving
    // rounds it.
    return DialogUnits{(width / 26 + 1) / 2, metrics.height()};
}
