// Opens each window of the example program on the test-pattern camera, drives
// it the way a user would (a snapshot, a drawn region, learned digits) and
// saves a picture of it, with its caption, into the folder given as argument.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <memory>

#include "capture/sources/FormatMemory.h"
#include "capture/sources/TestPatternSource.h"
#include "examples/ExampleSupport.h"
#include "examples/frmCharRec.h"
#include "examples/frmDetector.h"
#include "examples/frmFind.h"
#include "examples/frmHistogram.h"
#include "examples/frmMain.h"
#include "examples/frmProcess.h"
#include "examples/frmRegions.h"
#include "examples/frmSimpleAVI.h"
#include "examples/frmSimpleSnap.h"
#include "examples/frmSwitchBoard.h"
#include "imaging/view/QtDrawingSurface.h"
#include "imaging/view/ViewInternal.h"

using namespace tyrSwitchBoard;
using tyrCamControls::SourceFormat;
using tyrCamControls::sources::FormatMemory;
using tyrCamControls::sources::TestPatternSource;

namespace {

// The folder every Save writes into, set once in main from the first argument, or the current
// folder without one.
QDir gOut;
// Pictures that could not be saved; main returns 1 when any were counted.
int gFailures = 0;

// Remembers the first supported test-pattern format with this width, height and depth for slot 0.
// When no format matches, nothing is remembered.
void UseFormat(int width, int height, int bits) {
    for (const SourceFormat& f : TestPatternSource().supportedFormats())
        if (f.width == width && f.height == height && f.bitsPerPixel == bits) {
            FormatMemory::remember(0, TestPatternSource::kName, f);
            return;
        }
}

// QTest::qWait processes events for ms milliseconds, 150 by default, so pending paints and frames
// land before a grab.
void Settle(int ms = 150) { QTest::qWait(ms); }

// The window's client area under a plain title bar carrying its caption.
void Save(QWidget* window, const QString& name) {
    window->show();
    window->raise();
    Settle();
    const QPixmap client = window->grab();
    QFont font = QApplication::font();
    font.setBold(true);
    // The bar is the bold font's line height plus 8 pixels; a 15-pixel line gives a 23-pixel bar,
    // and the saved picture is that much taller than the client area.
    const int bar = QFontMetrics(font).height() + 8;
    QImage shot(client.width(), client.height() + bar, QImage::Format_RGB32);
    shot.fill(QColor(0, 0, 128));
    QPainter p(&shot);
    p.setFont(font);
    p.setPen(Qt::white);
    // The caption is inset 6 pixels at each side and centred vertically in the bar.
    p.drawText(QRect(6, 0, client.width() - 12, bar), Qt::AlignVCenter | Qt::AlignLeft, window->windowTitle());
    p.drawPixmap(0, bar, client);
    p.end();
    const QString path = gOut.filePath(name);
    if (shot.save(path)) {
        std::printf("saved %s\n", qPrintable(path));
    } else {
        std::fprintf(stderr, "could not save %s\n", qPrintable(path));
        // A failed save does not stop the run; it only changes the exit code.
        ++gFailures;
    }
}

// Presses, moves in four equal steps and releases on the view's drawing surface. For example,
// (44,80) to (84,40) passes (54,70), (64,60), (74,50) and ends at (84,40).
void Drag(tyrImaging::tyrImageView& view, QPoint from, QPoint to) {
    QWidget* surface = surfaceOf(view);
    QTest::mousePress(surface, Qt::LeftButton, Qt::NoModifier, from);
    for (int i = 1; i <= 4; ++i) QTest::mouseMove(surface, from + (to - from) * i / 4);
    QTest::mouseRelease(surface, Qt::LeftButton, Qt::NoModifier, to);
}

// One frame of the pattern with its counter showing `seconds`, as the capture
// control hands frames to its host.
template <class Window>
void DeliverPattern(Window& window, double seconds) {
    // Ends up with the last 320x240 8-bit format in the list; when there is none, the format stays
    // default-constructed.
    SourceFormat format;
    for (const SourceFormat& f : TestPatternSource().supportedFormats())
        if (f.width == 320 && f.height == 240 && f.bitsPerPixel == 8) format = f;
    std::vector<uint8_t> bytes(format.imageBytes());
    TestPatternSource::renderFrame(format, tyrCamControls::sources::TestPatternSettings{},
                                   std::chrono::microseconds(int64_t(seconds * 1e6)), bytes.data(), bytes.size());
    std::vector<uint8_t> palette;
    for (const auto& q : format.palette)
        palette.insert(palette.end(), {q.rgbBlue, q.rgbGreen, q.rgbRed, q.rgbReserved});
    tyr::Variant data(tyr::SafeArray::fromBytes(bytes)), table(tyr::SafeArray::fromBytes(palette));
    int32_t h = format.height, w = format.width, bits = 8;
    // Calls the handler directly, passing height before width as its parameters are ordered.
    window.tyrCamora1_AcquiredVideo(data, h, w, bits, table);
}

// The view counts rows from the bottom, from 1. Left 50, top 100, width 10 and height 20 on a
// 240-row image give X1 51, Y1 121, X2 60 and Y2 140.
void AddBox(tyrImaging::tyrImageView& view, int left, int top, int width, int height) {
    auto roi = view.Regions()->Add(view.Image());
    roi->ROIType = tyrImaging::tyrImgROITBox;
    const int imageHeight = view.Image()->ImageHeight();
    roi->X1(left + 1);
    roi->Y1(imageHeight - (top + height - 1));
    roi->X2(left + width);
    roi->Y2(imageHeight - top);
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(kProgramTitle));
    // The first argument, if any, is the output folder.
    gOut = QDir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
    // Exit code 2 means the folder could neither be found nor created.
    if (!gOut.exists() && !QDir().mkpath(gOut.path())) return 2;

