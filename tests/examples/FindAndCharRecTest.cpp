// Finding a learned image, and reading the test pattern's counter digit by digit.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "ExampleTestSupport.h"
#include "examples/frmCharRec.h"
#include "examples/frmFind.h"

namespace {

using namespace tyrSwitchBoard;
using namespace tyrImaging;
using namespace extest;
using std::chrono::microseconds;

// The scene has the moving object, the counter and a needle at 6 degrees per second. Frames are
// 8-bit 160x120, because both forms compare only 256-colour images.
const TestPatternSettings kScene = Scene(false, true, true, 6);
const SourceFormat kGrey = PatternFormat(160, 120, 8);

Frame At(double seconds) { return PatternFrame(kScene, kGrey, microseconds(int64_t(seconds * 1e6))); }

// The box of counter digit `position` (0 = hundreds) in image coordinates.
struct Box {
    int x1, y1, x2, y2;
};
// Layout rows count from the top, while image y counts from the bottom. For example, with digitTop
// 10 and digitHeight 20 on 120 rows, the box is y1 = 120 - 29 = 91 and y2 = 110.
Box DigitBox(int position) {
    const TestPatternLayout l = TestPatternSource::layout(kGrey.width, kGrey.height);
    const int left = l.digitLeft + position * l.digitPitch;
    return {left + 1, kGrey.height - (l.digitTop + l.digitHeight - 1), left + l.digitWidth, kGrey.height - l.digitTop};
}

// Adds a box region on the view's current image. `reversed` swaps the corners, so the form must
// cope with a box given from lower right to upper left.
std::shared_ptr<cROI> AddBox(tyrImageView& view, Box b, bool reversed = false) {
    auto roi = view.Regions()->Add(view.Image());
    roi->ROIType = tyrImgROITBox;
    roi->X1(reversed ? b.x2 : b.x1);
    roi->Y1(reversed ? b.y2 : b.y1);
    roi->X2(reversed ? b.x1 : b.x2);
    roi->Y2(reversed ? b.y1 : b.y2);
    return roi;
}

// The same skip rule as the detector fixture, with device 0 showing the 8-bit counter scene.
class Recognition : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PatternIsDeviceZero()) GTEST_SKIP() << "device 0 is a real camera here";
        UsePattern(kScene, kGrey);
    }
    // Learns each digit in `digits` from a frame whose counter shows it three times.
    static void Learn(frmCharRec& form, std::initializer_list<int> digits) {
        // At 111·d + 0.5 s the counter reads ddd, so region 1 over any digit shows d. The half
        // second keeps the frame away from a change of the counter. Clicking digit view d learns
        // the patch under region 1 as that digit.
        for (int d : digits) {
            Deliver(form, At(111.0 * d + 0.5));
            form.tyrImageView2_Click(d);
        }
    }
    static QStringList ReportLines(const frmCharRec& form) {
        return form.lblReport->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
};

// True only if the action opens a message box with exactly this title, text and information icon.
// WithNextModal then closes it, so the test does not block.
bool LearningMessageShown(const std::function<void()>& action) {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    const bool shown = WithNextModal(action, [&](QWidget* w) {
        if (auto* box = qobject_cast<QMessageBox*>(w))
            title = box->windowTitle(), text = box->text(), icon = box->icon();
    });
    return shown && title == QStringLiteral("CamoraExamples") &&
           text == QStringLiteral("You must select an region to learn.") && icon == QMessageBox::Information;
}

// With nothing learned, Find leaves the report empty. Learn without a region shows the message and
// leaves the learned view empty.
TEST_F(Recognition, FindWithNothingLearnedOnlyClearsTheHighlight) {
    frmFind form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Find a image form (256 color only)"));
    Deliver(form, At(1.5));
    form.cmdFind_Click();
    EXPECT_TRUE(form.lblReport->text().isEmpty());
    EXPECT_TRUE(LearningMessageShown([&] { form.cmdLearn_Click(); }));
    EXPECT_FALSE(form.tyrImageView2->Image()->HasImageData());
}

