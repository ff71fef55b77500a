/*
 * Builds Qt widgets from the items of a Windows dialog template. MakeControl chooses a builder by
 * control class, then gives every widget its place, focus policy, accessible name and visibility
 * in one common path. The builders translate the class's own style bits, whose meaning differs
 * from class to class. A combo box is measured with the font it inherits from the dialog, so the
 * dialog needs its font, as chosen by DialogFontOf, before its controls are made.
 */
#include "platform/qt/controls.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "platform/qt/icons.h"
#include "platform/qt/qt_text.h"

namespace {

// Chinese faces found on Debian desktops, the dialog's own first.
const char* const kChineseFaces[] = {"SimSun",
                                     "NSimSun",
                                     "Noto Sans CJK SC",
                                     "WenQuanYi Zen Hei",
                                     "WenQuanYi Micro Hei",
                                     "Noto Serif CJK SC",
                                     "AR PL UMing CN"};

// QPlainTextEdit would insert a line break on Enter. An ignored key event goes on to the parent
// widget instead, which is how Enter reaches the dialog from a box without ES_WANTRETURN.
class MultiLineEdit final : public QPlainTextEdit {
  public:
    MultiLineEdit(bool wantReturn, QWidget* parent) : QPlainTextEdit(parent), m_bWantReturn(wantReturn) {}

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (enter && !m_bWantReturn) {
            event->ignore();  // the dialog's default button takes it
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }

