// The regions example on its dial picture: loading it, one region at a time,
// and what each region type shows.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "ExampleTestSupport.h"
#include "examples/frmRegions.h"

namespace {

using namespace tyrSwitchBoard;
using namespace tyrImaging;
using extest::Drag;
using extest::SurfacePixel;

// A point on the needle of the dial picture, in image coordinates.
constexpr int kNeedleX = 81, kNeedleY = 79;

// The form loads its picture when constructed as a member. SetUp waits until the form is exposed,
// so drags and surface-pixel reads act on a mapped window.
class Regions : public ::testing::Test {
protected:
    void SetUp() override {
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    }
    // The image shown in the first view, the full dial picture.
    std::shared_ptr<ctyrImage> picture() { return form.tyrImageView1->Image(); }
    // Adds a region bound to the picture and sets its type and corners directly, without mouse
    // input. Tests then raise the view's event themselves to run the form's handler.
    std::shared_ptr<cROI> addRegion(tyrImgROIType type, int x1, int y1, int x2, int y2) {
        auto roi = form.tyrImageView1->Regions()->Add(picture());
        roi->ROIType = type;
        roi->X1(x1);
        roi->Y1(y1);
        roi->X2(x2);
        roi->Y2(y2);
        return roi;
    }
    frmRegions form;
};

TEST_F(Regions, LoadsTheDialAsAnEightBitIntensityPictureThroughATemporaryFile) {
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Experimenting with Regions of Intrest (ROIs)"));
    const auto image = picture();
    ASSERT_TRUE(image->HasImageData());
    EXPECT_EQ(image->ImageWidth(), 160);
    EXPECT_EQ(image->ImageHeight(), 120);
    EXPECT_EQ(image->BitsPerPixel(), 8);
    // The needle is the one thin feature at full brightness.
    EXPECT_EQ(image->ImagePixel(kNeedleX, kNeedleY), 255);
    // Counts full-brightness pixels over the whole 1-based 160x120 image. Between 20 and 120 of
    // them fits a thin needle only.
    int bright = 0;
    for (int y = 1; y <= 120; ++y)
        for (int x = 1; x <= 160; ++x) bright += image->ImagePixel(x, y) == 255;
    EXPECT_GT(bright, 20);
    EXPECT_LT(bright, 120);
    EXPECT_LT(image->ImagePixel(60, 90), 80); // the dark face
    EXPECT_TRUE(form.tyrImageView1->HighlightPixel());
    // The picture is loaded through a file in the application directory, and that file must be
    // gone afterwards.
    EXPECT_FALSE(QFile::exists(QDir(QCoreApplication::applicationDirPath()).filePath("temp picture.aaa")));
    // Both labels still show their initial texts, since no region has been drawn.
    EXPECT_EQ(form.lblMax->text(), QStringLiteral("Label3"));
    EXPECT_EQ(form.lblInfo->text(), QStringLiteral("Label4"));
    EXPECT_EQ(form.tyrImageView1->DefaultROIType(), tyrImgROITCircle);
    EXPECT_TRUE(form.tyrImageView1->ShowToolbar());
    EXPECT_FALSE(form.tyrImageView2->AllowCreateROI());
}

// A line region is dragged across the needle by mouse. The form must report the 1-based index of
// the first sample at 255 and highlight that sample.
TEST_F(Regions, LineAcrossTheNeedleFindsItsMaximumHighlightsItAndPlotsIt) {
    form.tyrImageView1->DefaultROIType(tyrImgROITLine);
    // Surface row 41 is image row 79; the line runs left to right across the needle.
    Drag(*form.tyrImageView1, QPoint(66, 41), QPoint(98, 41));
    ASSERT_EQ(form.tyrImageView1->Regions()->Count(), 1);
    const auto roi = form.tyrImageView1->Regions()->Item(tyr::Variant(int32_t{1}));
    ASSERT_EQ(roi->ROIType, tyrImgROITLine);

    const tyr::Variant data = roi->DataArray();
    const tyr::SafeArray& values = *data.array();
    // first stays 0 until a sample equals 255, and the loop stops at the first hit.
    int32_t first = 0;
    for (int32_t i = values.lbound(); i <= values.ubound() && !first; ++i)
        if (values.get({i}).toLong() == 255) first = i;
    ASSERT_GT(first, 0);
    EXPECT_EQ(form.lblMax->text(), QStringLiteral("Max found at: %1 max: 255").arg(first));
    EXPECT_TRUE(form.lblInfo->text().startsWith(QStringLiteral("The line ROIs lets you plot pixel profiles")));
    EXPECT_TRUE(form.lblInfo->text().endsWith(QStringLiteral("closest to the ROI box.")));

    // The highlight sits on the brightest sample: a green square around it.
    int32_t x = 0, y = 0;
    // GetDataXY takes a zero-based sample index, so the label's 1-based index is reduced by one.
    roi->GetDataXY(first - 1, x, y);
    EXPECT_EQ(picture()->ImagePixel(x, y), 255);
    // Image to surface: sx = x - 1 and sy = 120 - y. For example, image row 79 maps to surface row
    // 41, the row dragged along.
    const int sx = x - 1, sy = 120 - y;
    QApplication::processEvents();
    // Pixels three to the left and three to the right of the sample must be green, the sides of
    // the highlight square.
    EXPECT_EQ(SurfacePixel(*form.tyrImageView1, sx - 3, sy), QColor(0, 255, 0));
    EXPECT_EQ(SurfacePixel(*form.tyrImageView1, sx + 3, sy), QColor(0, 255, 0));

    // The plot: the profile in green and the magenta circle at its top.
    const QImage& plot = form.pctPlot->image();
    // The circle's centre is the profile's peak, mapped from plot scale (sample index, value) to
    // pixels. Its radius is 5 scale units, turned into pixels by the plot's width over its scale
    // width.
    const QPointF top = form.pctPlot->toPixels(first, 255);
    const double radius = 5 * plot.width() / form.pctPlot->ScaleWidth();
    int onRing = 0, offRing = 0;
    bool green = false;
    for (int py = 0; py < plot.height(); ++py)
        for (int px = 0; px < plot.width(); ++px) {
            const QColor c = plot.pixelColor(px, py);
            if (c == QColor(255, 0, 255))
                ++(std::abs(std::hypot(px - top.x(), py - top.y()) - radius) < 2 ? onRing : offRing);
            if (c == QColor(0, 255, 0)) green = true;
        }
    EXPECT_GT(onRing, 10);
    EXPECT_EQ(offRing, 0);
    EXPECT_TRUE(green);
}

// The circle returns one sample for each degree. The sample index is parsed from the label's
// fourth space-separated word: in "Max found at: N max: 255" that word is N.
TEST_F(Regions, CircleAroundTheHubFindsTheNeedle) {
    // The default type: a circle drawn from the lower left to the upper right of its box.
    Drag(*form.tyrImageView1, QPoint(44, 80), QPoint(84, 40));
    ASSERT_EQ(form.tyrImageView1->Regions()->Count(), 1);
    const auto roi = form.tyrImageView1->Regions()->Item(tyr::Variant(int32_t{1}));
    ASSERT_EQ(roi->ROIType, tyrImgROITCircle);
    EXPECT_TRUE(form.lblMax->text().endsWith(QStringLiteral(" max: 255"))) << form.lblMax->text().toStdString();
    const int32_t index = form.lblMax->text().section(QLatin1Char(' '), 3, 3).toInt();
    int32_t x = 0, y = 0;
    // As with the line, the 1-based index from the label is reduced by one before GetDataXY.
    roi->GetDataXY(index - 1, x, y);
    EXPECT_EQ(picture()->ImagePixel(x, y), 255);
    EXPECT_TRUE(form.lblInfo->text().endsWith(QStringLiteral("one pixel is returned for each degree.")));
}

// The form's add-begin handler sets cancel once a region exists, so a second drag adds nothing.
// The same cancel variable is passed again, and it starts false.
TEST_F(Regions, OnlyOneRegionAtATime) {
    bool cancel = false;
    form.tyrImageView1_ROIUserAddBegin(cancel);
    EXPECT_FALSE(cancel);
    Drag(*form.tyrImageView1, QPoint(20, 20), QPoint(40, 40));
    ASSERT_EQ(form.tyrImageView1->Regions()->Count(), 1);
    form.tyrImageView1_ROIUserAddBegin(cancel);
    EXPECT_TRUE(cancel);
    Drag(*form.tyrImageView1, QPoint(100, 60), QPoint(130, 90));
    EXPECT_EQ(form.tyrImageView1->Regions()->Count(), 1);

    // After the region is removed a new one can be drawn; the labels keep their text.
    const QString shown = form.lblMax->text();
    // Removing the region through the collection must not reset the labels, and afterwards a new
    // drag is accepted again.
    form.tyrImageView1->Regions()->Remove(tyr::Variant(int32_t{1}));
    EXPECT_EQ(form.lblMax->text(), shown);
    Drag(*form.tyrImageView1, QPoint(100, 60), QPoint(130, 90));
    EXPECT_EQ(form.tyrImageView1->Regions()->Count(), 1);
}

// Raising the add-end event runs the form's handler as a finished drag would, and the handler
// reports the point's corners as given.
TEST_F(Regions, PointShowsItsCoordinates) {
    addRegion(tyrImgROITPoint, 40, 25, 40, 25);
    form.tyrImageView1->ROIUserAddEnd.raise();
    EXPECT_EQ(form.lblMax->text(), QStringLiteral("Pixel selected at: X:  40 Y: 25"));
    EXPECT_EQ(form.lblInfo->text(), QStringLiteral("The point ROI lets you select one point at a time."));
}

// Corners are inclusive: x 61 to 100 gives 40 columns and y 50 to 90 gives 41 rows. The needle at
// (81, 79) becomes (21, 30) in the subset, 60 and 49 less. After a move to 1..20 by 1..10, the
// move-end event must transfer a 20x10 subset that starts at the image origin, so pixel (5, 5)
// matches.
TEST_F(Regions, BoxTransfersItsSubsetAndFollowsAMove) {
    const auto roi = addRegion(tyrImgROITBox, 61, 50, 100, 90);
    form.tyrImageView1->ROIUserAddEnd.raise();
    EXPECT_EQ(form.lblMax->text(), QStringLiteral("Image transfered"));
    EXPECT_EQ(form.lblInfo->text(),
              QStringLiteral("The box ROI lets you select select subsets of an image.This is useful if you only want "
                             "to analyze a portion of the image. It also makes operations faster because you are only "
                             "operating on a portion of the image and not the entire image."));
    auto subset = form.tyrImageView2->Image();
    ASSERT_TRUE(subset && subset->HasImageData());
    EXPECT_EQ(subset->ImageWidth(), 40);
    EXPECT_EQ(subset->ImageHeight(), 41);
    EXPECT_EQ(subset->ImagePixel(kNeedleX - 60, kNeedleY - 49), 255);

    roi->X1(1);
    roi->X2(20);
    roi->Y1(1);
    roi->Y2(10);
    form.tyrImageView1->ROIUserMoveEnd.raise();
    subset = form.tyrImageView2->Image();
    ASSERT_TRUE(subset && subset->HasImageData());
    EXPECT_EQ(subset->ImageWidth(), 20);
    EXPECT_EQ(subset->ImageHeight(), 10);
    EXPECT_EQ(subset->ImagePixel(5, 5), picture()->ImagePixel(5, 5));
}

} // namespace
