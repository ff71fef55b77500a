// The window system on Qt Widgets: dialogs realised from their resource templates at their dialog-unit
// rectangles, control access by id, commands run off the UI thread while the window keeps painting,
// message boxes and the wait cursor. Qt appears in this library and nowhere else but main().
#pragma once

#include <memory>

#include "platform/resource.h"

class QtPlatform {
  public:
    // Starts Qt for this process and puts its window system and UI sink in force until destruction.
    // Qt is given no arguments but the program's name: the program has no command line.
    explicit QtPlatform(const char* programName);
    ~QtPlatform();
    QtPlatform(const QtPlatform&) = delete;
    QtPlatform& operator=(const QtPlatform&) = delete;

  private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Writes the image of icon that is size pixels square (scaled from its first image when it has none of
// that size) as a PNG file; false when it cannot.
bool SaveIconPng(HICON icon, int size, const char* path);