    frmSwitchBoard board;
    board.show();
    board.lbl_MouseMove(3);
    Save(&board, QStringLiteral("switchboard.png"));

    // 24-bit frames for every window up to the 8-bit switch below.
    UseFormat(320, 240, 24);
    {
        frmSimpleSnap snap(&board);
        snap.cmdSnapShot_Click();
        Save(&snap, QStringLiteral("simple-snap.png"));
    }
    {
        frmSimpleAVI avi(&board);
        avi.tyrCamora1->SnapShot();
        Save(&avi, QStringLiteral("simple-avi.png"));
    }
    {
        frmDetector detector(&board);
        detector.txtThreshold->setText(QStringLiteral("40"));
        QTest::qWait(2300); // the bright object crosses during the first seconds
        Save(&detector, QStringLiteral("detector.png"));
    }
    {
        frmRegions regions(&board);
        regions.show();
        Settle();
        Drag(*regions.tyrImageView1, QPoint(44, 80), QPoint(84, 40)); // a circle around the hub
        Save(&regions, QStringLiteral("regions.png"));
    }
    {
        frmMain bench(&board);
        bench.show();
        bench.cmdSnapShot_Click();
        bench.cmdProcess_Click();
        frmProcess* process = bench.processWindow();
        // histogram.png is grabbed between the two processing passes; process.png and
        // processing.png are grabbed after the second.
        process->lstOperations->setCurrentIndex(6);
        process->lstColorConvert->setCurrentIndex(0);
        process->cmdOk_Click();
        bench.cmdHistogram_Click();
        Save(bench.histogramWindow(), QStringLiteral("histogram.png"));
        process->lstOperations->setCurrentIndex(0);
        process->cmdOk_Click();
        Save(process, QStringLiteral("process.png"));
        Save(&bench, QStringLiteral("processing.png"));
    }

    // 8-bit frames for the find and character windows.
    UseFormat(320, 240, 8);
    {
        frmFind find(&board);
        find.show();
        find.cmdSnapShot_Click();
        Settle();
        const auto l = TestPatternSource::layout(320, 240);
        // The counter's hundreds and tens: they stay while the units count on.
        Drag(*find.tyrImageView1, QPoint(l.digitLeft - 1, l.digitTop - 1),
             QPoint(l.digitLeft + l.digitPitch + l.digitWidth, l.digitTop + l.digitHeight));
        // Learns the dragged region, then takes a fresh snapshot to search in.
        find.cmdLearn_Click();
        find.cmdSnapShot_Click();
        find.cmdFind_Click();
        Save(&find, QStringLiteral("find.png"));
    }
    {
        // Started before the window opens, so the wait below counts from its opening.
        QElapsedTimer sinceOpen;
        sinceOpen.start();
        frmCharRec reader(&board);
        reader.show();
        const auto l = TestPatternSource::layout(320, 240);
        // A first frame gives the view an image whose height AddBox reads.
        DeliverPattern(reader, 0);
        AddBox(*reader.tyrImageView1, l.digitLeft, l.digitTop, l.digitWidth, l.digitHeight);
        // Each digit d gets its own frame at 111·d + 0.5 seconds (d = 3 gives 333.5 s) before
        // tyrImageView2_Click(d).
        for (int d = 0; d < 10; ++d) {
            DeliverPattern(reader, 111.0 * d + 0.5);
            reader.tyrImageView2_Click(d);
        }
        // Boxes for the second and third digits, each one pitch further right (k = 1, 2).
        for (int k = 1; k < 3; ++k)
            AddBox(*reader.tyrImageView1, l.digitLeft + k * l.digitPitch, l.digitTop, l.digitWidth, l.digitHeight);
        reader.chkAuto->setChecked(true);
        // Waits only for what remains of 3400 ms, and never a negative time; after 1000 ms it
        // waits 2400 ms.
        QTest::qWait(std::max<int>(0, 3400 - int(sinceOpen.elapsed()))); // the counter shows 003
        reader.cmdSnapShot_Click();
        reader.cmdEvaluateROI_Click(2);
        // The title after evaluating region 2 is printed with the one after the next snapshot, and
        // shown in lblReport.
        const QString digit = reader.windowTitle();
        reader.cmdSnapShot_Click();
        std::printf("%s, %s\n", qPrintable(digit), qPrintable(reader.windowTitle()));
        reader.lblReport->setText(digit);
        Save(&reader, QStringLiteral("charrec.png"));
    }
    // Returns 0 only if every picture was saved.
    return gFailures == 0 ? 0 : 1;
}
