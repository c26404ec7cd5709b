// Regions saved by the view to a region file and loaded back, and files the
// view refuses without touching its regions.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <string>

#include "ViewTestSupport.h"
#include <tyr/RegionFile.h>
#include <tyr/cROIs.h>

using namespace viewtest;

namespace {

// One region's test values: type, corners and name.
struct Shape {
    tyrImgROIType type;
    int32_t x1, y1, x2, y2; // image coordinates: X from 1 at the left, Y from 1 at the bottom
    const char* name;
};

// One shape of each type. The point's corners coincide and it has an empty name; the box's first
// corner lies above and right of its second, so the test also shows that corner order is kept.
const Shape kShapes[] = {
    {tyrImgROITPoint, 5, 7, 5, 7, ""},
    {tyrImgROITBox, 40, 30, 10, 2, "door"},
    {tyrImgROITLine, 1, 1, 64, 48, "diagonal"},
    {tyrImgROITCircle, 20, 20, 30, 35, "ring"},
};

// An ASSERT failing here leaves only this helper, not the calling test.
void writeText(const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// Positions start at 1: position 2 is the box from kShapes.
std::shared_ptr<cROI> region(tyrImageView& view, int32_t position) {
    return view.Regions()->Item(tyr::Variant(position));
}

} // namespace

TEST(ViewRegionFiles, SavedRegionsComeBackInAnotherViewWithTheirImageCoordinates) {
    QTemporaryDir dir;
    const std::string file = dir.filePath(QStringLiteral("regions.json")).toStdString();
    tyrImageView source;
    loadPattern(*source.Image(), 64, 48);
    for (const Shape& s : kShapes) {
        const auto roi = source.Regions()->Add(source.Image());
        roi->ROIType = s.type;
        roi->X1(s.x1);
        roi->Y1(s.y1);
        roi->X2(s.x2);
        roi->Y2(s.y2);
        roi->Name = s.name;
    }
    // Gives the box a colour of its own and hides the line, so the colour and visibility checks
    // compare differing values.
    region(source, 2)->Color = 0x00FF00;
    region(source, 3)->Visible = false;
    ASSERT_TRUE(source.SaveROIs(file)) << source.ROIFileError();

    tyrImageView target;
    loadPattern(*target.Image(), 64, 48);
    target.Regions()->Add(target.Image()); // replaced by the file's regions
    ASSERT_TRUE(target.LoadROIs(file)) << target.ROIFileError();
    // On success the error text is empty.
    EXPECT_EQ(target.ROIFileError(), "");
    ASSERT_EQ(target.Regions()->Count(), 4);
    for (int32_t i = 1; i <= 4; ++i) {
        SCOPED_TRACE(i);
        const Shape& s = kShapes[i - 1];
        const auto roi = region(target, i);
        EXPECT_EQ(roi->ROIType, s.type);
        EXPECT_EQ(roi->X1(), s.x1);
        EXPECT_EQ(roi->Y1(), s.y1);
        EXPECT_EQ(roi->X2(), s.x2);
        EXPECT_EQ(roi->Y2(), s.y2);
        EXPECT_EQ(roi->Name, s.name);
        // Loaded regions take the loading view's image as their parent.
        EXPECT_EQ(roi->ParentImage, target.Image());
        EXPECT_EQ(roi->Color, region(source, i)->Color);
        EXPECT_EQ(roi->Visible, region(source, i)->Visible);
    }

    // The file holds pixel columns and rows from the top-left pixel: the box
    // from X 40, Y 30 on a 48-row image starts at row 48 - 30 = 18.
    std::vector<RegionRecord> records;
    std::string error;
    ASSERT_TRUE(RegionFile::read(file, records, error)) << error;
    ASSERT_EQ(records.size(), 4u);
    // X 40 becomes column 39 and X 10 becomes column 9; Y 2 on 48 rows becomes row 48 − 2 = 46.
    EXPECT_EQ(records[1], (RegionRecord{tyrImgROITBox, 39, 18, 9, 46, "door", 0x00FF00, true}));
}

TEST(ViewRegionFiles, ABadOrForeignFileLeavesTheRegionsAsTheyWere) {
    QTemporaryDir dir;
    const struct {
        const char* label;
        QByteArray text; // empty: no file at all
        const char* errorPart;
    } cases[] = {
        {"missing", {}, "cannot read"},
        {"not JSON", "regions: box 1 2 3 4", "is not a region file"},
        {"truncated", R"({"format": "tyr regions", "version": 1, "regions": [{"type": "box")", "is not a region file"},
        {"foreign JSON", R"({"shapes": []})", "is not a region file"},
        {"JSON array", R"([1, 2])", "is not a region file"},
        {"newer version", R"({"format": "tyr regions", "version": 7, "regions": []})", "newer"},
        {"no list", R"({"format": "tyr regions", "version": 1})", "no \"regions\" list"},
        {"unknown type",
         R"({"format": "tyr regions", "version": 1, "regions": [{"type": "blob", "x1": 1, "y1": 1, "x2": 2, "y2": 2}]})",
         "region 1 has an unknown type \"blob\""},
        {"fractional coordinate",
         R"({"format": "tyr regions", "version": 1, "regions": [
              {"type": "box", "x1": 1, "y1": 1, "x2": 2, "y2": 2},
              {"type": "box", "x1": 1.5, "y1": 1, "x2": 2, "y2": 2}]})",
         "region 2 has no integer \"x1\""},
        {"missing coordinate",
         R"({"format": "tyr regions", "version": 1, "regions": [{"type": "line", "x1": 1, "y1": 1, "x2": 2}]})",
         "no integer \"y2\""},
        {"huge coordinate",
         R"({"format": "tyr regions", "version": 1, "regions": [{"type": "box", "x1": 1e12, "y1": 1, "x2": 2, "y2": 2}]})",
         "no integer \"x1\""},
        {"name not text",
         R"({"format": "tyr regions", "version": 1, "regions": [{"type": "box", "x1": 1, "y1": 1, "x2": 2, "y2": 2, "name": 3}]})",
         "\"name\""},
    };
    tyrImageView view;
    loadPattern(*view.Image(), 32, 32);
    const auto kept = view.Regions()->Add(view.Image());
    kept->ROIType = tyrImgROITBox;
    kept->X1(3);
    kept->X2(9);
    kept->Name = "kept";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const QString path = dir.filePath(QString::fromLatin1(c.label) + QStringLiteral(".json"));
        // The missing case writes no file, so loading fails on reading.
        if (!c.text.isEmpty()) writeText(path, c.text);
        EXPECT_FALSE(view.LoadROIs(path.toStdString()));
        // The error must contain the case's reason; a fractional or out-of-range number counts as
        // "no integer", and the position of the offending region is given from 1.
        EXPECT_NE(view.ROIFileError().find(c.errorPart), std::string::npos) << view.ROIFileError();
        EXPECT_EQ(view.ROIFileError().find('\n'), std::string::npos) << "one line";
        // The failed load keeps the very same region object, with its coordinates.
        ASSERT_EQ(view.Regions()->Count(), 1);
        EXPECT_EQ(region(view, 1), kept);
        EXPECT_EQ(kept->X1(), 3);
        EXPECT_EQ(kept->X2(), 9);
    }
}

TEST(ViewRegionFiles, SavingToAnUnwritablePlaceFailsWithAReasonAndAnEmptySetSaves) {
    tyrImageView view;
    // Writing to a folder that does not exist fails, and the error names the path.
    EXPECT_FALSE(view.SaveROIs("/nonexistent-folder/regions.json"));
    EXPECT_NE(view.ROIFileError().find("cannot write /nonexistent-folder/regions.json"), std::string::npos)
        << view.ROIFileError();

    QTemporaryDir dir;
    const std::string file = dir.filePath(QStringLiteral("none.json")).toStdString();
    // An empty collection still saves.
    ASSERT_TRUE(view.SaveROIs(file)) << view.ROIFileError();
    EXPECT_EQ(view.ROIFileError(), "");
    view.Regions()->Add(view.Image());
    ASSERT_TRUE(view.LoadROIs(file)) << view.ROIFileError();
    EXPECT_EQ(view.Regions()->Count(), 0);
}
