/*
 * Draws the character rows of icon resources into QImages; window icons, icons painted in a dialog
 * and the PNG export share one renderer.
 */
#include "platform/qt/icons.h"

#include <QPixmap>

#include "platform/qt/qt.h"

namespace {

// A pixel of an image row: a palette index, or -1 for a transparent pixel.
int PaletteIndex(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

QImage Render(const IconImage& image) {
    QImage out(image.size, image.size, QImage::Format_ARGB32);
    out.fill(Qt::transparent);
    for (int y = 0; y < image.size; ++y) {
        const char* row = image.rows[y];
        // A row may be shorter than the image: its terminator ends the loop and the remaining
        // pixels stay transparent from the fill.
        for (int x = 0; x < image.size && row[x]; ++x) {
            if (const int index = PaletteIndex(row[x]); index >= 0) {
                out.setPixel(x, y, 0xFF000000u | kIconPalette[index]);
            }
        }
    }
    return out;
}

}  // namespace

QImage IconImageOf(HICON icon, int size) {
    if (!icon || icon->imageCount <= 0) {
        return QImage();
    }
    for (int i = 0; i < icon->imageCount; ++i) {
        if (icon->images[i].size == size) {
            return Render(icon->images[i]);
        }
    }
    // No image has exactly this size, so the first is scaled without smoothing, which blends no
    // new colours in.
    return Render(icon->images[0]).scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

void AddIconImages(QIcon& out, HICON icon) {
    for (int i = 0; icon && i < icon->imageCount; ++i) {
        out.addPixmap(QPixmap::fromImage(Render(icon->images[i])));
    }
}

bool SaveIconPng(HICON icon, int size, const char* path) {
    const QImage image = IconImageOf(icon, size);
    // A null image means a null icon or one without images.
    return !image.isNull() && image.save(QString::fromLocal8Bit(path), "PNG");
}
