// The switchboard: its texts and names, the hover rule, opening the examples
// modally and modelessly, and its two message boxes.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPointer>

#include "ExampleTestSupport.h"
#include "examples/frmMain.h"
#include "examples/frmSimpleSnap.h"
#include "examples/frmSwitchBoard.h"

namespace {

using namespace tyrSwitchBoard;

// Reads the label's WindowText palette colour, the colour the hover rule changes.
QColor TextColor(const QLabel* label) { return label->palette().color(QPalette::WindowText); }

// Widget names follow the control-array form "lbl(i)" and "cmdShow(i)" for every example index,
// and each label's text comes from ExampleText.
TEST(SwitchBoard, WindowTextsAndWidgetNames) {
    frmSwitchBoard board;
    EXPECT_EQ(board.windowTitle(), QStringLiteral("Examples for tyrCamora"));
    EXPECT_EQ(board.size(), QSize(648, 471));
    EXPECT_EQ(board.palette().color(QPalette::Window), QColor(0, 0, 192));
    for (int i = 0; i < frmSwitchBoard::kExamples; ++i) {
        EXPECT_EQ(board.lbl[i]->objectName(), QStringLiteral("lbl(%1)").arg(i));
        EXPECT_EQ(board.cmdShow[i]->objectName(), QStringLiteral("cmdShow(%1)").arg(i));
        EXPECT_EQ(board.cmdShow[i]->text(), QStringLiteral("Show me"));
        EXPECT_EQ(board.lbl[i]->text(), frmSwitchBoard::ExampleText(i));
        EXPECT_FALSE(board.lbl[i]->text().isEmpty());
    }
    EXPECT_EQ(board.lbl[1]->text(),
              QStringLiteral("Simple Snapshot app - This example shows how to capture a picture with tyrCamora."));
    EXPECT_TRUE(board.lbl[2]->text().startsWith(QStringLiteral("Detector application  - A lot")));
    EXPECT_EQ(board.cmdOther->text(), QStringLiteral("Other Examples..."));
    EXPECT_EQ(board.cmdTips->text(), QStringLiteral("Tips..."));
    EXPECT_EQ(board.Label1->text(),
              QStringLiteral("All the source code for these examples is included with tyrCamora!!!"));
    // The information panel: publisher lines and a rights line, one a line.
    EXPECT_GE(board.lblInfo->text().split(QLatin1Char('\n')).size(), 7);
    EXPECT_TRUE(board.lblInfo->text().contains(QStringLiteral("rights")));
    EXPECT_EQ(TextColor(board.lblInfo), QColor(Qt::white));
}

// Hovering a label or its button must turn that one label white and every other label black.
TEST(SwitchBoard, OnlyTheHoveredExampleLabelIsWhite) {
    frmSwitchBoard board;
    board.show();
    // Collects the indices of white labels and fails on any label that is neither white nor black.
    auto whiteLabels = [&] {
        std::vector<int> white;
        for (int j = 0; j < frmSwitchBoard::kExamples; ++j)
            if (TextColor(board.lbl[j]) == QColor(Qt::white))
                white.push_back(j);
            else
                EXPECT_EQ(TextColor(board.lbl[j]), QColor(Qt::black)) << j;
        return white;
    };
    EXPECT_TRUE(whiteLabels().empty());
    board.lbl_MouseMove(3);
    EXPECT_EQ(whiteLabels(), std::vector<int>{3});
    board.cmdShow_MouseMove(5);
    EXPECT_EQ(whiteLabels(), std::vector<int>{5});
    // A real mouse over a button does the same.
    QTest::mouseMove(board.cmdShow[0], board.cmdShow[0]->rect().center());
    QApplication::processEvents();
    EXPECT_EQ(whiteLabels(), std::vector<int>{0});
}

// WithNextModal runs the first lambda, hands the next modal widget to the second lambda and
// reports whether one appeared. While the example is open, the board shows the wait cursor. Once
// it closes, the cursor is an arrow again and the example is no longer a child of the board.
TEST(SwitchBoard, ModalExampleBlocksWithTheHourglassAndIsReleasedWhenClosed) {
    extest::UsePattern(extest::Scene(false, false, false, 0), extest::PatternFormat(160, 120, 24));
    frmSwitchBoard board;
    board.show();
    QString caption;
    Qt::CursorShape pointer = Qt::ArrowCursor;
    bool owned = false;
    const bool opened = extest::WithNextModal([&] { board.cmdShow_Click(1); },
                                              [&](QWidget* w) {
                                                  caption = w->windowTitle();
                                                  pointer = board.cursor().shape();
                                                  owned =
                                                      w->parentWidget() == &board && qobject_cast<frmSimpleSnap*>(w);
                                              });
    ASSERT_TRUE(opened);
    EXPECT_EQ(caption, QStringLiteral("This is a test form"));
    EXPECT_TRUE(owned);
    EXPECT_EQ(pointer, Qt::WaitCursor);
    EXPECT_EQ(board.cursor().shape(), Qt::ArrowCursor);
    EXPECT_TRUE(board.findChildren<frmSimpleSnap*>().isEmpty()); // dropped once closed
}

// Index 4 opens the bench without blocking. Closing it leads to a deferred deletion, so posted
// deferred-delete events are flushed before the QPointer is checked.
TEST(SwitchBoard, ImageProcessingExampleIsModelessAndReturnsAtOnce) {
    extest::UsePattern(extest::Scene(false, false, false, 0), extest::PatternFormat(160, 120, 24));
    frmSwitchBoard board;
    board.show();
    board.lbl_Click(4);
    EXPECT_EQ(board.cursor().shape(), Qt::ArrowCursor); // the pointer is normal again
    const auto benches = board.findChildren<frmMain*>();
    ASSERT_EQ(benches.size(), 1);
    EXPECT_TRUE(benches.front()->isVisible());
    EXPECT_FALSE(benches.front()->isModal());
    EXPECT_EQ(benches.front()->windowTitle(), QStringLiteral("Image Processing Test"));
    QPointer<frmMain> bench = benches.front();
    bench->close(); // released when the user closes it
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(bench.isNull());
}

// Index 7 lies outside the examples, so no modal appears and the cursor stays an arrow.
TEST(SwitchBoard, IndexOutsideTheListOpensNothing) {
    frmSwitchBoard board;
    board.show();
    const bool opened = extest::WithNextModal([&] { board.cmdShow_Click(7); }, [](QWidget*) {});
    EXPECT_FALSE(opened);
    EXPECT_EQ(board.cursor().shape(), Qt::ArrowCursor);
}

// Both buttons open information boxes. The other-examples text splits on blank lines into five
// parts, and the last part ends in a single line break.
TEST(SwitchBoard, TipsAndOtherExamplesMessageBoxes) {
    frmSwitchBoard board;
    struct Seen {
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
    };
    // Returns a handler that copies the modal box's title, text and icon into the given record,
    // which must outlive the call.
    auto capture = [](Seen& seen) {
        return [&seen](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            seen = {box->windowTitle(), box->text(), box->icon()};
        };
    };
    Seen tips, other;
    ASSERT_TRUE(extest::WithNextModal([&] { board.cmdTips_Click(); }, capture(tips)));
    ASSERT_TRUE(extest::WithNextModal([&] { board.cmdOther_Click(); }, capture(other)));
    EXPECT_EQ(tips.title, QStringLiteral("Tips..."));
    EXPECT_EQ(tips.text, QStringLiteral("Adjust your camera for best contrast. This is best done with the Simple "
                                        "Snapshot example with preview on."));
    EXPECT_EQ(tips.icon, QMessageBox::Information);
    EXPECT_EQ(other.title, QStringLiteral("Other examples include..."));
    EXPECT_EQ(other.icon, QMessageBox::Information);
    const QStringList parts = other.text.split(QStringLiteral("\n\n"));
    ASSERT_EQ(parts.size(), 5);
    EXPECT_EQ(parts[0], QStringLiteral("tyrCamora contains many other examples."));
    EXPECT_TRUE(parts[3].startsWith(QStringLiteral("Microsoft Word 98 Example")));
    EXPECT_TRUE(parts[4].startsWith(QStringLiteral("National Instruments IMAQ-1408 example")));
    EXPECT_TRUE(parts[4].endsWith(QStringLiteral("640 by 480.\n"))); // the last is followed by one break
}

// SlotOfSource accepts slot numbers 0 and 7 and trims spaces around " 3 ". It maps "testpattern"
// to the device list's pattern slot and gives no slot for "10", an empty text, a file path or a
// URL.
TEST(SwitchBoard, TheSourceOptionChoosesTheSlotEveryExampleCameraOpens) {
    const std::optional<int> testPattern = tyrCamControls::DeviceList::testPatternSlot();
    ASSERT_TRUE(testPattern.has_value());
    const struct {
        const char* source;
        std::optional<int16_t> slot;
    } cases[] = {
        {"0", int16_t{0}},
        {"7", int16_t{7}},
        {"testpattern", int16_t(*testPattern)},
        {" 3 ", int16_t{3}},
        {"10", std::nullopt},
        {"", std::nullopt},
        {"/no/such/video.avi", std::nullopt},
        {"rtsp://127.0.0.1:1/none", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(SlotOfSource(QString::fromLatin1(c.source)), c.slot);
    }

    QWidget parent;
    // CameraSource sets the source that later CreateCamora calls use. The pattern opens by slot
    // with no source name, a path is opened by name, and with an empty source the camera falls
    // back to slot 0. The last call leaves the source empty.
    CameraSource(QStringLiteral("testpattern"));
    EXPECT_EQ(CreateCamora(&parent, QStringLiteral("cam"))->DeviceID(), *testPattern);
    EXPECT_EQ(CreateCamora(&parent, QStringLiteral("cam1"))->SourceName(), "");
    CameraSource(QStringLiteral("/data/yard.mkv"));
    EXPECT_EQ(CreateCamora(&parent, QStringLiteral("cam3"))->SourceName(), "/data/yard.mkv") << "other names by name";
    CameraSource(QString());
    EXPECT_EQ(CreateCamora(&parent, QStringLiteral("cam2"))->DeviceID(), 0) << "without a source, the default slot";
    EXPECT_EQ(CreateCamora(&parent, QStringLiteral("cam4"))->SourceName(), "");
}

} // namespace
