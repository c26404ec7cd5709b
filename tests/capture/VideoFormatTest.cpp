#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QTimer>
#include <gtest/gtest.h>

#include "CaptureTestSupport.h"
#include <tyr/MemoryPropertyBag.h>

using namespace captest;

namespace {

const char* const kFormatKeys[] = {"VideoWidth", "VideoHeight", "VideoBitsPerPixel", "VideoMicroSecPerFrame"};

std::string Text(const CaptureFormat& f) {
    return std::to_string(f.width) + "x" + std::to_string(f.height) + "x" + std::to_string(f.bitsPerPixel) + "@" +
           std::to_string(f.microSecPerFrame);
}

SourceFormat PatternAt(const CaptureFormat& f) {
    SourceFormat s = captest::PatternFormat(f.width, f.height, f.bitsPerPixel);
    s.microSecPerFrame = f.microSecPerFrame;
    return s;
}

CaptureFormat SavedFormat(tyr::PropertyBag& bag) {
    return {bag.ReadProperty("VideoWidth", int32_t(0)).toLong(), bag.ReadProperty("VideoHeight", int32_t(0)).toLong(),
            bag.ReadProperty("VideoBitsPerPixel", int32_t(0)).toLong(),
            uint32_t(bag.ReadProperty("VideoMicroSecPerFrame", int32_t(0)).toLong())};
}

// What the device must be showing after a format was chosen: its status
// record, the capture depth and the control's size follow the format, and a
// snapshot delivers a frame of it.
void ExpectDeviceIn(tyrCamora& cam, const CaptureFormat& f) {
    EXPECT_EQ(cam.VideoFormat(), f) << Text(cam.VideoFormat());
    EXPECT_EQ(cam.CaptureStatus()->ImageWidth, f.width);
    EXPECT_EQ(cam.CaptureStatus()->ImageHeight, f.height);
    EXPECT_EQ(cam.size(), QSize(f.width, f.height + 23));
    Payload seen;
    auto handle = cam.AcquiredVideo.connect([&](tyr::Variant& v, int32_t& h, int32_t& w, int32_t& bpp,
                                                tyr::Variant& pal) { seen = Copy(v, h, w, bpp, pal); });
    ASSERT_TRUE(cam.SnapShot());
    EXPECT_EQ(seen.width, f.width);
    EXPECT_EQ(seen.height, f.height);
    EXPECT_EQ(seen.bits, f.bitsPerPixel);
    EXPECT_EQ(cam.BitsPerPixel(), f.bitsPerPixel);
    // A 24-bit format has no colour table and leaves the earlier one in place.
    if (f.bitsPerPixel == 8) {
        EXPECT_EQ(seen.palette.size(), 1024u);
    }
    EXPECT_TRUE(seen.data == ExpectedFrame(PatternAt(f))) << "the frame is not the pattern at " << Text(f);
}

// Runs `drive` on the modal dialog as soon as it is shown.
void WhenModal(std::function<void(QDialog*)> drive) {
    QTimer::singleShot(0, [drive] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        drive(dialog);
    });
}

// Device 0 is the still test pattern, opened at 320 x 240, 24 bits, 30 per
// second unless a test says otherwise; nothing a test chose outlives it.
class CamoraFormat : public ::testing::Test {
protected:
    void SetUp() override { UseStillPattern(captest::PatternFormat(320, 240, 24)); }
    void TearDown() override { sources::FormatMemory::forgetAll(); }
};

} // namespace

