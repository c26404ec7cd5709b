/*
 * Exercises the tyrCamora capture control through its public surface: it is created by class name,
 * laid out as a 160×120 video area above a 23-pixel toolbar, clamps and reports its property
 * setters to a ControlHost, persists through property bags, and shows a modal About window. A
 * RecordingHost attached with SetControlHost collects the names the control reports, so tests
 * clear or inspect host.changed around each call. JournalBag wraps MemoryPropertyBag to log every
 * write attempt and to throw on one chosen key, which lets the persistence tests show that one bad
 * key does not stop the rest. The About tests inspect the dialog from a zero-delay timer because
 * About blocks until the window closes.
 */
#include <QImage>
#include <QLabel>
#include <QTimer>
#include <gtest/gtest.h>

#include "CaptureTestSupport.h"
#include <tyr/ControlRegistry.h>
#include <tyr/Error.h>
#include <tyr/MemoryPropertyBag.h>

using namespace captest;

namespace {

// Looks up a toolbar button by its object name; the result is null when no child has that name, so
// callers assert before dereferencing.
QPushButton* Button(tyrCamora& cam, const char* name) { return cam.findChild<QPushButton*>(QString::fromLatin1(name)); }

// A bag that records the order of writes and can refuse single keys.
struct JournalBag : tyr::MemoryPropertyBag {
    // Names are appended before the failing check, so a refused key still appears in the log; the
    // persistence tests rely on this to count 11 attempts even when one write throws.
    std::vector<std::string> written;
    // Set per test to the key whose read and write both throw TypeMismatchError.
    std::string failingKey;
    tyr::Variant ReadProperty(const std::string& name, const tyr::Variant& def) override {
        if (name == failingKey) throw tyr::TypeMismatchError();
        return MemoryPropertyBag::ReadProperty(name, def);
    }
    void WriteProperty(const std::string& name, const tyr::Variant& value, const tyr::Variant& def) override {
        written.push_back(name);
        if (name == failingKey) throw tyr::TypeMismatchError();
        MemoryPropertyBag::WriteProperty(name, value, def);
    }
};

} // namespace

TEST(tyrCamora, CreatedByClassNameWithVideoAreaToolbarAndRecords) {
    QWidget host;
    // The registry builds the control from its class-name string and hands back a QWidget, so the
    // cast confirms the concrete type.
    QWidget* w = tyr::ControlRegistry::create("tyrcamcontrols.TYRCAMORA", &host);
    auto* cam = qobject_cast<tyrCamora*>(w);
    ASSERT_NE(cam, nullptr);

    // 143 is the 120-pixel video height plus the 23-pixel toolbar row, with the video window
    // filling the top 160×120.
    EXPECT_EQ(cam->size(), QSize(160, 143));
    EXPECT_NE(cam->CaptureWindowhWnd(), 0);
    service::CaptureWindow* window = CaptureWindowOf(*cam);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->geometry(), QRect(0, 0, 160, 120));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("tyr camora"));

    QPushButton* copy = Button(*cam, "cmdCopy");
    QPushButton* snap = Button(*cam, "cmdSnapShot");
    ASSERT_TRUE(copy && snap);
    EXPECT_EQ(copy->geometry(), QRect(0, 120, 23, 23));
    EXPECT_EQ(snap->geometry(), QRect(23, 120, 23, 23));
    EXPECT_EQ(copy->toolTip(), QStringLiteral("Copy Image To Clipboard"));
    EXPECT_EQ(snap->toolTip(), QStringLiteral("Take a Snapshot"));
    // Each icon must paint more than 40 of its 256 pixels with nonzero alpha, which rules out an
    // empty or transparent pixmap; the check after the loop also requires the two pictures to
    // differ.
    for (QPushButton* b : {copy, snap}) {
        EXPECT_EQ(b->iconSize(), QSize(16, 16));
        const QImage picture = b->icon().pixmap(16, 16).toImage();
        ASSERT_EQ(picture.size(), QSize(16, 16));
        int drawn = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) drawn += qAlpha(picture.pixel(x, y)) != 0;
        EXPECT_GT(drawn, 40) << b->objectName().toStdString(); // a picture, not a blank
    }
    EXPECT_NE(Button(*cam, "cmdCopy")->icon().pixmap(16, 16).toImage(),
              Button(*cam, "cmdSnapShot")->icon().pixmap(16, 16).toImage());

    // A fresh control already holds driver, setup and status records but has no driver open, so
    // the driver-derived values read zero and preview is off.
    EXPECT_TRUE(cam->VideoDriver() && cam->CaptureSetup() && cam->CaptureStatus());
    EXPECT_FALSE(cam->DriverOpen());
    EXPECT_EQ(cam->BitsPerPixel(), 0);
    EXPECT_EQ(cam->PreviewRateMs(), 0);
    EXPECT_FALSE(cam->PreviewMode());

    // Each instance owns its own capture window, so two controls do not share a handle.
    tyrCamora other;
    EXPECT_NE(other.CaptureWindowhWnd(), cam->CaptureWindowhWnd());
}

