// The image-processing bench: frames into the view, the seven operations of
// the processing window, and the histogram window.
#include <gtest/gtest.h>

#include <QPointer>
#include <QResizeEvent>

#include "ExampleTestSupport.h"
#include "examples/frmHistogram.h"
#include "examples/frmMain.h"
#include "examples/frmProcess.h"

namespace {

using namespace tyrSwitchBoard;
using namespace tyrImaging;
using namespace extest;
using std::chrono::microseconds;

// Copies the pixel bytes held in the image's data variant into a vector so whole images can be
// compared with EXPECT_EQ. An image with no array, or an empty one, gives an empty vector, so any
// two images without data compare equal here.
std::vector<uint8_t> Bytes(const std::shared_ptr<ctyrImage>& image) {
    const tyr::Variant data = image->ImageData();
    const tyr::SafeArray* a = data.array();
    if (!a || a->empty()) return {};
    return std::vector<uint8_t>(a->byteData(), a->byteData() + a->size());
}

// Each test gets a fresh, shown bench on the test-pattern camera, set to the still scene and an
// 8-bit 160x120 format. The fixture skips when device 0 is not the pattern, because the
// byte-for-byte expectations below depend on rendered frames. The bench is destroyed with the
// fixture, or earlier by reset().
class Processing : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PatternIsDeviceZero()) GTEST_SKIP() << "device 0 is a real camera here";
        UsePattern(scene, grey);
        bench = std::make_unique<frmMain>();
        bench->show();
    }
    // The pattern frame at 1.5 s, with its needle, counter and object.
    Frame frame(const SourceFormat& format) const { return PatternFrame(busy, format, microseconds(1'500'000)); }
    // Builds a separate image object from a frame, so an operation can be applied to it to get the
    // expected result without touching the view's image. The frame is copied to a local first, and
    // the call is given that copy's fields rather than the const argument's.
    std::shared_ptr<ctyrImage> copyOf(const Frame& f) const {
        auto image = std::make_shared<ctyrImage>();
        Frame c = f;
        image->IntializeFromRawData(c.data, c.height, c.width, c.bits, c.palette);
        return image;
    }
    // Clicks the bench's Process button and returns the processing window the bench then holds;
    // tests call this before they set the window's controls.
    frmProcess& process() {
        bench->cmdProcess_Click();
        return *bench->processWindow();
    }

    // The still scene is what SetUp loads and what the snapshot test renders. The busy scene is
    // used for frames that are processed, and the 24-bit colour format only for the 256-colour
    // conversion.
    const TestPatternSettings scene = Scene(false, false, false, 0);
    const TestPatternSettings busy = Scene(false, true, true, 6);
    const SourceFormat grey = PatternFormat(160, 120, 8);
    const SourceFormat colour = PatternFormat(160, 120, 24);
    std::unique_ptr<frmMain> bench;
};

// The snapshot must reach the view unaltered: its bytes equal a fresh render of the still scene at
// time zero into a buffer of grey.imageBytes() bytes.
TEST_F(Processing, SnapShotReachesTheView) {
    EXPECT_EQ(bench->windowTitle(), QStringLiteral("Image Processing Test"));
    EXPECT_FALSE(bench->tyrCamora1->isVisibleTo(bench.get()));
    EXPECT_EQ(bench->tyrImageView1->BackColor(), tyr::rgb(128, 128, 128));
    EXPECT_FALSE(bench->tyrImageView1->ShowToolbar());
    bench->cmdSnapShot_Click();
    const auto image = bench->tyrImageView1->Image();
    ASSERT_TRUE(image->HasImageData());
    EXPECT_EQ(image->ImageWidth(), 160);
    EXPECT_EQ(image->BitsPerPixel(), 8);
    std::vector<uint8_t> expected(grey.imageBytes());
    TestPatternSource::renderFrame(grey, scene, microseconds(0), expected.data(), expected.size());
    EXPECT_EQ(Bytes(image), expected);
    // Redrawn on new data: the top-left surface pixel shows image pixel (1, 120).
    QApplication::processEvents();
    // The view shows the grey value as equal red, green and blue, so one image pixel value gives
    // the expected surface colour.
    const int v = image->ImagePixel(1, 120);
    EXPECT_EQ(SurfacePixel(*bench->tyrImageView1, 0, 0), QColor(v, v, v));
}

// One row of the operation table. It holds the operations-list index, the threshold check-box
// state and the raw threshold text typed into the window, plus a lambda that applies the same
// operation directly to an image object.
struct OperationCase {
    int index;
    bool threshold;
    const char* thresholdText;
    std::function<void(ctyrImage&)> expected;
};

