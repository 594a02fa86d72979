/*
 * Holds the look of the whole program: one style sheet string and a style object beneath it. The
 * sheet is put together once, during static initialisation, from two ordered lists of rules, the
 * second filling in what the first leaves open. apply_look installs LookStyle over Fusion and then
 * the sheet. LookStyle asks message_icon for the message-box pictures, which are painted in code
 * at several sizes, and passes other icons on to the style it wraps. Object names tie widgets to
 * the sheet's "#name" rules, and set_role changes such a name on a live widget.
 */
#include "vellkeep/shell/style.h"

#include <QApplication>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QProxyStyle>
#include <QStringList>
#include <QStyleFactory>
#include <QWidget>
#include <utility>
#include <vector>

// The sheet's pictures (the check mark) live in the program's resources.
static void init_look_resources()
{
    // The macro declares a function of the global namespace, so it has to be expanded outside vk;
    // inside the namespace the name would not resolve when linking. That is why this small wrapper
    // stands before the namespace opens.
    Q_INIT_RESOURCE(look);
}

namespace vk {

// Must stay above STYLE: build_style reads it while STYLE is being initialised, and objects of one
// source file are initialised in the order they are defined. Below STYLE, it would be read before
// it is constructed.
const QString BLUE = QStringLiteral("#3b82f6");

namespace {

// Returns the complete sheet as text. The rules are kept as pairs of a selector and its
// declarations, the declarations separated by "; " with no semicolon at the end; the loop at the
// bottom relies on that form. Rules that use the accent colour are glued together from pieces
// around BLUE, and the pieces carry the "; " themselves, so a joined rule splits like a plain one.
QString build_style()
{
    // The url(:/vellkeep/look/...) pictures in the rules are found only once the resource is
    // registered. Doing it here ties the registration to the sheet, so whoever uses STYLE needs no
    // extra step.
    init_look_resources();
    // Selector and declarations of each rule, in sheet order.
    const std::vector<std::pair<QString, QString>> rules = {
        {QStringLiteral("*"),
         QStringLiteral("font-family: 'Segoe UI', 'SF Pro Text', 'Inter', sans-serif; font-size: 10pt; color: #e8eef8")},
        {QStringLiteral("QMainWindow, QDialog, QWidget#page, QStackedWidget, QScrollArea > QWidget > QWidget"),
         QStringLiteral("background: #0a1120")},
        {QStringLiteral("QWidget#side"),
         QStringLiteral("background: #0c1527; border-right: 1px solid #16223a")},
        {QStringLiteral("QWidget#bar"),
         QStringLiteral("background: #0b1322; border-bottom: 1px solid #16223a")},
        {QStringLiteral("QWidget#listhead"),
         QStringLiteral("background: #0c1525; border-bottom: 1px solid #16223a")},
        {QStringLiteral("QListWidget#nav"),
         QStringLiteral("background: transparent; border: 0; color: #c8d4e6; outline: 0; font-weight: 600")},
        {QStringLiteral("QListWidget#nav::item"),
         QStringLiteral("padding: 8px 10px; border-radius: 9px; margin: 1px 8px")},
        {QStringLiteral("QListWidget#nav::item:selected"),
         QStringLiteral("background: qlineargradient(x1:0,y1:0,x2:1,y2:1, stop:0 #1d4ed8, stop:1 #2563eb); color: white")},
        {QStringLiteral("QListWidget#nav::item:hover:!selected"),
         QStringLiteral("background: #121f36")},
        {QStringLiteral("QPushButton#sidelogo"),
         QStringLiteral("background: transparent; border: 1px solid #1e3a6e; border-radius: 10px; padding: 1px")},
        {QStringLiteral("QPushButton#sidelogo:hover"),
         QStringLiteral("border-color: #3b82f6")},
        {QStringLiteral("QLabel#sidefoot"),
         QStringLiteral("color: #8a9ab3; padding: 10px 14px")},
        {QStringLiteral("QFrame#card"),
         QStringLiteral("background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #111d32, stop:1 #0e1828); border: 1px solid #1e2c45; border-radius: 14px")},
        {QStringLiteral("QFrame#card QLabel, QFrame#card QCheckBox"),
         QStringLiteral("background: transparent")},
        {QStringLiteral("QListView#items"),
         QStringLiteral("background: #0c1525; border: 0; border-right: 1px solid #16223a; outline: 0")},
        {QStringLiteral("QListView#items::item"),
         QStringLiteral("padding: 8px 12px; border-bottom: 1px solid #142036; color: #e8eef8")},
        {QStringLiteral("QListView#items::item:selected"),
         QStringLiteral("background: qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 #1a3366, stop:1 #132a4d); border-left: 3px solid #3b82f6")},
        {QStringLiteral("QListView#items::item:hover:!selected"),
         QStringLiteral("background: #121f36")},
        {QStringLiteral("QLineEdit, QPlainTextEdit, QComboBox, QSpinBox"),
         QStringLiteral("background: #0b1426; border: 1px solid #22324d; border-radius: 8px; padding: 7px 9px; color: #e8eef8; selection-background-color: ") + BLUE},
        {QStringLiteral("QLineEdit:focus, QPlainTextEdit:focus, QComboBox:focus"),
         QStringLiteral("border: 1px solid #60a5fa")},
        {QStringLiteral("QComboBox QAbstractItemView"),
         QStringLiteral("background: #111d32; color: #e8eef8; selection-background-color: ") + BLUE},
        {QStringLiteral("QTableWidget, QTableView"),
         QStringLiteral("background: #0f192b; color: #e8eef8; gridline-color: #1e2d48; border: 1px solid #1e2d48; border-radius: 8px")},
        {QStringLiteral("QTableWidget::item, QTableView::item"),
         QStringLiteral("padding: 4px")},
        {QStringLiteral("QTableWidget::item:selected, QTableView::item:selected"),
         QStringLiteral("background: #1d3a6e; color: #ffffff")},
        {QStringLiteral("QHeaderView::section"),
         QStringLiteral("background: #111d32; color: #8a9ab3; border: 0; border-bottom: 1px solid #1e2d48; padding: 6px; font-weight: 600")},
        {QStringLiteral("QTableCornerButton::section"),
         QStringLiteral("background: #111d32; border: 0")},
        {QStringLiteral("QPushButton#seg"),
         QStringLiteral("background: #0b1320; border: 1px solid #1e2d48; border-radius: 9px; padding: 7px 14px; color: #8a9ab3; font-weight: 600")},
        {QStringLiteral("QPushButton#seg:checked"),
         QStringLiteral("background: ") + BLUE + QStringLiteral("; border-color: ") + BLUE + QStringLiteral("; color: #ffffff")},
        {QStringLiteral("QTableWidget::indicator, QTableView::indicator"),
         QStringLiteral("width: 16px; height: 16px; border: 1px solid #5b7bb0; border-radius: 4px; background: #0b1320")},
        {QStringLiteral("QTableWidget::indicator:checked, QTableView::indicator:checked"),
         QStringLiteral("background: ") + BLUE + QStringLiteral("; border-color: ") + BLUE},
        {QStringLiteral("QPushButton"),
         QStringLiteral("background: #14213a; border: 1px solid #243556; border-radius: 8px; padding: 7px 14px; font-weight: 700; color: #e8eef8")},
        {QStringLiteral("QPushButton:hover"),
         QStringLiteral("border-color: #60a5fa; background: #18294a")},
        {QStringLiteral("QPushButton:checked"),
         QStringLiteral("background: #18294a")},
        {QStringLiteral("QPushButton:disabled"),
         QStringLiteral("color: #5f6f8a")},
        {QStringLiteral("QPushButton#primary"),
         QStringLiteral("background: qlineargradient(x1:0,y1:0,x2:1,y2:1, stop:0 #2563eb, stop:1 #3b82f6); color: white; border-color: #3b82f6")},
        {QStringLiteral("QPushButton#primary:hover"),
         QStringLiteral("background: #1d4ed8")},
        {QStringLiteral("QPushButton#danger"),
         QStringLiteral("color: #f87171; border-color: #3a2430; background: transparent")},
        {QStringLiteral("QPushButton#lock"),
         QStringLiteral("background: qlineargradient(x1:0,y1:0,x2:1,y2:1, stop:0 #dc2626, stop:1 #ef4444); color: white; border-color: #ef4444; font-weight: 900; letter-spacing: 1px; padding: 7px 16px")},
        {QStringLiteral("QPushButton#lock:hover"),
         QStringLiteral("background: #b91c1c")},
        {QStringLiteral("QToolButton"),
         QStringLiteral("border: 0; padding: 4px 6px; border-radius: 6px; color: #8a9ab3; background: transparent")},
        {QStringLiteral("QToolButton:hover"),
         QStringLiteral("background: #18294a; color: white")},
        {QStringLiteral("QCheckBox"),
         QStringLiteral("spacing: 8px")},
        {QStringLiteral("QLabel"),
         QStringLiteral("background: transparent")},
        {QStringLiteral("QLabel#h1"),
         QStringLiteral("font-size: 17pt; font-weight: 800; color: white")},
        {QStringLiteral("QLabel#h2"),
         QStringLiteral("font-size: 12.5pt; font-weight: 800; color: white")},
        {QStringLiteral("QFrame#card QLabel#h2"),
         QStringLiteral("border-bottom: 1px solid #1b2a45; padding-bottom: 8px; margin-bottom: 4px")},
        {QStringLiteral("QFrame#secindex"),
         QStringLiteral("background: #0c1527; border: 1px solid #16223a; border-radius: 12px")},
        {QStringLiteral("QPushButton#seclink"),
         QStringLiteral("text-align: left; background: transparent; border: 0; border-left: 3px solid transparent; border-radius: 8px; padding: 8px 10px; color: #9fb0c9; font-weight: 650")},
        {QStringLiteral("QPushButton#seclink:hover"),
         QStringLiteral("background: #121f36; color: white")},
        {QStringLiteral("QPushButton#seclink:checked"),
         QStringLiteral("background: #13223d; color: white; border-left: 3px solid ") + BLUE},
        {QStringLiteral("QLabel#muted"),
         QStringLiteral("color: #8a9ab3")},
        {QStringLiteral("QLabel#warn"),
         QStringLiteral("color: #fbbf24; background: rgba(245,158,11,0.12); border: 1px solid rgba(245,158,11,0.4); border-radius: 8px; padding: 8px")},
        {QStringLiteral("QLabel#code"),
         QStringLiteral("font-family: Consolas, Menlo, monospace; font-size: 21pt; font-weight: 800; color: #4ade80; letter-spacing: 2px")},
        {QStringLiteral("QLabel#reckey"),
         QStringLiteral("font-family: Consolas, Menlo, monospace; font-size: 13pt; border: 2px dashed ") + BLUE + QStringLiteral("; border-radius: 10px; padding: 12px; background: #0b1426; color: white")},
        {QStringLiteral("QLabel#fieldlabel"),
         QStringLiteral("color: #8a9ab3; font-size: 8.5pt; font-weight: 700")},
        {QStringLiteral("QLabel#value"),
         QStringLiteral("font-size: 10.5pt; color: white")},
        {QStringLiteral("QLabel#tilelabel"),
         QStringLiteral("color: #c8d4e6; font-size: 8pt; font-weight: 900; letter-spacing: 1px")},
        {QStringLiteral("QLabel#tilevalue"),
         QStringLiteral("color: white; font-size: 22pt; font-weight: 900")},
        {QStringLiteral("QProgressBar"),
         QStringLiteral("border: 0; background: #1e2c45; border-radius: 3px; max-height: 6px")},
        {QStringLiteral("QProgressBar::chunk"),
         QStringLiteral("background: qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 #22d3ee, stop:1 #3b82f6); border-radius: 3px")},
        {QStringLiteral("QSlider::groove:horizontal"),
         QStringLiteral("height: 6px; background: #1e2c45; border-radius: 3px")},
        {QStringLiteral("QSlider::handle:horizontal"),
         QStringLiteral("background: ") + BLUE + QStringLiteral("; width: 16px; margin: -6px 0; border-radius: 8px")},
        {QStringLiteral("QMenu"),
         QStringLiteral("background: #111d32; color: #e6edf6; border: 1px solid #2a3d60; padding: 4px")},
        {QStringLiteral("QMenu::item"),
         QStringLiteral("padding: 6px 18px; border-radius: 5px")},
        {QStringLiteral("QMenu::item:selected"),
         QStringLiteral("background: ") + BLUE + QStringLiteral("; color: white")},
        {QStringLiteral("QToolTip"),
         QStringLiteral("background: #16243d; color: white; border: 1px solid #2a3d60; padding: 5px")},
        {QStringLiteral("QScrollArea"),
         QStringLiteral("border: 0; background: #0a1120")},
        {QStringLiteral("QScrollBar:vertical"),
         QStringLiteral("background: transparent; width: 10px")},
        {QStringLiteral("QScrollBar::handle:vertical"),
         QStringLiteral("background: #22324d; border-radius: 5px; min-height: 30px")},
        {QStringLiteral("QScrollBar::add-line, QScrollBar::sub-line"),
         QStringLiteral("height: 0")},
        {QStringLiteral("QMessageBox, QInputDialog"),
         QStringLiteral("background: #0f192b")},
    };
    // What the rules above leave to the platform's own look, which on a
    // dark sheet gives white lists with near-white text, plain scroll bars
    // and disabled buttons that look enabled: every item view (file dialogs
    // included), the horizontal scroll bar, one check-box look, and the
    // disabled state of every button role and input.
    const std::vector<std::pair<QString, QString>> fill_ins = {
        {QStringLiteral("QAbstractItemView"),
         QStringLiteral("background: #0f192b; color: #e8eef8; border: 1px solid #1e2d48; selection-background-color: #1d3a6e; selection-color: #ffffff; alternate-background-color: #111d32; outline: 0")},
        {QStringLiteral("QAbstractItemView::item:hover:!selected"),
         QStringLiteral("background: #121f36")},
        {QStringLiteral("QAbstractItemView:disabled"),
         QStringLiteral("color: #5f6f8a")},
        {QStringLiteral("QListView#items::item:disabled"),
         QStringLiteral("color: #5f6f8a")},
        {QStringLiteral("QScrollBar:horizontal"),
         QStringLiteral("background: transparent; height: 10px")},
        {QStringLiteral("QScrollBar::handle:horizontal"),
         QStringLiteral("background: #22324d; border-radius: 5px; min-width: 30px")},
        {QStringLiteral("QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal"),
         QStringLiteral("width: 0")},
        {QStringLiteral("QScrollBar::add-page, QScrollBar::sub-page"),
         QStringLiteral("background: transparent")},
        {QStringLiteral("QScrollBar::handle:hover"),
         QStringLiteral("background: #2e4266")},
        {QStringLiteral("QCheckBox::indicator"),
         QStringLiteral("width: 16px; height: 16px; border: 1px solid #5b7bb0; border-radius: 4px; background: #0b1320")},
        {QStringLiteral("QCheckBox::indicator:hover"),
         QStringLiteral("border-color: #60a5fa")},
        {QStringLiteral("QCheckBox::indicator:checked"),
         QStringLiteral("background: #2563eb; border-color: #2563eb; image: url(:/vellkeep/look/check.svg)")},
        {QStringLiteral("QCheckBox::indicator:disabled"),
         QStringLiteral("border-color: #2a3a57; background: #0e1626")},
        {QStringLiteral("QCheckBox::indicator:checked:disabled"),
         QStringLiteral("background: #2a3f66; border-color: #2a3f66")},
        {QStringLiteral("QCheckBox:disabled"),
         QStringLiteral("color: #5f6f8a")},
        {QStringLiteral("QPushButton:disabled"),
         QStringLiteral("background: #111b2e; border-color: #1c2a44")},
        {QStringLiteral("QPushButton#primary:disabled"),
         QStringLiteral("background: #1a2a4a; border-color: #22365c; color: #5f6f8a")},
        {QStringLiteral("QPushButton#danger:disabled"),
         QStringLiteral("background: transparent; border-color: #2a2030; color: #7a5560")},
        {QStringLiteral("QPushButton#lock:disabled"),
         QStringLiteral("background: #3a2430; border-color: #4a2c38; color: #9a7a84")},
        {QStringLiteral("QPushButton#seg:disabled"),
         QStringLiteral("background: #0b1320; border-color: #16223a; color: #4a5a75")},
        {QStringLiteral("QPushButton#seg:checked:disabled"),
         QStringLiteral("background: #1a2a4a; border-color: #22365c; color: #8a9ab3")},
        {QStringLiteral("QPushButton#seclink:disabled"),
         QStringLiteral("background: transparent; color: #4a5a75")},
        {QStringLiteral("QPushButton#sidelogo:disabled"),
         QStringLiteral("background: transparent; border-color: #16223a")},
        {QStringLiteral("QToolButton:disabled"),
         QStringLiteral("color: #4a5a75")},
        {QStringLiteral("QLineEdit:disabled, QPlainTextEdit:disabled, QComboBox:disabled, QSpinBox:disabled"),
         QStringLiteral("background: #0d1524; border-color: #1a2740; color: #5f6f8a")},
        {QStringLiteral("QLineEdit:read-only, QPlainTextEdit:read-only"),
         QStringLiteral("background: #0d1626")},
        // The combo box's drop-down button sits inside the rounded field
        // with a chevron, instead of the platform's square over its border.
        {QStringLiteral("QComboBox::drop-down"),
         QStringLiteral("subcontrol-origin: padding; subcontrol-position: center right; width: 20px; border: 0; background: transparent")},
        {QStringLiteral("QComboBox::down-arrow"),
         QStringLiteral("image: url(:/vellkeep/look/down.svg); width: 12px; height: 12px")},
        {QStringLiteral("QComboBox::down-arrow:disabled"),
         QStringLiteral("image: url(:/vellkeep/look/down-disabled.svg)")},
        // A tick in a table (the import preview) looks like every check box.
        // A cell the sheet draws itself (it has a border rule) leaves out the
        // platform's own check box, which showed as a sliver beside the tick.
        {QStringLiteral("QTableWidget::item, QTableView::item"),
         QStringLiteral("border: 0")},
        {QStringLiteral("QTableWidget::indicator:hover, QTableView::indicator:hover"),
         QStringLiteral("border-color: #60a5fa")},
        {QStringLiteral("QTableWidget::indicator:checked, QTableView::indicator:checked"),
         QStringLiteral("background: #2563eb; border-color: #2563eb; image: url(:/vellkeep/look/check.svg)")},
        {QStringLiteral("QSplitter::handle"),
         QStringLiteral("background: #16223a")},
        {QStringLiteral("QDialogButtonBox QPushButton"),
         QStringLiteral("min-width: 64px")},
    };
    // One rule a line: "sel { a: 1; b: 2; }"; the sheet starts and ends
    // with a line break.
    QString s = QStringLiteral("\n");
    // The order of the two lists matters: between selectors of equal weight the later rule wins,
    // and declarations it does not mention stay in force. QPushButton:disabled, for example, gets
    // its text colour from rules and its background and border colour from fill_ins. A selector
    // with an object name outweighs a plain one wherever it stands, so QPushButton#primary would
    // keep its bright gradient when disabled if fill_ins had no QPushButton#primary:disabled of
    // its own. The same weight lets QListView#items keep its background against the later
    // QAbstractItemView rule.
    for (const auto* list : {&rules, &fill_ins})
        for (const auto& [sel, decls] : *list) {
            // Starts empty for each rule, so no declaration leaks into the next one.
            QStringList ended;
            // Splitting at semicolon plus space leaves the commas inside rgba() and
            // qlineargradient() alone. The pair "QLabel#sidefoot" and "color: #8a9ab3; padding:
            // 10px 14px" splits in two, each part gets its semicolon back, and the line becomes
            // "QLabel#sidefoot { color: #8a9ab3; padding: 10px 14px; }". A declaration list that
            // already ended in a semicolon would come out with two.
            for (const QString& d : decls.split(QStringLiteral("; ")))
                ended << d + QLatin1Char(';');
            s += sel + QStringLiteral(" { ") + ended.join(QLatin1Char(' ')) + QStringLiteral(" }\n");
        }
    return s;
}

} // namespace

// Built before main() runs, when there is no QApplication yet. build_style may therefore use
// strings and the resource registration, but no fonts, pixmaps or widgets. For the same reason a
// static object in another source file must not read STYLE in its own initialiser, as the order
// between source files is not fixed.
const QString STYLE = build_style();

// Gives a widget another role in the sheet while it is in use: with the role "danger" a push
// button takes on the QPushButton#danger rules. The widget must not be null. The role replaces the
// object name, so code that finds the widget by its old name no longer does.
void set_role(QWidget* w, const QString& role)
{
    w->setObjectName(role);
    // A new object name alone does not make Qt match the sheet again. Unpolishing drops what was
    // worked out for the old name, and polishing applies the rules for the new one. Only w is
    // passed, so rules that reach its children through its name, such as "QFrame#card QLabel", are
    // not renewed for them here.
    w->style()->unpolish(w);
    w->style()->polish(w);
}

namespace {

// One message-box icon at `size` pixels: a round badge (a triangle for a
// warning) in the kind's colour with its mark.
QPixmap paint_message_icon(QStyle::StandardPixmap kind, int size)
{
    // A QPixmap needs a running QGuiApplication, so the icons cannot be painted during static
    // initialisation as the sheet is. All measures below are fractions of size, which keeps the
    // drawing in proportion at each size.
    QPixmap pm(size, size);
    // A new pixmap has undefined contents; without this the corners around the badge would show
    // them.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The badge shapes are filled without an outline. A pen is set only afterwards, for the mark.
    p.setPen(Qt::NoPen);
    // Leaves a margin of 6% on each side, so smoothed edges are not cut off. At size 100 the box
    // runs from 6 to 94, at size 32 from 1.92 to 30.08.
    const QRectF box(size * 0.06, size * 0.06, size * 0.88, size * 0.88);
    // White suits the round badges; the warning case swaps it for a dark ink that stands out on
    // amber.
    QColor ink(Qt::white);
    QString mark;
    switch (kind) {
    case QStyle::SP_MessageBoxWarning: {
        QPainterPath tri;
        // At size 100 the tip is at (50, 6) and the base runs from x = 6 to x = 94 at y = 90, the
        // 4% lift raising it from the lower edge of the box.
        tri.moveTo(box.center().x(), box.top());
        tri.lineTo(box.right(), box.bottom() - size * 0.04);
        tri.lineTo(box.left(), box.bottom() - size * 0.04);
        tri.closeSubpath();
        p.setBrush(QColor(QStringLiteral("#f59e0b")));
        p.drawPath(tri);
        ink = QColor(QStringLiteral("#1a1206"));
        mark = QStringLiteral("!");
        break;
    }
    case QStyle::SP_MessageBoxCritical: {
        p.setBrush(QColor(QStringLiteral("#ef4444")));
        p.drawEllipse(box);
        // The cross is two strokes instead of a letter, so it does not depend on the font, and
        // this case returns without reaching the text code below. At size 100 the strokes are 10
        // wide and run between 33 and 67 in both directions. The pen comes after drawEllipse, or
        // the disc would get a white outline too.
        QPen pen(ink, size * 0.1, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        const qreal a = size * 0.33, b = size * 0.67;
        p.drawLine(QPointF(a, a), QPointF(b, b));
        p.drawLine(QPointF(b, a), QPointF(a, b));
        return pm;
    }
    case QStyle::SP_MessageBoxQuestion:
        p.setBrush(QColor(QStringLiteral("#8b5cf6")));
        p.drawEllipse(box);
        mark = QStringLiteral("?");
        break;
    // message_icon lets four kinds through, and the other three have cases above, so what arrives
    // here is the information icon.
    default:
        p.setBrush(QColor(QStringLiteral("#2563eb")));
        p.drawEllipse(box);
        mark = QStringLiteral("i");
        break;
    }
    QFont f = QApplication::font();
    // The size is set in pixels, not points, so the mark follows the icon and not the screen's
    // resolution. The product is cut to a whole number: 16 gives 8 and 64 gives 35. The floor of 6
    // matters only for sizes below 11, smaller than any that message_icon asks for.
    f.setPixelSize(qMax(6, int(size * 0.56)));
    f.setWeight(QFont::Black);
    p.setFont(f);
    p.setPen(ink);
    QRectF text = box;
    // A triangle has its room at the bottom, so the mark must sit below the middle of the box.
    // Lowering only the top edge moves the centre by half as much: at size 100 the text area
    // becomes 24 to 94 and its centre goes from 50 to 59.
    if (kind == QStyle::SP_MessageBoxWarning)
        text.setTop(box.top() + size * 0.18);
    p.drawText(text, Qt::AlignCenter, mark);
    return pm;
}

// The platform's style with the painted message-box icons and no
// pictures on standard dialog buttons.
class LookStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    // Standard dialog buttons (OK, Cancel, Yes, No) carry the desktop
    // theme's pictures there; no other button of the program has one.
    int styleHint(StyleHint hint, const QStyleOption* opt, const QWidget* w, QStyleHintReturn* ret) const override
    {
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons)
            return 0;
        // Hints not answered above must reach the base class, which hands them to the wrapped
        // style; returning a fixed value here would change unrelated widgets.
        return QProxyStyle::styleHint(hint, opt, w, ret);
    }

