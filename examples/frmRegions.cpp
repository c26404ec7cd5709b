/*
 * Builds the regions window around a working view and a display-only subset view. The test picture
 * bundled as a resource is saved to a BMP file, read into the working view's image and reduced to
 * 256 colours by intensity. A new region is cancelled while one exists, so the user works with a
 * single region. Each finished add or move runs ShowRegionInfo on item 1: a point shows its
 * coordinates, a box copies its sub-image into the subset view, and a line or circle has its
 * profile plotted and its brightest pixel highlighted.
 */
#include "examples/frmRegions.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>

#include "examples/basPlotHelper.h"
#include <tyr/Nearest.h>

// Resources of a static library are registered by hand.
static void InitExampleResources() { Q_INIT_RESOURCE(examples); }

namespace tyrSwitchBoard {

using namespace tyrImaging;

frmRegions::frmRegions(QWidget* parent) : ExampleWindow(parent) {
    // Must run before Picture1 loads its pixmap from the ":/examples" resource path below;
    // otherwise that pixmap is null, the save in LoadTestPicture fails and the view stays empty.
    InitExampleResources();
    setObjectName(QStringLiteral("frmRegions"));
    setWindowTitle(QStringLiteral("Experimenting with Regions of Intrest (ROIs)"));
    QFont formFont(QStringLiteral("Arial"));
    formFont.setPointSizeF(8.25);
    setFont(formFont);
    resize(585, 424);

    // Every text label shares this setup: parented to the window, word-wrapped and anchored
    // top-left so long text flows down inside its rectangle.
    auto label = [this](const char* name, const QString& text, QRect where) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QString::fromLatin1(name));
        l->setGeometry(where);
        l->setWordWrap(true);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return l;
    };

    Label1 = label("Label1", QStringLiteral("Test Image"), {8, 4, 160, 16});
    Picture1 = new QLabel(this);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    Picture1->setGeometry(8, 20, 160, 120);
    Picture1->setPixmap(QPixmap(QStringLiteral(":/examples/testpicture.bmp")));

    Label3 = label("Label3", QStringLiteral("Image subset"), {8, 146, 160, 16});
    // The subset view only displays the box image copied into it, so its toolbar is hidden and the
    // user can neither create, move nor remove regions there.
    ViewSettings subset;
    subset.backColor = tyr::colors::White;
    subset.foreColor = tyr::colors::Red;
    subset.showToolbar = false;
    subset.allowCreateROI = false;
    subset.allowROIMove = false;
    subset.allowROIRemove = false;
    tyrImageView2 = CreateImageView(this, QStringLiteral("tyrImageView2"), subset);
    tyrImageView2->setGeometry(8, 162, 160, 168);

    // New regions in the working view start as circles; the toolbar stays visible so the user can
    // pick another region type.
    ViewSettings working;
    working.backColor = tyr::colors::White;
    working.foreColor = tyr::colors::Red;
    working.defaultROIType = tyrImgROITCircle;
    working.showToolbar = true;
    tyrImageView1 = CreateImageView(this, QStringLiteral("tyrImageView1"), working);
    tyrImageView1->setGeometry(176, 4, 401, 212);

    Label4 =
        label("Label4",
              QStringLiteral("Create a ROI with the mouse by clicking and dragging. Move ROIs by grabbing the box "
                             "with the mouse, Right click on the ROI's box to remove. Select a different to create "
                             "from the ROI toolbar."),
              {176, 218, 401, 44});
    Label2 = label("Label2", QStringLiteral("Plot of Pixels"), {176, 262, 240, 16});
    pctPlot = new PictureBox(this);
    pctPlot->setObjectName(QStringLiteral("pctPlot"));
    pctPlot->setGeometry(176, 278, 260, 54);
    pctPlot->BackColor(Qt::black);
    pctPlot->ForeColor(QColor(0, 255, 0));
    lblMax = label("lblMax", QStringLiteral("Label3"), {442, 278, 135, 54});

    lblInfo = label("lblInfo", QStringLiteral("Label4"), {0, 336, 585, 88});
    SetLabelColors(lblInfo, Qt::black, QColor(255, 255, 0));
    lblInfo->setMargin(3);

    // The connections are kept in members for the window's lifetime; each handler captures this
    // and reacts to regions the user adds or moves.
    mAddBegin = tyrImageView1->ROIUserAddBegin.connect([this](bool& Cancel) { tyrImageView1_ROIUserAddBegin(Cancel); });
    mAddEnd = tyrImageView1->ROIUserAddEnd.connect([this] { tyrImageView1_ROIUserAddEnd(); });
    mMoveEnd = tyrImageView1->ROIUserMoveEnd.connect([this] { tyrImageView1_ROIUserMoveEnd(); });

    // Load
    LoadTestPicture();
    // Turned on so the pixel that ShowRegionInfo passes to SetHightlightPixelXY is marked in the
    // view.
    tyrImageView1->HighlightPixel(true);
}