// The threshold text is expected to be read up to its first non-digit. "90.4" acts as 90, "12abc"
// as 12 and an empty box as 0. Histogram segmentation also takes 200, the second box's default
// text.
TEST_F(Processing, EachOperationChangesTheViewsImageAsTheImageObjectDoes) {
    const OperationCase cases[] = {
        {0, false, "125",
         [](ctyrImage& i) {
             i.ConvolutionMaskType(tyrIMGCTEdgeDection3x3Mask);
             i.Convolution(false);
         }},
        {0, true, "60",
         [](ctyrImage& i) {
             // Index 0 with the box checked: the text "60" becomes the threshold, and the edge
             // mask runs with thresholding on.
             i.ThresholdValue(60);
             i.ConvolutionMaskType(tyrIMGCTEdgeDection3x3Mask);
             i.Convolution(true);
         }},
        {1, false, "125",
         [](ctyrImage& i) {
             // Index 1 is the low-pass mask. With the box unchecked, the 125 in the text plays no
             // part.
             i.ConvolutionMaskType(tyrIMGCTLowPass3x3Mask);
             i.Convolution(false);
         }},
        {2, true, "90.4",
         [](ctyrImage& i) {
             // Index 2 with "90.4": the expected result uses 90, so the fraction is dropped, not
             // rounded.
             i.ThresholdValue(90);
             i.ConvolutionMaskType(tyrIMGCTHighPass3x3Mask);
             i.Convolution(true);
         }},
        {3, true, "125", [](ctyrImage& i) { i.HistogramSegmentation(true, 125, 200); }},
        {3, false, "80", [](ctyrImage& i) { i.HistogramSegmentation(false, 80, 200); }},
        {4, true, "12abc",
         [](ctyrImage& i) {
             // Index 4 is plain thresholding; "12abc" is expected to act as 12.
             i.ThresholdValue(12);
             i.ThresholdImage();
         }},
        {4, false, "",
         [](ctyrImage& i) {
             // An empty threshold box is expected to act as 0.
             i.ThresholdValue(0);
             i.ThresholdImage();
         }},
    };
    // One window serves every case, so each case also checks that the previous case's control
    // settings are overwritten.
    frmProcess& window = process();
    for (const OperationCase& c : cases) {
        // A fresh frame goes to the view for each case, so each operation runs on an unprocessed
        // frame and not on the last case's output.
        const Frame f = frame(grey);
        Deliver(*bench, f);
        const auto expected = copyOf(f);
        c.expected(*expected);
        const std::vector<uint8_t> before = Bytes(copyOf(f));
        // Guards the comparison below: if an operation left this frame unchanged, the later
        // equality would pass even if the window did nothing.
        ASSERT_NE(Bytes(expected), before) << "operation " << c.index << " changes nothing on this frame";

        // The controls are set as a user would set them, then OK applies the chosen operation to
        // the view's image.
        window.lstOperations->setCurrentIndex(c.index);
        window.chkThreshold->setChecked(c.threshold);
        window.txtThreshold->setText(QString::fromLatin1(c.thresholdText));
        window.cmdOk_Click();
        EXPECT_EQ(Bytes(bench->tyrImageView1->Image()), Bytes(expected))
            << "operation " << c.index << " threshold " << c.thresholdText;
    }
}

// The nine mask boxes are filled row by row and box 9 holds the multiplier. The window must pass a
// two-dimensional Long array indexed {column, row} from 1. For example, box 7 (value -2) is column
// 2, row 3, since 3*(3-1)+(2-1) = 7.
TEST_F(Processing, CustomConvolutionPassesTheMaskByColumnAndRowAndTheMultiplier) {
    frmProcess& window = process();
    window.lstOperations->setCurrentIndex(5);
    // The mask is not symmetric (a -2 only at the bottom centre), so a transposed array would fail
    // the element check.
    const int mask[9] = {0, -1, 0, -1, 5, -1, 0, -2, 0};
    for (int i = 0; i < 9; ++i) window.txtCust[i]->setText(QString::number(mask[i]));
    window.txtCust[9]->setText(QStringLiteral("0.5"));
    const Frame f = frame(grey);
    Deliver(*bench, f);
    window.cmdOk_Click();

    const auto image = bench->tyrImageView1->Image();
    EXPECT_EQ(image->ConvolutionMaskType(), tyrIMGCTCustomMask);
    EXPECT_EQ(image->CustomConvolutionMultipler(), 0.5);
    const tyr::Variant passed = image->CustomConvolutionMask();
    ASSERT_TRUE(passed.isArray());
    const tyr::SafeArray& a = *passed.array();
    ASSERT_EQ(a.dimensions(), 2);
    EXPECT_EQ(a.elementType(), tyr::VarType::Long);
    for (int32_t r = 1; r <= 3; ++r)
        for (int32_t c = 1; c <= 3; ++c)
            EXPECT_EQ(a.get({c, r}).toLong(), mask[3 * (r - 1) + (c - 1)]) << c << "," << r;

    // The expected image replays the same steps with the array the window passed, its 0.5
    // multiplier, the custom mask type and the default threshold of 125, without thresholding.
    const auto expected = copyOf(f);
    expected->CustomConvolutionMask(passed);
    expected->CustomConvolutionMultipler(0.5);
    expected->ConvolutionMaskType(tyrIMGCTCustomMask);
    expected->ThresholdValue(125);
    expected->Convolution(false);
    EXPECT_EQ(Bytes(image), Bytes(expected));
}