TEST(tyrCamora, SizeIsAlwaysVideoPlusShownToolbar) {
    RecordingHost host;
    tyrCamora cam;
    cam.SetControlHost(&host);

    // The control reasserts its fixed size, so resize(300, 300) ends at 160×143 again.
    cam.resize(300, 300); // a host's own idea of the size does not stick
    EXPECT_EQ(cam.size(), QSize(160, 143));

    cam.ShowToolbar(false);
    EXPECT_FALSE(cam.ShowToolbar());
    EXPECT_EQ(cam.size(), QSize(160, 120));
    // Hiding the toolbar shrinks the control to the video height while the buttons keep their y of
    // 120, so they fall outside the control rather than being moved.
    EXPECT_EQ(Button(cam, "cmdCopy")->y(), 120); // below the visible area
    cam.ShowToolbar(true);
    EXPECT_EQ(cam.size(), QSize(160, 143));
    // Each ShowToolbar setter call reports once, under the persisted key spelling "ShowToolBar".
    EXPECT_EQ(host.changed, (std::vector<std::string>{"ShowToolBar", "ShowToolBar"}));
}

TEST(tyrCamora, SettersClampStoreAndSignal) {
    RecordingHost host;
    tyrCamora cam;
    cam.SetControlHost(&host);

    // DeviceID is clamped into 0..9 on set: 12 becomes 9, -3 and INT16_MIN become 0, and in-range
    // values stay; every call reports "DeviceID" exactly once, clamped or not.
    const std::pair<int16_t, int16_t> ids[] = {{12, 9}, {-3, 0}, {9, 9}, {0, 0}, {4, 4}, {INT16_MIN, 0}};
    for (auto [given, stored] : ids) {
        host.changed.clear();
        cam.DeviceID(given);
        EXPECT_EQ(cam.DeviceID(), stored) << given;
        EXPECT_EQ(host.changed, std::vector<std::string>{"DeviceID"});
    }

    host.changed.clear();
    cam.SaveToAVIFile(false);
    cam.AVIFilePath("/tmp/some capture.avi");
    cam.CaptureCodec(VideoCodec::FFV1);
    cam.SourceName("/data/yard.mkv");
    EXPECT_FALSE(cam.SaveToAVIFile());
    EXPECT_EQ(cam.AVIFilePath(), "/tmp/some capture.avi");
    EXPECT_EQ(cam.CaptureCodec(), VideoCodec::FFV1);
    EXPECT_EQ(cam.SourceName(), "/data/yard.mkv");
    EXPECT_EQ(host.changed, (std::vector<std::string>{"SaveToAVIFile", "AVIFilePath", "CaptureCodec", "SourceName"}));

    // Null is not a record: the control keeps working on the one it has.
    auto status = cam.CaptureStatus();
    cam.CaptureStatus(nullptr);
    cam.VideoDriver(nullptr);
    cam.CaptureSetup(nullptr);
    EXPECT_EQ(cam.CaptureStatus(), status);
    EXPECT_TRUE(cam.VideoDriver() && cam.CaptureSetup());
    auto mine = std::make_shared<ctyrCaptureStatus>();
    // A non-null record replaces the current one and comes back as the same pointer.
    cam.CaptureStatus(mine);
    EXPECT_EQ(cam.CaptureStatus(), mine);
}