// Copies the bundled picture into the working view by way of a file, because the image object is
// loaded here through ReadFromBmpFile with a path.
void frmRegions::LoadTestPicture() {
    guarded([this] {
        // Fall back to the temporary folder when the program's own folder
        // cannot be written (an installed program).
        QString folder = ProgramFolder();
        if (!FolderWritable(folder)) folder = QDir::tempPath();
        const QString path = QDir(folder).filePath(QStringLiteral("temp picture.aaa"));
        const QImage picture = Picture1->pixmap().toImage().convertToFormat(QImage::Format_RGB888);
        // If the file cannot be written, the view's image is left as it was.
        if (!picture.save(path, "BMP")) return;
        const auto image = tyrImageView1->Image();
        // QFile::encodeName gives the path in the local file-system encoding, so a folder name
        // with non-ASCII characters still reads back.
        if (image) image->ReadFromBmpFile(QFile::encodeName(path).toStdString());
        // Removed even when the view has no image, so the temporary file does not outlast this
        // call.
        QFile::remove(path);
        // Runs after the read, so the newly loaded picture is the one reduced to 256 colours.
        if (image) image->ConvertTo256Colors(tyrImgConvertIntensity);
    });
}

void frmRegions::tyrImageView1_ROIUserAddBegin(bool& Cancel) {
    // While any region exists the new one is cancelled; the user must remove the old one first.
    if (tyrImageView1->Regions()->Count() > 0) Cancel = true;
}

QString frmRegions::RegionTypeText(tyrImgROIType type) {
    switch (type) {
    case tyrImgROITPoint: return QStringLiteral("The point ROI lets you select one point at a time.");
    case tyrImgROITBox:
        return QStringLiteral("The box ROI lets you select select subsets of an image.") +
               QStringLiteral("This is useful if you only want to analyze a portion of the image. ") +
               QStringLiteral("It also makes operations faster because you are only operating on a portion of the "
                              "image and not the entire image.");
    case tyrImgROITLine:
        return QStringLiteral("The line ROIs lets you plot pixel profiles of a straight line. ") +
               QStringLiteral("This is very useful for detecting edges in the image. ") +
               QStringLiteral("Place the line over the white needle and notice the green box will automatically "
                              "locate it. ") +
               QStringLiteral("This is because we are finding the max intensity which happens to be the white "
                              "needle. ") +
               QStringLiteral("Also notice the first pixel plotted is the pixel closest to the ROI box.");
    case tyrImgROITCircle:
        return QStringLiteral("The circle ROI lets you plot pixel profiles of a circular path. ") +
               QStringLiteral("This is very useful for detecting angles in the image. ") +
               QStringLiteral("Place the circle over the white needle and notice the green box will automatically "
                              "locate it. ") +
               QStringLiteral("This is because we are finding the max intensity which happens to be the white "
                              "needle. ") +
               QStringLiteral("The first pixel plotted is at zero degrees which is counter-clockwise to the ROI's "
                              "box.") +
               QStringLiteral(" Notice you can control where zero starts by where you press the mouse and your drag "
                              "direction. ") +
               QStringLiteral("In the dataarray property one pixel is returned for each degree.");
    default: return {};
    }
}

void frmRegions::ShowRegionInfo() {
    const auto regions = tyrImageView1->Regions();
    if (regions->Count() <= 0) return;
    // Regions are indexed from 1, and since a new region is cancelled while one exists, item 1 is
    // the region just added or moved.
    const auto roi = regions->Item(tyr::Variant(int32_t{1}));
    switch (roi->ROIType) {
    case tyrImgROITPoint:
        lblMax->setText(QStringLiteral("Pixel selected at: X:  ") + QString::number(roi->X1()) +
                        QStringLiteral(" Y: ") + QString::number(roi->Y1()));
        break;
    case tyrImgROITBox:
        // The box's sub-image replaces the subset view's image, and Refresh repaints it.
        tyrImageView2->Image(roi->BoxImage());
        tyrImageView2->Refresh();
        lblMax->setText(QStringLiteral("Image transfered"));
        break;
    case tyrImgROITLine:
    case tyrImgROITCircle: {
        // FindMaxValue fills the largest sample and its position, counted from 1 as the comment
        // below relies on.
        const tyr::Variant data = roi->DataArray();
        double maxValue = 0;
        int32_t maxIndex = 0;
        basPlotHelper::FindMaxValue(data, maxValue, maxIndex);
        // The profile counts from 1, positions along the region from 0: the
        // brightest sample lies at position maxIndex - 1.
        int32_t x = 0, y = 0;
        roi->GetDataXY(maxIndex - 1, x, y);
        tyrImageView1->SetHightlightPixelXY(x, y);
        // The position is shown counted from 1, and the value with no decimals.
        lblMax->setText(QStringLiteral("Max found at: ") + QString::number(maxIndex) + QStringLiteral(" max: ") +
                        QString::number(tyr::nearestValue(maxValue), 'f', 0));
        basPlotHelper::PlotPixelProfile(*pctPlot, data, true, maxIndex, maxValue);
        break;
    }
    // Other region types change nothing, not even the explanation panel.
    default: return;
    }
    lblInfo->setText(RegionTypeText(roi->ROIType));
}

} // namespace tyrSwitchBoard
