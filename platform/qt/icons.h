// Icon resources as Qt images.
#pragma once

#include <QIcon>
#include <QImage>

#include "platform/resource.h"

// The image of that size, scaled from the first image when the icon has none; null for a null icon.
QImage IconImageOf(HICON icon, int size);
// Adds every image of the icon (none for a null icon) to out, for a window's title bar, task bar and
// switcher.
void AddIconImages(QIcon& out, HICON icon);