TEST_F(CamoraFormat, ChosenFromCodeAsInTheDialog) {
    RecordingHost host;
    tyrCamora cam;
    cam.SetControlHost(&host);
    EXPECT_EQ(cam.VideoFormat(), CaptureFormat{}); // closed: nothing to tell
    cam.DriverOpen(true);
    ASSERT_TRUE(cam.DriverOpen());
    EXPECT_EQ(cam.VideoFormat(), (CaptureFormat{320, 240, 24, 33333}));

    const CaptureFormat formats[] = {
        {160, 120, 8, 200000}, {640, 480, 24, 66667}, {320, 240, 8, 33333},
        {640, 480, 8, 100000}, {160, 120, 24, 33333},
    };
    for (const CaptureFormat& f : formats) {
        SCOPED_TRACE(Text(f));
        host.changed.clear();
        ASSERT_TRUE(cam.SetVideoFormat(f.width, f.height, f.bitsPerPixel, f.microSecPerFrame));
        EXPECT_EQ(host.changed, std::vector<std::string>{"VideoFormat"});
        ExpectDeviceIn(cam, f);
        tyr::MemoryPropertyBag bag;
        cam.WriteProperties(bag);
        EXPECT_EQ(SavedFormat(bag), f);
        EXPECT_FALSE(bag.contains("ImageSize")); // carried as before, never the format
    }

    // Preview keeps running across a change, now in the new format.
    cam.PreviewMode(true);
    ASSERT_TRUE(cam.PreviewMode());
    ASSERT_TRUE(cam.SetVideoFormat(640, 480, 24, 33333));
    ExpectDeviceIn(cam, {640, 480, 24, 33333});
    EXPECT_TRUE(cam.PreviewMode());

    // The dialog's choice is the same choice: read back and saved alike.
    host.changed.clear();
    WhenModal([](QDialog* d) {
        auto* size = d->findChild<QComboBox*>("lstSize");
        size->setCurrentIndex(size->findText("160 x 120"));
        auto* depth = d->findChild<QComboBox*>("lstDepth");
        depth->setCurrentIndex(depth->findData(8));
        auto* rate = d->findChild<QComboBox*>("lstRate");
        rate->setCurrentIndex(rate->findData(66667u));
        d->findChild<QDialogButtonBox*>("buttons")->button(QDialogButtonBox::Ok)->click();
    });
    ASSERT_TRUE(cam.ShowSizeAndQualityDialog());
    EXPECT_EQ(host.changed, std::vector<std::string>{"VideoFormat"});
    ExpectDeviceIn(cam, {160, 120, 8, 66667});
    tyr::MemoryPropertyBag bag;
    cam.WriteProperties(bag);
    EXPECT_EQ(SavedFormat(bag), (CaptureFormat{160, 120, 8, 66667}));

    cam.DriverOpen(false);
    EXPECT_EQ(cam.VideoFormat(), CaptureFormat{});
}

TEST_F(CamoraFormat, RefusedFormatLeavesEverythingAsItWas) {
    const CaptureFormat refused[] = {
        {800, 600, 24, 33333},  // a size the device does not offer
        {240, 320, 24, 33333},  // an offered size turned on its side
        {320, 240, 16, 33333},  // a depth it does not offer
        {320, 240, 32, 33333},  //
        {320, 240, 24, 50000},  // an interval it does not list
        {320, 240, 24, 0},      //
        {0, 0, 0, 0},           // nothing at all
        {-320, -240, 24, 33333} //
    };

    // No device: nothing to choose on, and nothing is saved.
    {
        RecordingHost host;
        tyrCamora closed;
        closed.SetControlHost(&host);
        EXPECT_FALSE(closed.SetVideoFormat(160, 120, 8, 33333));
        EXPECT_EQ(closed.VideoFormat(), CaptureFormat{});
        EXPECT_TRUE(host.changed.empty());
        tyr::MemoryPropertyBag bag;
        closed.WriteProperties(bag);
        for (const char* key : kFormatKeys) EXPECT_FALSE(bag.contains(key)) << key;
    }

    RecordingHost host;
    tyrCamora cam;
    cam.SetControlHost(&host);
    cam.DriverOpen(true);
    const CaptureFormat chosen{160, 120, 8, 66667};
    ASSERT_TRUE(cam.SetVideoFormat(chosen.width, chosen.height, chosen.bitsPerPixel, chosen.microSecPerFrame));
    host.changed.clear();
    for (const CaptureFormat& f : refused) {
        SCOPED_TRACE(Text(f));
        EXPECT_FALSE(cam.SetVideoFormat(f.width, f.height, f.bitsPerPixel, f.microSecPerFrame));
        EXPECT_TRUE(host.changed.empty());
        ExpectDeviceIn(cam, chosen);
        tyr::MemoryPropertyBag bag;
        cam.WriteProperties(bag);
        EXPECT_EQ(SavedFormat(bag), chosen);
    }

    // An offered format waits while a capture runs: the device is busy.
    cam.SaveToAVIFile(false);
    cam.CaptureSetup()->YieldAnotherThread = true;
    cam.CaptureSetup()->TimeLimitEnabled = false;
    cam.CaptureSetup()->MakeUserHitOKToCapture = false;
    host.changed.clear();
    ASSERT_TRUE(cam.StartCapture());
    EXPECT_FALSE(cam.SetVideoFormat(640, 480, 24, 33333));
    EXPECT_EQ(cam.VideoFormat(), chosen);
    EXPECT_TRUE(host.changed.empty());
    EXPECT_TRUE(cam.StopCapture());
    EXPECT_TRUE(cam.SetVideoFormat(640, 480, 24, 33333));
}