// With the custom boxes left untouched, the passed mask is nine zeros and the multiplier is 1,
// from the multiplier box's default text.
TEST_F(Processing, DefaultCustomMaskIsNineZerosAndMultiplierOne) {
    frmProcess& window = process();
    window.lstOperations->setCurrentIndex(5);
    Deliver(*bench, frame(grey));
    window.cmdOk_Click();
    const auto image = bench->tyrImageView1->Image();
    const tyr::Variant passed = image->CustomConvolutionMask();
    ASSERT_TRUE(passed.isArray());
    const tyr::SafeArray& a = *passed.array();
    EXPECT_EQ(a.size(), 9u);
    for (int32_t r = 1; r <= 3; ++r)
        for (int32_t c = 1; c <= 3; ++c) EXPECT_EQ(a.get({c, r}).toLong(), 0);
    EXPECT_EQ(image->CustomConvolutionMultipler(), 1.0);
}

// The colour-list index is cast directly to tyrImgConvertColor, so list order must match the enum.
// Every pass delivers a new 24-bit frame, because each conversion leaves the view with an 8-bit
// image.
TEST_F(Processing, ConvertTo256UsesTheSelectedColourPlane) {
    frmProcess& window = process();
    window.lstOperations->setCurrentIndex(6);
    for (int plane : {0, 1, 4, 6}) {
        const Frame f = frame(colour);
        Deliver(*bench, f);
        window.lstColorConvert->setCurrentIndex(plane);
        window.cmdOk_Click();
        const auto expected = copyOf(f);
        ASSERT_TRUE(expected->ConvertTo256Colors(static_cast<tyrImgConvertColor>(plane)));
        const auto image = bench->tyrImageView1->Image();
        EXPECT_EQ(image->BitsPerPixel(), 8);
        EXPECT_EQ(Bytes(image), Bytes(expected)) << "plane " << plane;
    }
    // A refused operation leaves the image as it was.
    const auto image = bench->tyrImageView1->Image();
    // After the loop the view holds an 8-bit converted image. Its bytes are read from the same
    // image object before and after a second OK.
    const std::vector<uint8_t> before = Bytes(image);
    window.cmdOk_Click();
    EXPECT_EQ(Bytes(image), before);
}

// Checks the window's fixed layout and default texts, then which inputs each of the seven
// operations shows.
TEST_F(Processing, OperationListShowsTheInputsEachOperationTakes) {
    frmProcess& window = process();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Image Processing"));
    EXPECT_EQ(window.size(), QSize(185, 208));
    EXPECT_EQ(window.lstOperations->count(), 7);
    EXPECT_EQ(window.lstOperations->itemText(3), QStringLiteral("Histogram Segmentation"));
    EXPECT_EQ(window.lstColorConvert->itemText(4), QStringLiteral("To Hue"));
    EXPECT_EQ(window.lstOperations->currentIndex(), 0);
    EXPECT_EQ(window.txtThreshold->text(), QStringLiteral("125"));
    EXPECT_EQ(window.txtThreshold2->text(), QStringLiteral("200"));
    EXPECT_EQ(window.txtCust[9]->text(), QStringLiteral("1"));
    struct Shown {
        bool chk, txt, txt2, colours, custom;
    };
    // One row for each list index. For example, index 4 shows only the threshold text box with no
    // check box, and index 6 shows only the colour list.
    const Shown expected[7] = {
        {true, true, false, false, false},  {true, true, false, false, false},  {true, true, false, false, false},
        {true, true, true, false, false},   {false, true, false, false, false}, {true, true, false, false, true},
        {false, false, false, true, false},
    };
    for (int i = 0; i < 7; ++i) {
        window.lstOperations->setCurrentIndex(i);
        const Shown& e = expected[i];
        EXPECT_EQ(window.chkThreshold->isVisible(), e.chk) << i;
        EXPECT_EQ(window.txtThreshold->isVisible(), e.txt) << i;
        EXPECT_EQ(window.txtThreshold2->isVisible(), e.txt2) << i;
        EXPECT_EQ(window.lstColorConvert->isVisible(), e.colours) << i;
        EXPECT_EQ(window.pctCustom->isVisible(), e.custom) << i;
    }
    // The colour list lies where the check box was.
    EXPECT_EQ(window.lstColorConvert->pos(), window.chkThreshold->pos());
    // The custom-mask panel sits at the check box's x and the second threshold box's y.
    EXPECT_EQ(window.pctCustom->pos(), QPoint(window.chkThreshold->x(), window.txtThreshold2->y()));
}