  private:
    bool m_bWantReturn;
};

QWidget* MakeEdit(const DialogItemTemplate& item, const DialogUnits& units, QWidget* dialog) {
    if (!IsMultiLineEdit(item)) {
        auto* edit = new QLineEdit(dialog);
        edit->setFrame((item.style & WS_BORDER) != 0);
        edit->setReadOnly((item.style & ES_READONLY) != 0);
        return edit;
    }
    auto* edit = new MultiLineEdit((item.style & ES_WANTRETURN) != 0, dialog);
    if (!(item.style & WS_BORDER)) {
        edit->setFrameShape(QFrame::NoFrame);
    }
    edit->setReadOnly((item.style & ES_READONLY) != 0);
    if (item.style & ES_READONLY) {
        // setReadOnly replaces the interaction flags, so this has to follow it; it lets the text
        // be selected with the keyboard as well as the mouse.
        edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }
    // Otherwise Tab would insert a tab character and the keyboard could not leave the box by it.
    edit->setTabChangesFocus(true);
    edit->setVerticalScrollBarPolicy((item.style & WS_VSCROLL) ? Qt::ScrollBarAlwaysOn
                                                               : Qt::ScrollBarAsNeeded);
    edit->setHorizontalScrollBarPolicy((item.style & WS_HSCROLL) ? Qt::ScrollBarAlwaysOn
                                                                 : Qt::ScrollBarAlwaysOff);
    // Without horizontal scrolling the lines wrap at the box's edge.
    const bool scrolls = (item.style & (ES_AUTOHSCROLL | WS_HSCROLL)) != 0;
    // With ES_AUTOHSCROLL alone there is no bar, yet lines stay unwrapped and the view follows the
    // caret.
    edit->setLineWrapMode(scrolls ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
    edit->setTabStopDistance(units.X(32));  // a tab stop every 32 dialog units
    return edit;
}

QWidget* MakeButton(const DialogItemTemplate& item, QWidget* dialog) {
    const QString text = FromResource(item.text);
    // The button kind is a number in the masked bits, not a set of flags: BS_GROUPBOX (7) contains
    // the bit of BS_DEFPUSHBUTTON (1), so the masked value is compared whole.
    if ((item.style & BS_TYPEMASK) == BS_GROUPBOX) {
        auto* group = new QGroupBox(text, dialog);
        // A frame drawn round other controls, never in their way.
        group->setAttribute(Qt::WA_TransparentForMouseEvents);
        return group;
    }
    auto* button = new QPushButton(text, dialog);
    button->setAutoDefault(true);  // a button with the focus takes Enter, as the dialog manager does it
    button->setDefault((item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
    return button;
}

QWidget* MakeStatic(const DialogItemTemplate& item, QWidget* dialog) {
    auto* label = new QLabel(dialog);
    // By default QLabel guesses the format, and text that looks like markup would be rendered as
    // rich text.
    label->setTextFormat(Qt::PlainText);
    if ((item.style & SS_TYPEMASK) == SS_ICON) {
        label->setPixmap(QPixmap::fromImage(IconImageOf(AfxLoadIcon(item.imageId), 32)));
        return label;
    }
    const QString text = FromResource(item.text);
    // A QLabel without a buddy shows '&' as it stands, so the mnemonic mark is taken out unless
    // SS_NOPREFIX says that the '&' is meant literally.
    label->setText((item.style & SS_NOPREFIX) ? text : WithoutMnemonic(text));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QWidget* MakeComboBox(const DialogItemTemplate& item, QWidget* dialog) {
    auto* combo = new QComboBox(dialog);
    // Compared whole for the same reason as the button kinds: CBS_DROPDOWNLIST (3) contains the
    // bit of CBS_DROPDOWN (2), but its field must not be editable.
    combo->setEditable((item.style & 0x3) == CBS_DROPDOWN);
    return combo;
}

// The rectangle of the template, but a combo box's height is that of its field, and its list takes the
// rest of the dropped height; an icon shows at its own size.
void Place(QWidget* widget, const DialogItemTemplate& item, const DialogUnits& units) {
    QRect rect = units.ToPixels(item.x, item.y, item.cx, item.cy);
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        const int field = combo->sizeHint().height();
        const int row = QFontMetrics(combo->font()).height() + 2;
        // With a template height of 100 pixels, a field of 24 and rows of 19, the list shows (100
        // - 24) / 19 = 4 rows. A template no taller than the field still gets one.
        combo->setMaxVisibleItems(qMax(1, (rect.height() - field) / row));
        rect.setHeight(field);
    } else if (item.controlClass == ControlClass::Static && (item.style & SS_TYPEMASK) == SS_ICON) {
        // The same 32 pixels at which MakeStatic asks for the icon's image; the two must change
        // together.
        rect.setSize(QSize(32, 32));
    }
    widget->setGeometry(rect);
}

Qt::FocusPolicy FocusPolicyOf(const DialogItemTemplate& item) {
    const bool groupBox =
        item.controlClass == ControlClass::Button && (item.style & BS_TYPEMASK) == BS_GROUPBOX;
    if (item.controlClass == ControlClass::Static || groupBox) {
        return Qt::NoFocus;
    }
    // Without WS_TABSTOP a control is passed over by Tab but still takes the focus on a click.
    return (item.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus;
}

}  // namespace

// The class is tested first because the bit of ES_MULTILINE has another meaning in the styles of
// other classes.
bool IsMultiLineEdit(const DialogItemTemplate& item) {
    return item.controlClass == ControlClass::Edit && (item.style & ES_MULTILINE);
}

QFont DialogFontOf(const DialogTemplate& dialogTemplate) {
    QStringList faces{FromResource(dialogTemplate.faceName)};
    for (const char* face : kChineseFaces) {
        faces << QString::fromLatin1(face);
    }
    QString family;
    // The first installed face wins, starting with the template's own.
    for (const QString& face : faces) {
        if (QFontDatabase::hasFamily(face)) {
            family = face;
            break;
        }
    }
    if (family.isEmpty()) {
        // Any family that supports Simplified Chinese will do next; value(0) gives an empty string
        // when there is none, and the application's default font is used.
        family = QFontDatabase::families(QFontDatabase::SimplifiedChinese).value(0);
    }
    QFont font = family.isEmpty() ? QFont() : QFont(family);
    font.setPointSize(dialogTemplate.pointSize);
    return font;
}

QWidget* MakeControl(const DialogItemTemplate& item, const DialogUnits& units, QWidget* dialog) {
    QWidget* widget = nullptr;
    switch (item.controlClass) {
        case ControlClass::Edit:
            widget = MakeEdit(item, units, dialog);
            break;
        case ControlClass::Button:
            widget = MakeButton(item, dialog);
            break;
        case ControlClass::Static:
            widget = MakeStatic(item, dialog);
            break;
        case ControlClass::ComboBox:
            widget = MakeComboBox(item, dialog);
            break;
    }
    Place(widget, item, units);
    widget->setFocusPolicy(FocusPolicyOf(item));
    widget->setAccessibleName(item.accessibleName ? FromResource(item.accessibleName)
                                                  : WithoutMnemonic(FromResource(item.text)));
    // A control hidden here stays hidden when the dialog is shown; one set visible appears
    // together with the dialog.
    widget->setVisible((item.style & WS_VISIBLE) != 0);
    return widget;
}
