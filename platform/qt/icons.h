// Icon resources as Qt images.
#pragma once

#include <QIcon>
#include <QImage>

#include "platform/resource.h"

// The image of that size, scaled from the first image when the icon has none; null for a null icon.
QImage IconImageOf(HICON icon, int size);
// Every image of the icon, for a window's title bar, task bar and switcher.
QIcon IconOf(HICON icon);