// The histogram window is a child of the bench and plots the bench view's image. The plot is
// redrawn only on a click or a resize, never when the image changes.
TEST_F(Processing, HistogramWindowPlotsTheViewsImageAndUpdatesOnClick) {
    bench->cmdHistogram_Click();
    frmHistogram* window = bench->histogramWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Histogram (click to update)"));
    EXPECT_EQ(window->parentWidget(), bench.get());
    EXPECT_EQ(window->tyrImg, bench->tyrImageView1);
    // Counts exactly cyan pixels in the plot image, the colour used for the histogram drawing.
    auto cyanPixels = [&] {
        const QImage& plot = window->Picture1->image();
        int n = 0;
        for (int y = 0; y < plot.height(); ++y)
            for (int x = 0; x < plot.width(); ++x) n += plot.pixelColor(x, y) == QColor(0, 255, 255);
        return n;
    };
    EXPECT_EQ(cyanPixels(), 0); // no image yet: nothing to plot

    Deliver(*bench, frame(grey));
    EXPECT_EQ(cyanPixels(), 0); // not refreshed by image changes
    window->Picture1_Click();
    EXPECT_GT(cyanPixels(), 50);
    tyr::Variant hist;
    ASSERT_TRUE(bench->tyrImageView1->Image()->Histogram(hist));
    double maxValue = 0;
    // The vertical scale's top must equal the tallest bin among bins 1 to 255. Bin 0 is left out
    // of this maximum.
    for (int32_t i = 1; i <= 255; ++i) maxValue = std::max(maxValue, hist.array()->get({i}).toDouble());
    // The horizontal scale must end at 255, its left edge plus its width.
    EXPECT_EQ(window->Picture1->ScaleLeft() + window->Picture1->ScaleWidth(), 255);
    EXPECT_EQ(window->Picture1->ScaleTop(), maxValue);

    // Resizing refits the picture and redraws.
    window->resize(400, 300);
    // Lets the resize event reach the window so it can refit the picture and redraw before the
    // checks.
    QApplication::processEvents();
    EXPECT_EQ(window->Picture1->geometry(), QRect(0, 0, 400, 300));
    EXPECT_EQ(window->Picture1->image().size(), QSize(400, 300));
    EXPECT_GT(cyanPixels(), 50);
}

// At 600x400 the view fills everything below the 27-pixel strip: 400 - 27 = 373 high. A resize
// event reporting a height of 27 is not taller than the strip, so it must leave the view's
// geometry as it was. The event is sent directly, so the widget's real size never changes.
TEST_F(Processing, ResizeMovesTheViewOnlyWhenTallerThanTheStrip) {
    bench->resize(600, 400);
    QApplication::processEvents();
    EXPECT_EQ(bench->tyrImageView1->geometry(), QRect(0, 27, 600, 373));
    QResizeEvent flat(QSize(600, 27), QSize(600, 400));
    QApplication::sendEvent(bench.get(), &flat);
    EXPECT_EQ(bench->tyrImageView1->geometry(), QRect(0, 27, 600, 373));
}

// QPointer turns null when its widget is deleted, so destroying the bench must also delete both
// tool windows it owns. The process window must also carry the Qt::Tool flag.
TEST_F(Processing, ToolWindowsCloseWithTheBench) {
    process();
    bench->cmdHistogram_Click();
    QPointer<frmProcess> p = bench->processWindow();
    QPointer<frmHistogram> h = bench->histogramWindow();
    ASSERT_TRUE(p && h);
    EXPECT_TRUE(p->windowFlags().testFlag(Qt::Tool));
    bench.reset();
    EXPECT_TRUE(p.isNull());
    EXPECT_TRUE(h.isNull());
}

} // namespace