    // QMessageBox gets its picture through this call, so its dialogs show the painted icons
    // without any code of their own. Nothing is cached: each request for one of the four kinds
    // paints its pixmaps anew.
    QIcon standardIcon(StandardPixmap sp, const QStyleOption* opt, const QWidget* w) const override
    {
        const QIcon own = message_icon(sp);
        // A null icon is message_icon's way of saying that the kind is not its own. The wrapped
        // style then supplies it, for example the folder and arrow pictures of file dialogs.
        return own.isNull() ? QProxyStyle::standardIcon(sp, opt, w) : own;
    }
};

} // namespace

// Returns the painted icon for the four message-box kinds and a null QIcon for any other value.
// LookStyle relies on the null result to fall back, so a new kind needs both an entry in this
// switch and a drawing in paint_message_icon. Needs the application object, because it paints
// pixmaps.
QIcon message_icon(QStyle::StandardPixmap kind)
{
    switch (kind) {
    case QStyle::SP_MessageBoxInformation:
    case QStyle::SP_MessageBoxWarning:
    case QStyle::SP_MessageBoxCritical:
    case QStyle::SP_MessageBoxQuestion:
        break;
    // Without this stop an unrelated kind would run into the default case of paint_message_icon
    // and come back as a blue information badge.
    default:
        return QIcon();
    }
    QIcon icon;
    // Each size is painted on its own instead of scaled from one picture, so edges and mark stay
    // sharp. QIcon picks the fitting pixmap and shrinks a larger one for sizes in between, but
    // does not enlarge: a request above 128 gets 128.
    for (int size : {16, 24, 32, 48, 64, 128})
        icon.addPixmap(paint_message_icon(kind, size));
    return icon;
}

// Installs the look for the whole program. Call it once the QApplication exists; windows created
// later pick up the style and sheet as well. The application takes ownership of the LookStyle, and
// the LookStyle takes ownership of the Fusion style it wraps, so neither is deleted here.
void apply_look(QApplication& app)
{
    // Fusion is Qt's own style on every platform; the sheet styles on top.
    app.setStyle(new LookStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
    // Set on the application and not on a window, so dialogs and menus without a parent are
    // covered too. Where the sheet says nothing, drawing falls through to LookStyle and from there
    // to Fusion.
    app.setStyleSheet(STYLE);
}

} // namespace vk
