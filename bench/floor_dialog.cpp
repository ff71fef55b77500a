// The floor of the dialog benchmark: a bare Qt 6 dialog with the main dialog's controls, font, sizes and
// texts, and nothing else (no resources, no adapters, no commands). Esc ends it.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

const char* const kReport =
    "Adapter Index.1 Net adapter ---------------------------------------------\nlo\nAdapter Name : lo\n"
    "Type : Loopback - Static IP\nIP.1 : 127.0.0.1\tSubnet : 255.0.0.0\nGateway.1 : 0.0.0.0\n"
    "WINS Enabled : No\nCurrent IP : 127.0.0.1\nMAC Address : 00-00-00-00-00-00\n\n\n"
    "Kestrano delivers an e-mail message straight to the recipient's own mail server.\n";

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QDialog dialog;
    dialog.setWindowTitle("Kestrano");
    QFont font(QFontDatabase::hasFamily("Noto Sans CJK SC") ? "Noto Sans CJK SC" : QString());
    font.setPointSize(9);
    dialog.setFont(font);
    const QFontMetrics metrics(font);
    // The average width of the 52 letters, rounded to a whole pixel: a total advance of 390 gives
    // 390 / 26 = 15, then (15 + 1) / 2 = 8.
    const int bx =
        (metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 + 1) / 2;
    const int by = metrics.height();
    // Places a widget given in dialog units, quarters of bx across and eighths of by down, rounded
    // to the nearest pixel. With bx 7 and by 16, x 36 becomes (252 + 2) / 4 = 63 and y 203 becomes
    // (3248 + 4) / 8 = 406.
    auto at = [&](QWidget* w, int x, int y, int cx, int cy) {
        w->setGeometry((x * bx + 2) / 4, (y * by + 4) / 8, (cx * bx + 2) / 4, (cy * by + 4) / 8);
    };
    dialog.setFixedSize((368 * bx + 2) / 4, (341 * by + 4) / 8);
    // The dialog owns the controls and deletes them; the order of creation is also their Tab
    // order.
    auto* to = new QLineEdit("recipient@example.com", &dialog);
    at(to, 36, 203, 134, 14);
    at(new QLineEdit("sender@example.com", &dialog), 214, 203, 134, 14);
    auto* body = new QPlainTextEdit(QString::fromUtf8("这封邮件是直接通过“Kestrano”传送的。"), &dialog);
    at(body, 20, 228, 328, 76);
    auto* send = new QPushButton("&Send", &dialog);
    send->setDefault(true);
    at(send, 298, 313, 50, 14);
    auto* report = new QPlainTextEdit(kReport, &dialog);
    report->setReadOnly(true);
    at(report, 19, 25, 329, 111);
    auto* adapters = new QGroupBox("Net Adapter Infos", &dialog);
    at(adapters, 7, 7, 354, 161);
    // Made after the report it surrounds, the group box would lie on top and take its mouse
    // clicks; lower() puts it beneath.
    adapters->lower();
    at(new QPushButton("&Release", &dialog), 243, 144, 50, 14);
    at(new QPushButton("Re&new", &dialog), 298, 144, 50, 14);
    auto* combo = new QComboBox(&dialog);
    combo->addItem("lo");
    at(combo, 19, 145, 216, 14);
    auto* mail = new QGroupBox("Send EMail", &dialog);
    at(mail, 7, 179, 354, 155);
    mail->lower();
    at(new QLabel("To", &dialog), 20, 206, 9, 8);
    at(new QLabel("From", &dialog), 189, 206, 17, 8);
    to->setFocus();
    to->selectAll();
    // Esc rejects with 0 and an accept gives 1, so both ways of closing end the process with 0.
    return dialog.exec() >= 0 ? 0 : 1;
}