// The form is shown and exposed because Drag sends mouse events to the painted surface. Surface x
// is image x - 1, and surface y is height minus image y.
TEST_F(Recognition, FindReturnsWhereTheLearnedPatchLies) {
    frmFind form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    Deliver(form, At(1.0));
    // Drawn with the mouse: the box around the counter's first two digits.
    const Box d0 = DigitBox(0), d1 = DigitBox(1);
    // Drags from the upper-left surface pixel of digit 0's box to the lower-right one of digit 1's
    // box.
    Drag(*form.tyrImageView1, QPoint(d0.x1 - 1, kGrey.height - d0.y2), QPoint(d1.x2 - 1, kGrey.height - d1.y1));
    ASSERT_EQ(form.tyrImageView1->Regions()->Count(), 1);
    const auto roi = form.tyrImageView1->Regions()->Item(tyr::Variant(int32_t{1}));
    ASSERT_EQ(roi->ROIType, tyrImgROITBox);
    // A second region is refused.
    Drag(*form.tyrImageView1, QPoint(10, 10), QPoint(30, 30));
    EXPECT_EQ(form.tyrImageView1->Regions()->Count(), 1);

    form.cmdLearn_Click();
    const auto learned = form.tyrImageView2->Image();
    ASSERT_TRUE(learned && learned->HasImageData());
    // The learned width counts both edge columns: |X2 - X1| + 1.
    EXPECT_EQ(learned->ImageWidth(), std::abs(roi->X2() - roi->X1()) + 1);

    // A later frame: the counter shows the same digits in the same place.
    Deliver(form, At(1.7));
    form.cmdFind_Click();
    EXPECT_EQ(form.lblReport->text(), QStringLiteral("MSE: 0"));
    const int x = std::min(roi->X1(), roi->X2()), y = std::min(roi->Y1(), roi->Y2());
    // Lets the view repaint the highlight before its surface pixels are read.
    QApplication::processEvents();
    // The highlight square is centred on the found lower-left corner.
    const int sx = x - 1, sy = kGrey.height - y;
    EXPECT_EQ(SurfacePixel(*form.tyrImageView1, sx - 3, sy), QColor(0, 255, 0));
    EXPECT_EQ(SurfacePixel(*form.tyrImageView1, sx + 3, sy - 3), QColor(0, 255, 0));
}

TEST_F(Recognition, FindFollowsTheMovingObject) {
    frmFind form;
    // The object's disc at 1.0 s: radius 12 around (61.6, 74.4) from the top.
    Deliver(form, At(1.0));
    // An 8x8 box inside the disc at 1.0 s. Its y values are the disc's top-based rows turned into
    // bottom-based image rows.
    AddBox(*form.tyrImageView1, {58, 120 - 78, 65, 120 - 71});
    form.cmdLearn_Click();
    Deliver(form, At(1.5)); // now around (98.4, 74.4)
    form.cmdFind_Click();
    ASSERT_TRUE(form.lblReport->text().startsWith(QStringLiteral("MSE: ")));
    EXPECT_EQ(form.lblReport->text(), QStringLiteral("MSE: 0"));
    int32_t mse = -1, x = 0, y = 0;
    // Called directly, because the form does not report where it found the patch. The found corner
    // and the corner 7 pixels further along must both lie inside the disc's new position. The +1
    // maps the surface x to image x.
    ASSERT_TRUE(form.tyrImageView1->Image()->FindImage(form.tyrImageView2->Image(), mse, x, y));
    const double cx = 98.4 + 1, cy = 120 - 74.4;
    EXPECT_LT(std::hypot(x - cx, y - cy), 12);
    EXPECT_LT(std::hypot(x + 7 - cx, y + 7 - cy), 12);
}