TEST_F(CamoraFormat, SavedFormatIsChosenAgainWhenTheDeviceOpens) {
    tyr::MemoryPropertyBag bag;
    {
        tyrCamora cam;
        cam.DriverOpen(true);
        ASSERT_TRUE(cam.SetVideoFormat(160, 120, 8, 200000));
        cam.WriteProperties(bag);
    }
    // The device itself has moved on meanwhile (another program chose for it).
    UseStillPattern(captest::PatternFormat(640, 480, 24));

    tyrCamora plain;
    plain.DriverOpen(true);
    EXPECT_EQ(plain.VideoFormat(), (CaptureFormat{640, 480, 24, 33333})); // no saved choice: the device's own
    plain.DriverOpen(false);

    RecordingHost host;
    tyrCamora loaded;
    loaded.SetControlHost(&host);
    loaded.ReadProperties(bag);
    EXPECT_EQ(loaded.VideoFormat(), CaptureFormat{}); // nothing open yet
    loaded.DriverOpen(true);
    ASSERT_TRUE(loaded.DriverOpen());
    ExpectDeviceIn(loaded, {160, 120, 8, 200000});
    EXPECT_TRUE(host.changed.empty()); // opening is not a change of the settings

    // Every open chooses it again.
    loaded.DriverOpen(false);
    UseStillPattern(captest::PatternFormat(640, 480, 8));
    loaded.DriverOpen(true);
    ExpectDeviceIn(loaded, {160, 120, 8, 200000});

    // A fresh start forgets the choice.
    loaded.DriverOpen(false);
    UseStillPattern(captest::PatternFormat(640, 480, 24));
    loaded.InitProperties();
    loaded.DriverOpen(true);
    EXPECT_EQ(loaded.VideoFormat(), (CaptureFormat{640, 480, 24, 33333}));
}

TEST_F(CamoraFormat, SavedFormatTheDeviceNoLongerOffersOpensInItsOwn) {
    struct Saved {
        const char* why;
        std::vector<std::pair<const char*, int32_t>> keys;
    };
    const Saved cases[] = {
        {"a size it does not offer",
         {{"VideoWidth", 1920}, {"VideoHeight", 1080}, {"VideoBitsPerPixel", 24}, {"VideoMicroSecPerFrame", 33333}}},
        {"a depth it does not offer",
         {{"VideoWidth", 320}, {"VideoHeight", 240}, {"VideoBitsPerPixel", 16}, {"VideoMicroSecPerFrame", 33333}}},
        {"an interval it does not list",
         {{"VideoWidth", 160}, {"VideoHeight", 120}, {"VideoBitsPerPixel", 8}, {"VideoMicroSecPerFrame", 12345}}},
        {"a size without a depth", {{"VideoWidth", 160}, {"VideoHeight", 120}}},
        {"nonsense",
         {{"VideoWidth", -1}, {"VideoHeight", 0x7FFFFFFF}, {"VideoBitsPerPixel", 24}, {"VideoMicroSecPerFrame", -5}}},
    };
    for (const Saved& c : cases) {
        SCOPED_TRACE(c.why);
        UseStillPattern(captest::PatternFormat(320, 240, 24));
        tyr::MemoryPropertyBag bag;
        for (const auto& [key, value] : c.keys) bag.WriteProperty(key, value, int32_t(0));

        tyrCamora cam;
        cam.ReadProperties(bag);
        cam.DriverOpen(true);
        ASSERT_TRUE(cam.DriverOpen());
        ExpectDeviceIn(cam, {320, 240, 24, 33333});

        // The choice is kept for a device that offers it again.
        tyr::MemoryPropertyBag out;
        cam.WriteProperties(out);
        for (const auto& [key, value] : c.keys)
            EXPECT_EQ(out.ReadProperty(key, int32_t(0)).toLong(),
                      std::string(key) == "VideoMicroSecPerFrame" ? std::max(value, 0) : value)
                << key;
    }
}