TEST(tyrCamora, PersistedKeysRoundTripWithDefaultsLeftOut) {
    {
        tyrCamora cam;
        // WriteProperties attempts all 11 keys in this fixed order; because MemoryPropertyBag
        // drops values equal to their defaults, nothing is kept after InitProperties.
        cam.InitProperties();
        JournalBag bag;
        cam.WriteProperties(bag);
        EXPECT_EQ(bag.written, (std::vector<std::string>{"ShowToolBar", "AVIFilePath", "DeviceID", "SaveToAVIFile",
                                                         "ImageSize", "CaptureCodec", "SourceName", "VideoWidth",
                                                         "VideoHeight", "VideoBitsPerPixel", "VideoMicroSecPerFrame"}));
        EXPECT_EQ(bag.size(), 0u); // every value equals its default

        // Reading an empty bag yields the defaults: toolbar shown, DeviceID 0, AVI saving on, Raw
        // codec and empty paths.
        tyrCamora fresh;
        tyr::MemoryPropertyBag empty;
        fresh.ReadProperties(empty);
        EXPECT_TRUE(fresh.ShowToolbar());
        EXPECT_EQ(fresh.AVIFilePath(), "");
        EXPECT_EQ(fresh.DeviceID(), 0);
        EXPECT_TRUE(fresh.SaveToAVIFile());
        EXPECT_EQ(fresh.CaptureCodec(), VideoCodec::Raw);
        EXPECT_EQ(fresh.SourceName(), "");
    }

    tyrCamora cam;
    cam.ShowToolbar(false);
    cam.AVIFilePath("/data/run 7.avi");
    cam.DeviceID(3);
    cam.SaveToAVIFile(false);
    cam.CaptureCodec(VideoCodec::H264);
    cam.SourceName("rtsp://127.0.0.1:8554/yard");
    tyr::MemoryPropertyBag bag;
    cam.WriteProperties(bag);
    // The codec is persisted as lowercase text, keys match regardless of case, and DeviceID is
    // stored as a 16-bit Integer; ImageSize is absent because it still equals its default.
    EXPECT_EQ(bag.ReadProperty("CaptureCodec").toString(), "h264");
    EXPECT_EQ(bag.ReadProperty("showtoolbar", true).toBool(), false);
    EXPECT_EQ(bag.ReadProperty("DeviceID").type(), tyr::VarType::Integer);
    EXPECT_FALSE(bag.contains("ImageSize"));

    RecordingHost host;
    tyrCamora loaded;
    loaded.SetControlHost(&host);
    // Loading applies each value without reporting to the host, yet a loaded ShowToolbar of false
    // still shrinks the control to 160×120.
    loaded.ReadProperties(bag);
    EXPECT_FALSE(loaded.ShowToolbar());
    EXPECT_EQ(loaded.size(), QSize(160, 120)); // the layout follows the loaded setting
    EXPECT_EQ(loaded.AVIFilePath(), "/data/run 7.avi");
    EXPECT_EQ(loaded.DeviceID(), 3);
    EXPECT_FALSE(loaded.SaveToAVIFile());
    EXPECT_EQ(loaded.CaptureCodec(), VideoCodec::H264);
    EXPECT_EQ(loaded.SourceName(), "rtsp://127.0.0.1:8554/yard");
    EXPECT_TRUE(host.changed.empty()); // loading is not a change

    // A codec this toolkit does not know leaves the default.
    tyr::MemoryPropertyBag foreign;
    // "theora" maps to no VideoCodec, so reading keeps Raw instead of throwing.
    foreign.WriteProperty("CaptureCodec", std::string("theora"), std::string("raw"));
    tyrCamora other;
    other.ReadProperties(foreign);
    EXPECT_EQ(other.CaptureCodec(), VideoCodec::Raw);

    // ImageSize is carried along unchanged, and the saved DeviceID is not limited.
    tyr::MemoryPropertyBag stored;
    stored.WriteProperty("ImageSize", int32_t(76800), int32_t(0));
    // 15 lies outside the 0..9 range the DeviceID setter enforces, yet reading keeps it, and the
    // next write stores 15 again beside the untouched ImageSize of 76800.
    stored.WriteProperty("DeviceID", int16_t(15), int16_t(0));
    tyrCamora carried;
    carried.ReadProperties(stored);
    EXPECT_EQ(carried.DeviceID(), 15);
    tyr::MemoryPropertyBag again;
    carried.WriteProperties(again);
    EXPECT_EQ(again.ReadProperty("ImageSize").toLong(), 76800);
    EXPECT_EQ(again.ReadProperty("DeviceID").toLong(), 15);
}

