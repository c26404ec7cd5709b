/*
 * Tool window that applies one chosen operation to the image of the view in tyrImg and refreshes
 * that view. The operation list's index drives both switches: lstOperations_Click shows the
 * matching inputs, and cmdOk_Click makes the matching image call. The order of items added in the
 * constructor must therefore match both. The threshold check box, second threshold, colour list
 * and custom grid share overlapping places, with only the relevant ones visible.
 */
#include "examples/frmProcess.h"

#include <QLabel>

namespace tyrSwitchBoard {

using namespace tyrImaging;

frmProcess::frmProcess(QWidget* owner)
    : ExampleWindow(owner,
                    Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("frmProcess"));
    setWindowTitle(QStringLiteral("Image Processing"));
    setFixedSize(185, 208);
    centreOnOwner(QSize(185, 208));

    Label1 = new QLabel(QStringLiteral("Operation"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(6, 4, 170, 16);
    lstOperations = new QComboBox(this);
    lstOperations->setObjectName(QStringLiteral("lstOperations"));
    lstOperations->setEditable(false);
    lstOperations->setGeometry(6, 22, 173, 24);
    cmdOk = new QPushButton(QStringLiteral("Apply"), this);
    cmdOk->setObjectName(QStringLiteral("cmdOk"));
    cmdOk->setGeometry(6, 176, 173, 26);

    chkThreshold = new QCheckBox(QStringLiteral("Threshold Value"), this);
    chkThreshold->setObjectName(QStringLiteral("chkThreshold"));
    chkThreshold->setGeometry(6, 54, 120, 20);
    txtThreshold = new QLineEdit(QStringLiteral("125"), this);
    txtThreshold->setObjectName(QStringLiteral("txtThreshold"));
    txtThreshold->setGeometry(128, 52, 51, 22);
    txtThreshold2 = new QLineEdit(QStringLiteral("200"), this);
    txtThreshold2->setObjectName(QStringLiteral("txtThreshold2"));
    txtThreshold2->setGeometry(128, 78, 51, 22);

    lstColorConvert = new QComboBox(this);
    lstColorConvert->setObjectName(QStringLiteral("lstColorConvert"));
    lstColorConvert->setEditable(false);
    lstColorConvert->setGeometry(6, 100, 120, 24);

    pctCustom = new QWidget(this);
    pctCustom->setObjectName(QStringLiteral("pctCustom"));
    pctCustom->setGeometry(6, 128, 173, 46);
    for (int i = 0; i < 9; ++i) {
        auto* box = new QLineEdit(QStringLiteral("0"), pctCustom);
        box->setObjectName(QStringLiteral("txtCust(%1)").arg(i));
        // Lays the nine mask boxes out three to a row. For example, i = 4 goes to column 4 % 3 = 1
        // and row 4 / 3 = 1, at (30, 16).
        box->setGeometry((i % 3) * 30, (i / 3) * 15 + 1, 28, 14);
        txtCust[i] = box;
    }
    auto* multiplierLabel = new QLabel(QStringLiteral("Multiplier"), pctCustom);
    multiplierLabel->setObjectName(QStringLiteral("Label2"));
    multiplierLabel->setGeometry(96, 2, 70, 14);
    // The tenth box holds the multiplier rather than a mask element.
    txtCust[9] = new QLineEdit(QStringLiteral("1"), pctCustom);
    txtCust[9]->setObjectName(QStringLiteral("txtCust(9)"));
    txtCust[9]->setGeometry(96, 18, 60, 18);

    connect(cmdOk, &QPushButton::clicked, this, [this] { cmdOk_Click(); });

    // Load
    for (const char* text : {"Edge Detection", "Low pass filter", "High pass filter", "Histogram Segmentation",
                             "Threshold", "Custom Convolution", "Convert to 256"})
        lstOperations->addItem(QString::fromLatin1(text));
    for (const char* text : {"To gray", "To red", "To green", "To blue", "To Hue", "To Saturation", "To Intensity"})
        lstColorConvert->addItem(QString::fromLatin1(text));
    connect(lstOperations, &QComboBox::currentIndexChanged, this, [this] { lstOperations_Click(); });
    lstOperations->setCurrentIndex(0);
    lstColorConvert->setCurrentIndex(0);
    // Each replacement lies over the inputs it replaces.
    lstColorConvert->move(chkThreshold->pos());
    pctCustom->move(chkThreshold->x(), txtThreshold2->y());
    // The first addItem already made index 0 current, so setCurrentIndex(0) changes nothing and
    // emits no signal. This call sets the initial visibility.
    lstOperations_Click();
}

// All optional inputs are hidden, the check box and threshold are shown, and the switch adjusts by
// index. Index 3 adds the second threshold, 4 drops the check box, 5 adds the grid, and 6 leaves
// only the colour list.
void frmProcess::lstOperations_Click() {
    txtThreshold2->hide();
    lstColorConvert->hide();
    pctCustom->hide();
    chkThreshold->show();
    txtThreshold->show();
    switch (lstOperations->currentIndex()) {
    case 3: txtThreshold2->show(); break;
    case 4: chkThreshold->hide(); break;
    case 5: pctCustom->show(); break;
    case 6:
        chkThreshold->hide();
        txtThreshold->hide();
        lstColorConvert->show();
        break;
    default: break;
    }
}

void frmProcess::cmdOk_Click() {
    guarded([this] {
        if (!tyrImg) return;
        const auto img = tyrImg->Image();
        if (!img) return;
        const bool useThreshold = chkThreshold->isChecked();
        // The threshold value is set for every operation, including those that do not read it.
        img->ThresholdValue(ValRounded(txtThreshold->text()));
        switch (lstOperations->currentIndex()) {
        case 0:
            img->ConvolutionMaskType(tyrIMGCTEdgeDection3x3Mask);
            img->Convolution(useThreshold);
            break;
        case 1:
            img->ConvolutionMaskType(tyrIMGCTLowPass3x3Mask);
            img->Convolution(useThreshold);
            break;
        case 2:
            img->ConvolutionMaskType(tyrIMGCTHighPass3x3Mask);
            img->Convolution(useThreshold);
            break;
        case 3:
            img->HistogramSegmentation(useThreshold, ValRounded(txtThreshold->text()),
                                       ValRounded(txtThreshold2->text()));
            break;
        case 4: img->ThresholdImage(); break;
        case 5: ApplyCustomConvolution(useThreshold); break;
        // The colour list's index is cast directly to tyrImgConvertColor, so the order of its
        // items decides which conversion runs.
        case 6: img->ConvertTo256Colors(static_cast<tyrImgConvertColor>(lstColorConvert->currentIndex())); break;
        default: break;
        }
        tyrImg->Refresh();
    });
}

void frmProcess::ApplyCustomConvolution(bool useThreshold) {
    // Reached only from cmdOk_Click after it has checked tyrImg and its image.
    const auto img = tyrImg->Image();
    // Element (c, r): c runs along a row of boxes, r down the rows.
    tyr::SafeArray mask(tyr::VarType::Long, {tyr::Bound{1, 3}, tyr::Bound{1, 3}});
    for (int32_t r = 1; r <= 3; ++r)
        for (int32_t c = 1; c <= 3; ++c)
            mask.set({c, r}, tyr::Variant(ValRounded(txtCust[3 * (r - 1) + (c - 1)]->text())));
    img->CustomConvolutionMask(tyr::Variant(std::move(mask)));
    // The multiplier is parsed with Val and may be fractional, while the mask entries are rounded.
    img->CustomConvolutionMultipler(Val(txtCust[9]->text()));
    img->ConvolutionMaskType(tyrIMGCTCustomMask);
    img->ThresholdValue(ValRounded(txtThreshold->text()));
    // The view is refreshed here and again by cmdOk_Click after this returns.
    img->Convolution(useThreshold);
    tyrImg->Refresh();
}

} // namespace tyrSwitchBoard
