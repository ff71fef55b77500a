// Dialog templates 100 (the about box) and 102 (the main dialog), and string 101; language 2052, texts in
// code page 936, rectangles in dialog units.
#include "res/resource.h"

#include "res/version.h"

#include <iterator>

namespace {

// The styles shared by the edit boxes of the main dialog; each entry ORs its own scrolling,
// multi-line or read-only bits onto them.
constexpr DWORD kEditBox = WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP;

// In tab order, which is also the order the controls are made in.
const DialogItemTemplate kMainItems[] = {
    {IDC_TO, ControlClass::Edit, kEditBox | ES_AUTOHSCROLL, "", 36, 203, 134, 14, 0, "To"},
    {IDC_FROM, ControlClass::Edit, kEditBox | ES_AUTOHSCROLL, "", 214, 203, 134, 14, 0, "From"},
    {IDC_BODY, ControlClass::Edit, kEditBox | ES_MULTILINE | ES_WANTRETURN | WS_VSCROLL, "", 20, 228, 328, 76,
     0, "Message body"},
    {IDOK, ControlClass::Button, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, "&Send", 298, 313, 50,
     14},
    {IDC_ADAPTER_INFO, ControlClass::Edit, kEditBox | ES_MULTILINE | ES_READONLY | WS_VSCROLL, "", 19, 25,
     329, 111, 0, "Adapter report"},
    {IDC_STATIC, ControlClass::Button, WS_CHILD | WS_VISIBLE | BS_GROUPBOX, "Net Adapter Infos", 7, 7, 354,
     161},
    {IDC_RELEASE, ControlClass::Button, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, "&Release", 243,
     144, 50, 14},
    {IDC_RENEW, ControlClass::Button, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, "Re&new", 298, 144,
     50, 14},
    {IDC_ADAPTER_LIST, ControlClass::ComboBox,
     WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, "", 19, 145, 216, 118, 0, "Adapter"},
    {IDC_STATIC, ControlClass::Button, WS_CHILD | WS_VISIBLE | BS_GROUPBOX, "Send EMail", 7, 179, 354, 155},
    {IDC_STATIC, ControlClass::Static, WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT, "To", 20, 206, 9, 8},
    {IDC_STATIC, ControlClass::Static, WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT, "From", 189, 206, 17, 8},
};

// The four numbers after each text are x, y, width and height. The OK button starts at 178 and is
// 50 wide, so it ends at 228, inside the box's width of 235.
const DialogItemTemplate kAboutItems[] = {
    {IDC_STATIC, ControlClass::Static, WS_CHILD | WS_VISIBLE | SS_ICON, "", 11, 17, 20, 20, IDR_MAINFRAME,
     "Kestrano"},
    // "Kestrano 1.0 版"
    {IDC_STATIC, ControlClass::Static, WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX,
     "Kestrano " KESTRANO_VERSION_SHORT " \xB0\xE6", 40, 10, 119, 8},
    // "版权所有 (C) 2024"
    {IDC_STATIC, ControlClass::Static, WS_CHILD | WS_VISIBLE | SS_LEFT,
     "\xB0\xE6\xC8\xA8\xCB\xF9\xD3\xD0 (C) 2024", 40, 25, 119, 8},
    // "确定"
    {IDOK, ControlClass::Button, WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON,
     "\xC8\xB7\xB6\xA8", 178, 7, 50, 14},
};

// Hex escapes keep the code page 936 bytes independent of the encoding of this source. An escape
// takes in every hex digit that follows it, so a digit or a letter A to F must not stand directly
// behind one; in the titles below a space ends it.
constexpr const char* kSongTi = "\xCB\xCE\xCC\xE5";  // "宋体"

// Item counts come from std::size, 4 for the about box and 12 for the main dialog, so a new row
// needs no change here. The main dialog is 368 by 341: its group boxes end at 7 + 354 = 361 and
// the lower one at 179 + 155 = 334, which leaves a margin of 7 on both sides.
const DialogTemplate kDialogs[] = {
    // "关于 Kestrano"
    {IDD_ABOUTBOX, 0x80C800C0, 0, 0, 0, 235, 55, "\xB9\xD8\xD3\xDA Kestrano", 9, kSongTi, kAboutItems,
     static_cast<int>(std::size(kAboutItems))},
    {IDD_KESTRANO_DIALOG, 0x90C800C0, WS_EX_APPWINDOW, 0, 0, 368, 341, "Kestrano", 9, kSongTi, kMainItems,
     static_cast<int>(std::size(kMainItems))},
};

const StringResource kStrings[] = {
    {IDS_ABOUTBOX, "\xB9\xD8\xD3\xDA Kestrano(&A)..."},  // "关于 Kestrano(&A)..."
};

const char* const kVersionStrings[][2] = {
    {"FileDescription", "Kestrano"}, {"FileVersion", KESTRANO_VERSION_COMMAS},
    {"InternalName", "Kestrano"},    {"OriginalFilename", "kestrano"},
    {"ProductName", "Kestrano"},     {"ProductVersion", KESTRANO_VERSION_COMMAS},
};

}  // namespace

// File and product version use the same four macros, so they cannot differ. The language 0x0804 is
// the 2052 of the dialogs (8 * 256 + 4). The extern declaration in the header gives this const
// external linkage; without it the name would stay local to this source.
const VersionResource kVersion = {
    {KESTRANO_VERSION_MAJOR, KESTRANO_VERSION_MINOR, KESTRANO_VERSION_PATCH, KESTRANO_VERSION_TWEAK},
    {KESTRANO_VERSION_MAJOR, KESTRANO_VERSION_MINOR, KESTRANO_VERSION_PATCH, KESTRANO_VERSION_TWEAK},
    0x0804,
    1200,
    kVersionStrings,
    static_cast<int>(std::size(kVersionStrings))};

// The module is built on the first call and each later call returns the same object, so its
// address can be handed out for the life of the process. The 936 must agree with the escaped bytes
// in the tables above.
const ResourceModule& KestranoResources() {
    static const ResourceModule module = {936,
                                          kDialogs,
                                          static_cast<int>(std::size(kDialogs)),
                                          kStrings,
                                          static_cast<int>(std::size(kStrings)),
                                          &kMainIcon,
                                          1};
    return module;
}