TEST(tyrCamora, UnreadableOrUnwritableKeyCostsOnlyItself) {
    // Each round makes exactly one key throw on read and write; that property alone stays at its
    // default while the others load, and WriteProperties still attempts all 11 keys.
    for (const std::string key :
         {"ShowToolBar", "AVIFilePath", "DeviceID", "SaveToAVIFile", "ImageSize", "CaptureCodec"}) {
        JournalBag bag;
        bag.WriteProperty("ShowToolBar", false, true);
        bag.WriteProperty("AVIFilePath", std::string("/x.avi"), "");
        bag.WriteProperty("DeviceID", int16_t(2), int16_t(0));
        bag.WriteProperty("SaveToAVIFile", false, true);
        bag.WriteProperty("ImageSize", int32_t(5), int32_t(0));
        bag.WriteProperty("CaptureCodec", std::string("mjpeg"), std::string("raw"));
        bag.failingKey = key;

        tyrCamora cam;
        EXPECT_NO_THROW(cam.ReadProperties(bag));
        // The stored values are the opposites of the defaults, so a value equal to its default
        // marks the skipped key: with key "ShowToolBar" the read fails and ShowToolbar stays true.
        EXPECT_EQ(cam.ShowToolbar(), key == "ShowToolBar") << key;
        EXPECT_EQ(cam.AVIFilePath(), key == "AVIFilePath" ? "" : "/x.avi") << key;
        EXPECT_EQ(cam.DeviceID(), key == "DeviceID" ? 0 : 2) << key;
        EXPECT_EQ(cam.SaveToAVIFile(), key == "SaveToAVIFile") << key;
        EXPECT_EQ(cam.CaptureCodec(), key == "CaptureCodec" ? VideoCodec::Raw : VideoCodec::MJPEG) << key;

        JournalBag out;
        out.failingKey = key;
        EXPECT_NO_THROW(cam.WriteProperties(out));
        EXPECT_EQ(out.written.size(), 11u) << key;
    }

    // A stored value of the wrong kind is skipped like a missing one.
    tyr::MemoryPropertyBag odd;
    // A string where a 16-bit integer belongs is dropped like a missing key, and reading goes on
    // to SaveToAVIFile.
    odd.WriteProperty("DeviceID", std::string("camera"), int16_t(0));
    odd.WriteProperty("SaveToAVIFile", false, true);
    tyrCamora cam;
    cam.ReadProperties(odd);
    EXPECT_EQ(cam.DeviceID(), 0);
    EXPECT_FALSE(cam.SaveToAVIFile());
}

TEST(tyrCamora, HandlerThatThrowsNeverReachesTheHost) {
    // The host throws on every notification; the setters contain it, so the value is still stored
    // and the layout still changes.
    struct ThrowingHost : tyr::ControlHost {
        void PropertyChanged(const std::string&) override { throw std::runtime_error("host failed"); }
    } host;
    tyrCamora cam;
    cam.SetControlHost(&host);
    EXPECT_NO_THROW(cam.DeviceID(4));
    EXPECT_EQ(cam.DeviceID(), 4);
    EXPECT_NO_THROW(cam.ShowToolbar(false));
    EXPECT_EQ(cam.size(), QSize(160, 120));
}

TEST(tyrCamora, AboutIsAModalWindowClosedByOk) {
    tyrCamora cam;
    QString caption;
    bool okIsDefault = false;
    bool modal = false;
    QStringList texts;
    // The timer fires inside About's modal loop; if no modal widget is active the lambda does
    // nothing and the flags stay false, failing the checks.
    QTimer::singleShot(0, [&] {
        QWidget* about = QApplication::activeModalWidget();
        if (!about) return;
        caption = about->windowTitle();
        modal = about->isModal();
        for (QLabel* l : about->findChildren<QLabel*>()) texts << l->text();
        if (auto* ok = about->findChild<QPushButton*>(QStringLiteral("cmdOk"))) {
            okIsDefault = ok->isDefault() && ok->text() == QStringLiteral("Ok");
            ok->click();
        } else {
            // Without a cmdOk button the window is closed directly so About can return.
            about->close();
        }
    });
    cam.About(); // returns only once the window is closed
    EXPECT_EQ(caption, QStringLiteral("About tyrCamora"));
    EXPECT_TRUE(modal);
    EXPECT_TRUE(okIsDefault);
    EXPECT_GE(texts.size(), 5);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(tyrCamora, AboutShowsTheMakerInTwelvePointBoldArialUnderABlueRule) {
    tyrCamora cam;
    QImage shot;
    QList<QFont> twelvePoint;
    QTimer::singleShot(0, [&] {
        QWidget* about = QApplication::activeModalWidget();
        if (!about) return;
        // Grabs the dialog as painted so the blue rule can be measured in pixels before it is
        // closed.
        shot = about->grab().toImage();
        for (QLabel* l : about->findChildren<QLabel*>())
            if (l->font().pointSize() == 12) twelvePoint << l->font();
        about->close();
    });
    cam.About();
    ASSERT_EQ(twelvePoint.size(), 1);
    EXPECT_EQ(twelvePoint[0].family().toStdString(), "Arial");
    EXPECT_TRUE(twelvePoint[0].bold());
    // The rule: rows of pure blue across most of the window.
    ASSERT_FALSE(shot.isNull());
    int ruleRows = 0;
    for (int y = 0; y < shot.height(); ++y) {
        int blue = 0;
        for (int x = 0; x < shot.width(); ++x) blue += shot.pixelColor(x, y) == QColor(0, 0, 255);
        // A row counts toward the rule when at least three quarters of its pixels are pure blue,
        // e.g. 150 of a 200-pixel-wide grab; exactly two such rows means a rule two pixels thick.
        ruleRows += blue >= shot.width() * 3 / 4;
    }
    EXPECT_EQ(ruleRows, 2);
}
