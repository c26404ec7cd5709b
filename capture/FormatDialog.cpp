/*
 * Builds the format dialog from a source's format list. The size list is filled once, and each
 * change of size refills the depth and rate lists from the formats of that size. The constructor
 * preselects the caller's current size, depth and interval where they are offered, and
 * selectedFormat reads the three lists back. Sizes are stored as a two-element QVariant list,
 * depths as int and intervals as microseconds, so findData matches on values rather than on the
 * shown text.
 */
#include "capture/FormatDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>
#include <set>
#include <utility>

namespace tyrCamControls {

namespace {

QString rateText(uint32_t microSecPerFrame) {
    // 33333 microseconds gives 1e6 / 33333 = 30.0003, which four significant digits in 'g' form
    // show as "30". An interval of 0 shows as 0 frames per second.
    const double fps = microSecPerFrame > 0 ? 1e6 / double(microSecPerFrame) : 0.0;
    return QStringLiteral("%1 frames per second").arg(fps, 0, 'g', 4);
}

QString depthText(int bits) {
    // Only 8 is labelled grey; every other depth is called colour.
    return bits == 8 ? QStringLiteral("8 bits (grey)") : QStringLiteral("%1 bits (colour)").arg(bits);
}

} // namespace

FormatDialog::FormatDialog(std::vector<SourceFormat> formats, const SourceFormat& current, QWidget* parent)
    : QDialog(parent), mFormats(std::move(formats)) {
    setWindowTitle(QStringLiteral("Video Format"));
    setModal(true);

    mSize = new QComboBox(this);
    mSize->setObjectName(QStringLiteral("lstSize"));
    mDepth = new QComboBox(this);
    mDepth->setObjectName(QStringLiteral("lstDepth"));
    mRate = new QComboBox(this);
    mRate->setObjectName(QStringLiteral("lstRate"));

    // Largest picture first, the way camera dialogs usually list them.
    std::vector<std::pair<int, int>> sizes;
    for (const auto& f : mFormats) {
        const std::pair<int, int> s{f.width, f.height};
        // Drops repeated sizes, since one size appears once per depth and per interval list.
        if (std::find(sizes.begin(), sizes.end(), s) == sizes.end()) sizes.push_back(s);
    }
    // Sorts by area, largest first, and by width when areas are equal. The products are taken in
    // 64 bits so large sizes cannot overflow: 1280 x 720 (921600) comes before 800 x 600 (480000).
    std::sort(sizes.begin(), sizes.end(), [](auto a, auto b) {
        return std::int64_t(a.first) * a.second > std::int64_t(b.first) * b.second ||
               (std::int64_t(a.first) * a.second == std::int64_t(b.first) * b.second && a.first > b.first);
    });
    for (const auto& [w, h] : sizes) mSize->addItem(QStringLiteral("%1 x %2").arg(w).arg(h), QList<QVariant>{w, h});

    // If the current size is not offered, the first entry added, the largest, stays selected.
    const int sizeIndex = mSize->findData(QList<QVariant>{current.width, current.height});
    if (sizeIndex >= 0) mSize->setCurrentIndex(sizeIndex);
    // The depth and rate lists are empty until this fill, so their preselection has to come after
    // it.
    fillDepthsAndRates();
    if (const int i = mDepth->findData(current.bitsPerPixel); i >= 0) mDepth->setCurrentIndex(i);
    if (const int i = mRate->findData(current.microSecPerFrame); i >= 0) mRate->setCurrentIndex(i);

    // Connected only after the preselection above, so the constructor's own size change does not
    // refill the lists a second time.
    connect(mSize, &QComboBox::currentIndexChanged, this, [this] { fillDepthsAndRates(); });

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Size:"), mSize);
    form->addRow(QStringLiteral("Colour depth:"), mDepth);
    form->addRow(QStringLiteral("Frame rate:"), mRate);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttons"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

int FormatDialog::selectedWidth() const {
    const auto v = mSize->currentData().toList();
    // With no size selected (an empty format list) the data is not a pair, and width and height
    // read as 0.
    return v.size() == 2 ? v[0].toInt() : 0;
}

int FormatDialog::selectedHeight() const {
    const auto v = mSize->currentData().toList();
    return v.size() == 2 ? v[1].toInt() : 0;
}

void FormatDialog::fillDepthsAndRates() {
    // Keep the user's depth and rate when the new size offers them too.
    const QVariant oldDepth = mDepth->currentData();
    const QVariant oldRate = mRate->currentData();
    const int w = selectedWidth();
    const int h = selectedHeight();
    std::set<int> depths;
    std::set<uint32_t> intervals;
    for (const auto& f : mFormats) {
        if (f.width != w || f.height != h) continue;
        depths.insert(f.bitsPerPixel);
        // Unlike the device list, a 0 interval is kept here and shown as 0 frames per second.
        if (f.microSecPerFrameChoices.empty())
            intervals.insert(f.microSecPerFrame);
        else
            intervals.insert(f.microSecPerFrameChoices.begin(), f.microSecPerFrameChoices.end());
    }
    mDepth->clear();
    // Depths are added highest first, so 24 bits heads the list before 8. Rates follow ascending
    // interval, so the highest frame rate comes first.
    for (auto it = depths.rbegin(); it != depths.rend(); ++it) mDepth->addItem(depthText(*it), *it);
    mRate->clear();
    for (uint32_t us : intervals) mRate->addItem(rateText(us), us);
    // On the first fill the lists were empty and the old data is invalid, so nothing is
    // reselected.
    if (oldDepth.isValid())
        if (const int i = mDepth->findData(oldDepth); i >= 0) mDepth->setCurrentIndex(i);
    if (oldRate.isValid())
        if (const int i = mRate->findData(oldRate); i >= 0) mRate->setCurrentIndex(i);
}

SourceFormat FormatDialog::selectedFormat() const {
    SourceFormat f;
    f.width = selectedWidth();
    f.height = selectedHeight();
    f.bitsPerPixel = mDepth->currentData().toInt();
    // An empty rate list gives invalid data, which reads as 0. Fields of SourceFormat not set here
    // keep their defaults.
    f.microSecPerFrame = mRate->currentData().toUInt();
    return f;
}

} // namespace tyrCamControls
