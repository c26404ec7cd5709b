/*
 * Builds the switchboard, a fixed-size window with one row per example: a description label and a
 * Show me button, with thin separators between rows. Beside the rows a panel lists the publisher,
 * and Other Examples and Tips buttons sit below them. An event filter on every label and button
 * turns hovering into highlighting that row's label, and a left click on a label into opening its
 * example. OpenExample maps the index that ExampleText uses to an example window: six run modally
 * and are deleted once closed, and the image processing one is modeless and deletes itself.
 */
#include "examples/frmSwitchBoard.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <memory>

#include "examples/ExampleSupport.h"
#include "examples/frmCharRec.h"
#include "examples/frmDetector.h"
#include "examples/frmFind.h"
#include "examples/frmMain.h"
#include "examples/frmRegions.h"
#include "examples/frmSimpleAVI.h"
#include "examples/frmSimpleSnap.h"

namespace tyrSwitchBoard {

namespace {

// Row i starts at kRowTop + i * kRowHeight: row 0 at 8 and row 6 at 308, so the seven rows end at
// 358.
constexpr int kWidth = 648, kHeight = 471;
constexpr int kRowTop = 8, kRowHeight = 50;
constexpr int kLabelLeft = 10, kLabelWidth = 372;
// Each button is centred in its row's 46-pixel label height: (50 - 4 - 25) / 2 = 10 pixels below
// the row top, by integer division.
constexpr int kButtonLeft = 392, kButtonWidth = 80, kButtonHeight = 25;

const QColor kBackground(0, 0, 192);
const QColor kSeparator(64, 64, 255);

// Who publishes the examples; one line each.
const char* const kPublisher[] = {
    "tyr Vision Software",  "1 Example Street",     "Anytown AN1 1AA",         "Tel: +00 100 200 300",
    "Fax: +00 100 200 301", "Web: tyr.example.org", "E-mail: tyr@example.org", "All rights reserved.",
};

} // namespace

// The index order here matches the cases in OpenExample; an index outside 0 to 6 gives an empty
// text.
QString frmSwitchBoard::ExampleText(int index) {
    switch (index) {
    case 0:
        return QStringLiteral(
            "Simple AVI capture app - This example shows the basics of capturing an AVI file with tyrCamora.");
    case 1: return QStringLiteral("Simple Snapshot app - This example shows how to capture a picture with tyrCamora.");
    case 2:
        return QStringLiteral("Detector application  - A lot of popular programs allow you to capture video when some "
                              "thing changes. This application shows how to implement such an application using a few "
                              "tyrImageView controls. ");
    case 3:
        return QStringLiteral("Regions of interest app - Draw points, boxes, lines and circles on a picture with the "
                              "mouse, see how program code reads each region, and plot the pixel profile along a line "
                              "or a circle.");
    case 4:
        return QStringLiteral(
            "Image processing app - In this sample we show a great deal of image processing functions "
            "that are included with tyrCamora.");
    case 5:
        return QStringLiteral("Finding an image app - This shows how to find one image in another using tyrImageView.");
    case 6:
        return QStringLiteral("Character recognition app - This app shows how character recognition could be achieved "
                              "with tyrImageView.");
    default: return {};
    }
}

QString frmSwitchBoard::OtherExamplesText() {
    const char* const paragraphs[] = {
        "tyrCamora contains many other examples.",
        "Microsoft Access 98 Example - This example shows how to capture a picture from the QuickCam into a Microsoft "
        "access database. It uses tyrCamora only.",
        "Microsoft Excel 98 Example - This example shows how to capture an image in Excel, transfer the ROI data to "
        "cells, and then plot the line profile.",
        "Microsoft Word 98 Example - This example shows how to take a picture with tyrCamora and automatically enter "
        "into a Microsoft Word document.",
        "National Instruments IMAQ-1408 example - In this example we show how to use a frame grabber board with "
        "tyrImageView. The frame grabber is the National Instruments IMAQ-1408. This PCI frame grabber can do 30 "
        "frames "
        "per second at 640 by 480.",
    };
    QString text;
    // Paragraphs are separated by a blank line, and the last ends with a single newline.
    const int last = int(std::size(paragraphs)) - 1;
    for (int i = 0; i <= last; ++i) {
        text += QString::fromLatin1(paragraphs[i]);
        text += i < last ? QStringLiteral("\n\n") : QStringLiteral("\n");
    }
    return text;
}

frmSwitchBoard::frmSwitchBoard(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("frmSwitchBoard"));
    setWindowTitle(QStringLiteral("Examples for tyrCamora"));
    setFixedSize(kWidth, kHeight);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kBackground);
    setPalette(pal);
    setAutoFillBackground(true);

    for (int i = 0; i < kExamples; ++i) {
        const int top = kRowTop + i * kRowHeight;
        auto* label = new QLabel(ExampleText(i), this);
        label->setObjectName(QStringLiteral("lbl(%1)").arg(i));
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        label->setGeometry(kLabelLeft, top, kLabelWidth, kRowHeight - 4);
        SetLabelColors(label, Qt::black);
        QFont labelFont(QStringLiteral("Arial"));
        labelFont.setPointSizeF(8.25);
        label->setFont(labelFont);
        // Mouse tracking makes the label send MouseMove with no button held, and the installed
        // filter routes its events to eventFilter here.
        label->setMouseTracking(true);
        label->installEventFilter(this);
        lbl[i] = label;

        auto* button = new QPushButton(QStringLiteral("Show me"), this);
        button->setObjectName(QStringLiteral("cmdShow(%1)").arg(i));
        button->setGeometry(kButtonLeft, top + (kRowHeight - 4 - kButtonHeight) / 2, kButtonWidth, kButtonHeight);
        button->setMouseTracking(true);
        button->installEventFilter(this);
        // i is captured by value, so each button opens its own example.
        connect(button, &QPushButton::clicked, this, [this, i] { cmdShow_Click(i); });
        cmdShow[i] = button;

        // Separators go only between rows, six in all, each 1 pixel high and 2 pixels above the
        // next row, and 392 + 80 - 10 = 462 pixels wide to span label and button.
        if (i + 1 < kExamples) {
            auto* line = new QFrame(this);
            line->setObjectName(QStringLiteral("lin(%1)").arg(i));
            line->setFrameShape(QFrame::NoFrame);
            line->setAutoFillBackground(true);
            QPalette lp = line->palette();
            lp.setColor(QPalette::Window, kSeparator);
            line->setPalette(lp);
            line->setGeometry(kLabelLeft, top + kRowHeight - 2, kButtonLeft + kButtonWidth - kLabelLeft, 1);
        }
    }

    lblInfo = new QLabel(this);
    lblInfo->setObjectName(QStringLiteral("lblInfo"));
    // The panel starts at x 486 and stops 8 pixels short of the right edge, so it is 154 pixels
    // wide; its height matches the seven rows, 350 pixels.
    lblInfo->setGeometry(486, kRowTop, kWidth - 486 - 8, kExamples * kRowHeight);
    lblInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblInfo->setWordWrap(true);
    QFont infoFont(QStringLiteral("Arial"));
    infoFont.setPointSizeF(9.75);
    lblInfo->setFont(infoFont);
    SetLabelColors(lblInfo, Qt::white);

    // 12 pixels below the rows: 8 + 350 + 12 = 370.
    const int buttonsTop = kRowTop + kExamples * kRowHeight + 12;
    cmdOther = new QPushButton(QStringLiteral("Other Examples..."), this);
    cmdOther->setObjectName(QStringLiteral("cmdOther"));
    cmdOther->setGeometry(kLabelLeft, buttonsTop, 130, 27);
    connect(cmdOther, &QPushButton::clicked, this, [this] { cmdOther_Click(); });
    cmdTips = new QPushButton(QStringLiteral("Tips..."), this);
    cmdTips->setObjectName(QStringLiteral("cmdTips"));
    cmdTips->setGeometry(kLabelLeft + 140, buttonsTop, 90, 27);
    connect(cmdTips, &QPushButton::clicked, this, [this] { cmdTips_Click(); });

    Label1 = new QLabel(QStringLiteral("All the source code for these examples is included with tyrCamora!!!"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setAlignment(Qt::AlignCenter);
    QFont bannerFont(QStringLiteral("Arial"));
    bannerFont.setPointSizeF(12);
    Label1->setFont(bannerFont);
    // The banner sits 40 pixels above the bottom, at y 431, across the whole width.
    Label1->setGeometry(0, kHeight - 40, kWidth, 30);
    SetLabelColors(Label1, Qt::white);

    // Load: the publisher, one line each.
    QStringList lines;
    for (const char* line : kPublisher) lines << QString::fromLatin1(line);
    lblInfo->setText(lines.join(QLatin1Char('\n')));

    // Centres the window on the primary screen's free area; with no screen, the window keeps its
    // default position.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(kWidth / 2, kHeight / 2));
}

// Only MouseMove, Enter and MouseButtonRelease are handled. Moving over or entering a label or
// button highlights that row's label. A left-button release inside a label opens its example,
// since a QLabel has no click signal; releases on buttons are left to their clicked signal. The
// result comes from the base class, so the watched widgets still receive every event.
bool frmSwitchBoard::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseMove || type == QEvent::Enter || type == QEvent::MouseButtonRelease) {
        for (int i = 0; i < kExamples; ++i) {
            if (watched == lbl[i]) {
                if (type == QEvent::MouseButtonRelease) {
                    auto* e = static_cast<QMouseEvent*>(event);
                    // The release must fall inside the label, so pressing on it and dragging off
                    // opens nothing.
                    if (e->button() == Qt::LeftButton && lbl[i]->rect().contains(e->position().toPoint())) lbl_Click(i);
                } else {
                    lbl_MouseMove(i);
                }
                break;
            }
            if (watched == cmdShow[i] && type != QEvent::MouseButtonRelease) {
                cmdShow_MouseMove(i);
                break;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Turns the hovered row's label white and all others black, calling SetLabelColors only on labels
// whose text colour must change.
void frmSwitchBoard::Hover(int index) {
    for (int j = 0; j < kExamples; ++j) {
        const QColor want = j == index ? QColor(Qt::white) : QColor(Qt::black);
        if (lbl[j]->palette().color(QPalette::WindowText) != want) SetLabelColors(lbl[j], want);
    }
}

void frmSwitchBoard::OpenExample(int index) {
    // The wait cursor stays on the switchboard while the example is built and while a modal
    // example runs; it is cleared after either returns or throws.
    setCursor(Qt::WaitCursor);
    try {
        // Holds a modal example: exec blocks until the user closes it, and leaving the try block
        // deletes it, which runs its destructor, so the two capture examples close their drivers.
        std::unique_ptr<QDialog> modal;
        switch (index) {
        case 0: modal = std::make_unique<frmSimpleAVI>(this); break;
        case 1: modal = std::make_unique<frmSimpleSnap>(this); break;
        case 2: modal = std::make_unique<frmDetector>(this); break;
        case 3: modal = std::make_unique<frmRegions>(this); break;
        case 4: {
            // The one modeless example: it lives until the user closes it.
            auto* bench = new frmMain(this);
            // WA_DeleteOnClose deletes it when the user closes it; show returns at once, so the
            // cursor is restored straight away.
            bench->setAttribute(Qt::WA_DeleteOnClose);
            bench->show();
            break;
        }
        case 5: modal = std::make_unique<frmFind>(this); break;
        case 6: modal = std::make_unique<frmCharRec>(this); break;
        default: break;
        }
        // For index 4 or an unknown index nothing is held, so nothing runs modally.
        if (modal) modal->exec();
    } catch (...) {
        // An example that cannot be built shows nothing; the switchboard goes on.
    }
    unsetCursor();
}

void frmSwitchBoard::cmdTips_Click() {
    ShowInformation(this, QStringLiteral("Tips..."),
                    QStringLiteral("Adjust your camera for best contrast. This is best done with the Simple Snapshot "
                                   "example with preview on."));
}

void frmSwitchBoard::cmdOther_Click() {
    ShowInformation(this, QStringLiteral("Other examples include..."), OtherExamplesText());
}

} // namespace tyrSwitchBoard