TEST_F(Recognition, ReadsEachDigitOfTheCounterAfterLearningThem) {
    frmCharRec form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Character Recognition form (256 Color only)"));
    EXPECT_TRUE(LearningMessageShown([&] { form.tyrImageView2_Click(4); }));
    Deliver(form, At(0)); // regions keep surface pixels: place them on a loaded frame
    AddBox(*form.tyrImageView1, DigitBox(0));
    Learn(form, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    for (int d = 0; d < 10; ++d) {
        const auto learned = form.tyrImageView2[d]->Image();
        ASSERT_TRUE(learned && learned->HasImageData()) << d;
    }
    AddBox(*form.tyrImageView1, DigitBox(1));
    AddBox(*form.tyrImageView1, DigitBox(2), true); // drawn from lower right to upper left

    // At 420.5 s the counter reads 420, so region i must read digit i of 420. The report has one
    // line per learned digit, in digit order, and only the matching digit shows MSE 0.
    Deliver(form, At(420.5));
    const int expected[3] = {4, 2, 0};
    for (int i = 0; i < 3; ++i) {
        form.cmdEvaluateROI_Click(i);
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Digit #: %1").arg(expected[i]));
        const QStringList lines = ReportLines(form);
        ASSERT_EQ(lines.size(), 10);
        EXPECT_EQ(lines[expected[i]], QStringLiteral("%1) MSE: 0").arg(expected[i]));
        for (int d = 0; d < 10; ++d)
            if (d != expected[i]) {
                EXPECT_NE(lines[d], QStringLiteral("%1) MSE: 0").arg(d));
            }
    }
    // At 987.2 s the counter reads 987.
    Deliver(form, At(987.2));
    const int digits[3] = {9, 8, 7};
    for (int i = 0; i < 3; ++i) {
        form.cmdEvaluateROI_Click(i);
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Digit #: %1").arg(digits[i]));
    }
}

TEST_F(Recognition, OnlyLearnedDigitsAreComparedAndMissingRegionsReadZero) {
    frmCharRec form;
    Deliver(form, At(0));
    AddBox(*form.tyrImageView1, DigitBox(0));
    // With only 3 and 7 learned, the report has two lines, in that order.
    Learn(form, {3, 7});
    AddBox(*form.tyrImageView1, DigitBox(1));
    Deliver(form, At(777.0));
    form.cmdEvaluateROI_Click(0);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Digit #: 7"));
    const QStringList lines = ReportLines(form);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("3) MSE: ")));
    EXPECT_EQ(lines[1], QStringLiteral("7) MSE: 0"));

    // Evaluating a missing region empties the report and reads 0.
    form.cmdEvaluateROI_Click(2); // there is no third region
    EXPECT_TRUE(form.lblReport->text().isEmpty());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Digit #: 0"));
}

TEST_F(Recognition, AtMostThreeRegionsCanBeDrawn) {
    frmCharRec form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    Deliver(form, At(1.0));
    // Four drags side by side. The count must stay at 3.
    for (int i = 0; i < 4; ++i) Drag(*form.tyrImageView1, QPoint(10 + 30 * i, 60), QPoint(30 + 30 * i, 80));
    EXPECT_EQ(form.tyrImageView1->Regions()->Count(), 3);
}

TEST_F(Recognition, SnapShotWithCompareAllReadsTheLiveCounter) {
    QElapsedTimer sinceOpen;
    sinceOpen.start();
    frmCharRec form; // the counter starts at 000 when the device opens
    Deliver(form, At(0));
    AddBox(*form.tyrImageView1, DigitBox(0));
    Learn(form, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    // Region 1 on the units digit, region 2 on the tens digit, no region 3.
    form.tyrImageView1->Regions()->Remove(tyr::Variant(int32_t{1}));
    AddBox(*form.tyrImageView1, DigitBox(2));
    AddBox(*form.tyrImageView1, DigitBox(1));
    form.chkAuto->setChecked(true);
    // Waits until at least 1.3 s have passed since the device opened, so the counter reads at
    // least 1.
    QTest::qWait(std::max<int>(0, 1300 - int(sinceOpen.elapsed())));
    // Set beforehand, so the check that the snapshot empties the report means something.
    form.lblReport->setText(QStringLiteral("old"));
    form.cmdSnapShot_Click();
    const int seconds = int(sinceOpen.elapsed() / 1000);
    EXPECT_TRUE(form.lblReport->text().isEmpty());
    ASSERT_TRUE(form.windowTitle().startsWith(QStringLiteral("Number: "))) << form.windowTitle().toStdString();
    const int number = form.windowTitle().mid(8).toInt();
    // units digit x 100 + tens digit x 10
    EXPECT_EQ(number % 10, 0);
    // Undoes the digit order. Counter 12 gives units 2 and tens 1, so the title is "Number: 210",
    // and 2 + 10·1 = 12.
    const int counter = (number / 100) + 10 * ((number / 10) % 10);
    EXPECT_GE(counter, 1);
    EXPECT_LE(counter, seconds);
}

TEST_F(Recognition, InstructionsMessage) {
    frmCharRec form;
    QString title, text;
    ASSERT_TRUE(WithNextModal([&] { form.cmdHelp_Click(); },
                              [&](QWidget* w) {
                                  auto* box = qobject_cast<QMessageBox*>(w);
                                  ASSERT_NE(box, nullptr);
                                  title = box->windowTitle();
                                  text = box->text();
                              }));
    EXPECT_EQ(title, QStringLiteral("Instructions"));
    EXPECT_EQ(text, QStringLiteral("1) Learn each character by selecting with a roi and clicking on digit.\n"
                                   "2) Draw an ROI over each physical character (up to three).\n"
                                   "3) Click an evaluate button to determine the character.\n"
                                   "4) The results will be shown in the forms caption.\n"));
}

} // namespace
