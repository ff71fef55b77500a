// Resources as the window system reads them: dialog templates with their controls, strings and icons,
// compiled into the program as data and found by id in the resource module in force.
#pragma once

#include "platform/cstring.h"
#include "platform/wintypes.h"

// Window and control styles that templates carry.
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD WS_VSCROLL = 0x00200000;
inline constexpr DWORD WS_HSCROLL = 0x00100000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_GROUP = 0x00020000;
inline constexpr DWORD WS_TABSTOP = 0x00010000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_EX_APPWINDOW = 0x00040000;
inline constexpr DWORD DS_SETFONT = 0x40;
inline constexpr DWORD DS_MODALFRAME = 0x80;
inline constexpr DWORD ES_LEFT = 0x0000;
inline constexpr DWORD ES_MULTILINE = 0x0004;
inline constexpr DWORD ES_AUTOHSCROLL = 0x0080;
inline constexpr DWORD ES_READONLY = 0x0800;
inline constexpr DWORD ES_WANTRETURN = 0x1000;
inline constexpr DWORD BS_PUSHBUTTON = 0x0;
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x1;
inline constexpr DWORD BS_GROUPBOX = 0x7;
inline constexpr DWORD BS_TYPEMASK = 0xF;
inline constexpr DWORD SS_LEFT = 0x0;
inline constexpr DWORD SS_ICON = 0x3;
inline constexpr DWORD SS_TYPEMASK = 0x1F;
inline constexpr DWORD SS_NOPREFIX = 0x80;
inline constexpr DWORD CBS_DROPDOWN = 0x2;
inline constexpr DWORD CBS_DROPDOWNLIST = 0x3;
inline constexpr DWORD CBS_SORT = 0x100;

// The window classes of the controls a template holds.
enum class ControlClass { Button, Edit, Static, ComboBox };

// One control, in tab order. Rectangles are in dialog units; texts are in the module's code page.
struct DialogItemTemplate {
    int id;
    ControlClass controlClass;
    DWORD style;  // WS_ and the class's own styles
    const char* text;
    short x, y, cx, cy;  // a combo box's cy is its dropped height
    int imageId = 0;     // SS_ICON: the icon resource shown
    // The name screen readers and test tools know the control by, where its text does not name it.
    const char* accessibleName = nullptr;
};

struct DialogTemplate {
    UINT id;
    DWORD style;
    DWORD exStyle;
    short x, y, cx, cy;  // the client area, in dialog units
    const char* caption;
    int pointSize;  // DS_SETFONT
    const char* faceName;
    const DialogItemTemplate* items;
    int itemCount;
};

// One image of an icon: size x size pixels, a row of text per pixel row, each character an index into the
// 16-colour palette ("0" to "9", "A" to "F") or "." for a transparent pixel.
struct IconImage {
    int size;
    const char* const* rows;
};

struct IconResource {
    UINT id;
    const IconImage* images;
    int imageCount;
};
using HICON = const IconResource*;

struct StringResource {
    UINT id;
    const char* text;
};

// Everything one program holds, with the code page its texts are written in.
struct ResourceModule {
    UINT codePage;
    const DialogTemplate* dialogs;
    int dialogCount;
    const StringResource* strings;
    int stringCount;
    const IconResource* icons;
    int iconCount;
};

// The 16-colour palette of the icon images, as 0xRRGGBB.
extern const DWORD kIconPalette[16];

// The resource module in force (not owned); null: the program has none.
void AfxSetResourceModule(const ResourceModule* module);
const ResourceModule* AfxGetResourceModule();

const DialogTemplate* FindDialogTemplate(UINT id);
// The icon of that id; null when the module has none.
HICON AfxLoadIcon(UINT id);
// String id in the ANSI code page into text; its length in bytes, 0 (and the empty text) when there is none.
int AfxLoadString(UINT id, CString& text);
// A template text of the module, re-encoded from the module's code page into codePage.
std::string ResourceText(const char* text, UINT codePage);
