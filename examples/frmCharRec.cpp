/*
 * Builds the character recognition window: a toolbar strip with the capture control and buttons, a
 * left panel with ten small learned-image views for digits 0 to 9 and three evaluate buttons, and
 * a working view that shows camera frames. Frames from the capture control go through BoxTemplate
 * into the working view, which allows at most three box regions. Clicking a digit's view learns
 * region 1 into it; evaluating compares every learned digit against a region and picks the one
 * with the smallest mean squared error. Handlers run inside guarded, so a failing control call
 * leaves the window as it was.
 */
#include "examples/frmCharRec.h"

#include <QLabel>
#include <QResizeEvent>

#include <tyr/Nearest.h>

namespace tyrSwitchBoard {

using namespace tyrImaging;

namespace {
// The toolbar strip's height and the left panel's width; the working view fills what remains, both
// at construction and on resize.
constexpr int kStripHeight = 27;
constexpr int kPanelWidth = 130;
} // namespace

frmCharRec::frmCharRec(QWidget* parent) : ExampleWindow(parent) {
    setObjectName(QStringLiteral("frmCharRec"));
    setWindowTitle(QStringLiteral("Character Recognition form (256 Color only)"));

    pctToolbar = new QWidget(this);
    pctToolbar->setObjectName(QStringLiteral("pctToolbar"));
    pctToolbar->setGeometry(0, 0, 467, kStripHeight);
    auto button = [](QWidget* parent, const QString& name, const QString& text, QRect where) {
        auto* b = new QPushButton(text, parent);
        b->setObjectName(name);
        b->setGeometry(where);
        return b;
    };
    cmdSnapShot = button(pctToolbar, QStringLiteral("cmdSnapShot"), QStringLiteral("Snap Shot"), {2, 1, 64, 25});
    cmdSize = button(pctToolbar, QStringLiteral("cmdSize"), QStringLiteral("size..."), {68, 1, 46, 25});
    cmdAdjust = button(pctToolbar, QStringLiteral("cmdAdjust"), QStringLiteral("adjust..."), {116, 1, 54, 25});
    chkAuto = new QCheckBox(QStringLiteral("Compare All after snapshot"), pctToolbar);
    chkAuto->setObjectName(QStringLiteral("chkAuto"));
    chkAuto->setGeometry(174, 1, 192, 25);
    cmdHelp = button(pctToolbar, QStringLiteral("cmdHelp"), QStringLiteral("Instructions..."), {368, 1, 96, 25});
    // The capture control lives hidden on the toolbar; only its frames and dialogs are used.
    tyrCamora1 = CreateCamora(pctToolbar, QStringLiteral("tyrCamora1"));
    tyrCamora1->hide();

    pctLeft = new QWidget(this);
    pctLeft->setObjectName(QStringLiteral("pctLeft"));
    pctLeft->setGeometry(0, kStripHeight, kPanelWidth, 475 - kStripHeight);
    lblReport = new QLabel(pctLeft);
    lblReport->setObjectName(QStringLiteral("lblReport"));
    lblReport->setGeometry(4, 4, 122, 126);
    lblReport->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* learned = new QLabel(QStringLiteral("Learned Images"), pctLeft);
    learned->setObjectName(QStringLiteral("Label1"));
    learned->setGeometry(4, 132, 122, 14);
    auto* clickHint = new QLabel(QStringLiteral("(Click on to learn)"), pctLeft);
    clickHint->setObjectName(QStringLiteral("Label2"));
    clickHint->setGeometry(4, 146, 122, 14);

    ViewSettings small;
    small.backColor = tyr::rgb(128, 128, 128);
    small.foreColor = tyr::colors::Red;
    small.showToolbar = false;
    small.allowCreateROI = false;
    for (int d = 0; d < 10; ++d) {
        // Rows 0 1 2 / 3 4 5 / 6 7 8 / 9, each view under its digit.
        const int left = 4 + (d % 3) * 42, top = 162 + (d / 3) * 50;
        auto* digit = new QLabel(QString::number(d), pctLeft);
        digit->setObjectName(QStringLiteral("lblDigit(%1)").arg(d));
        digit->setGeometry(left, top, 38, 12);
        digit->setAlignment(Qt::AlignCenter);
        auto* view = CreateImageView(pctLeft, QStringLiteral("tyrImageView2(%1)").arg(d), small);
        view->setGeometry(left, top + 12, 38, 36);
        tyrImageView2[d] = view;
        // Each view's index is captured so one handler serves all ten.
        mLearnClicks[d] = view->Click.connect([this, d] { tyrImageView2_Click(d); });
    }
    for (int i = 0; i < 3; ++i) {
        cmdEvaluateROI[i] = button(pctLeft, QStringLiteral("cmdEvaluateROI(%1)").arg(i),
                                   QStringLiteral("Evaluate ROI %1").arg(i + 1), {4, 366 + 26 * i, 122, 24});
        connect(cmdEvaluateROI[i], &QPushButton::clicked, this, [this, i] { cmdEvaluateROI_Click(i); });
    }

    ViewSettings working;
    working.backColor = tyr::rgb(128, 128, 128);
    working.foreColor = tyr::colors::Red;
    working.defaultROIType = tyrImgROITBox;
    working.showToolbar = false;
    tyrImageView1 = CreateImageView(this, QStringLiteral("tyrImageView1"), working);
    tyrImageView1->setGeometry(kPanelWidth, kStripHeight, 467 - kPanelWidth, 475 - kStripHeight);
    // Created only after the working view exists, because BoxTemplate keeps a reference to it.
    mBoxes.emplace(*tyrImageView1, 3); // three regions at most

    mAcquiredVideo = tyrCamora1->AcquiredVideo.connect(
        [this](tyr::Variant& data, int32_t& height, int32_t& width, int32_t& bits, tyr::Variant& palette) {
            tyrCamora1_AcquiredVideo(data, height, width, bits, palette);
        });
    mAddBegin = tyrImageView1->ROIUserAddBegin.connect([this](bool& Cancel) { tyrImageView1_ROIUserAddBegin(Cancel); });
    connect(cmdSnapShot, &QPushButton::clicked, this, [this] { cmdSnapShot_Click(); });
    connect(cmdSize, &QPushButton::clicked, this, [this] { cmdSize_Click(); });
    connect(cmdAdjust, &QPushButton::clicked, this, [this] { cmdAdjust_Click(); });
    connect(cmdHelp, &QPushButton::clicked, this, [this] { cmdHelp_Click(); });

    centreOnScreen(QSize(467, 475));
    // The driver is opened last, once every handler that frames and regions need is connected.
    tyrCamora1->DriverOpen(true);
}

frmCharRec::~frmCharRec() {
    // Frames stop reaching this window before the driver is closed.
    mAcquiredVideo.disconnect();
    tyrCamora1->DriverOpen(false);
}

void frmCharRec::resizeEvent(QResizeEvent* event) {
    ExampleWindow::resizeEvent(event);
    const QSize inner = event->size();
    // Resizes before the working view exists, or to sizes leaving no room beside the strip and
    // panel, are ignored.
    if (!tyrImageView1 || inner.height() <= kStripHeight || inner.width() <= kPanelWidth) return;
    pctToolbar->resize(inner.width(), kStripHeight);
    pctLeft->resize(kPanelWidth, inner.height() - kStripHeight);
    tyrImageView1->setGeometry(kPanelWidth, kStripHeight, inner.width() - kPanelWidth, inner.height() - kStripHeight);
}

void frmCharRec::tyrCamora1_AcquiredVideo(tyr::Variant& vVideoData, int32_t& lImageHeight, int32_t& lImageWidth,
                                          int32_t& lBitsPerPixel, tyr::Variant& vPaletteArray) {
    mBoxes->TakeFrame(vVideoData, lImageHeight, lImageWidth, lBitsPerPixel, vPaletteArray);
}

void frmCharRec::tyrImageView1_ROIUserAddBegin(bool& Cancel) { mBoxes->LimitRegions(Cancel); }

void frmCharRec::tyrImageView2_Click(int index) {
    // An index outside the ten views is ignored.
    if (index < 0 || index >= int(tyrImageView2.size())) return;
    guarded([this, index] { mBoxes->Learn(this, *tyrImageView2[index]); });
}

void frmCharRec::EvaluateRegion(int32_t n, int32_t& digit, QString& report) {
    const auto regions = tyrImageView1->Regions();
    // A missing region leaves both digit and report as the caller passed them, so a snapshot with
    // fewer than three regions contributes 0 for each missing one.
    if (regions->Count() < n) return;
    report.clear();
    const auto roi = regions->Item(tyr::Variant(n));
    // The region's corners may be drawn in any order, so the smaller x and y give its top-left
    // corner.
    const int32_t x = std::min(roi->X1(), roi->X2());
    const int32_t y = std::min(roi->Y1(), roi->Y2());
    bool first = true;
    double smallest = 0;
    for (int32_t d = 0; d <= 9; ++d) {
        double mse = 0;
        // Compare counts its corner from 0, so the region's corner is moved back by one in each
        // direction; digits with no learned image, or whose image does not fit there, are skipped.
        if (!mBoxes->Compare(*tyrImageView2[d], x - 1, y - 1, mse)) continue;
        report += QString::number(d) + QStringLiteral(") MSE: ") + QString::number(tyr::nearestValue(mse), 'f', 0) +
                  QLatin1Char('\n');
        // The first digit that compares sets the starting minimum; ties keep the lower digit; if
        // none compares, digit keeps its incoming value.
        if (first || mse < smallest) {
            digit = d;
            smallest = mse;
            first = false;
        }
    }
}

void frmCharRec::cmdEvaluateROI_Click(int index) {
    guarded([this, index] {
        int32_t digit = 0;
        QString report;
        // Button index 0 evaluates region 1.
        EvaluateRegion(index + 1, digit, report);
        lblReport->setText(report);
        setWindowTitle(QStringLiteral("Digit #: ") + QString::number(digit));
    });
}

void frmCharRec::cmdSnapShot_Click() {
    guarded([this] {
        lblReport->clear();
        tyrCamora1->SnapShot();
        // Without automatic comparison the snapshot only clears the report.
        if (!chkAuto->isChecked()) return;
        int32_t d1 = 0, d2 = 0, d3 = 0;
        QString report;
        EvaluateRegion(1, d1, report);
        EvaluateRegion(2, d2, report);
        // Each call clears the shared report, so it ends with the last evaluated region's lines,
        // and it is not shown here.
        EvaluateRegion(3, d3, report);
        // The three regions are read as hundreds, tens and units: digits 4, 0 and 7 give "Number:
        // 407".
        setWindowTitle(QStringLiteral("Number: ") + QString::number(100 * d1 + 10 * d2 + d3));
    });
}

void frmCharRec::cmdHelp_Click() {
    ShowInformation(this, QStringLiteral("Instructions"),
                    QStringLiteral("1) Learn each character by selecting with a roi and clicking on digit.\n"
                                   "2) Draw an ROI over each physical character (up to three).\n"
                                   "3) Click an evaluate button to determine the character.\n"
                                   "4) The results will be shown in the forms caption.\n"));
}

void frmCharRec::cmdSize_Click() {
    // Errors from either camera dialog are swallowed.
    guarded([this] { tyrCamora1->ShowSizeAndQualityDialog(); });
}

void frmCharRec::cmdAdjust_Click() {
    guarded([this] { tyrCamora1->ShowAdjustmentsDialog(); });
}

} // namespace tyrSwitchBoard
