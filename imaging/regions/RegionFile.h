#pragma once
// Regions of interest kept in a JSON file, so that a set drawn in one program
// (the image view) can be loaded by another (the `tyr` command's motion zones)
// or by the same view later.
//
// The file is a JSON object:
//   {"format": "tyr regions", "version": 1,
//    "regions": [{"type": "box", "x1": 10, "y1": 20, "x2": 100, "y2": 80, "name": "door"}, ...]}
// Coordinates are pixel columns and rows counted from 0 at the top-left pixel
// of the image, as the view draws them, so they do not depend on the height
// of the image the regions were drawn on. "name", "color" (0xBBGGRR) and
// "visible" are optional.
#include <cstdint>
#include <string>
#include <vector>

#include <tyr/Colors.h>
#include <tyr/Export.h>
#include <tyr/ImagingEnums.h>

namespace tyrImaging {

/// One region as a region file keeps it.
struct TYR_EXPORT RegionRecord {
    /// Point, box, line or circle.
    tyrImgROIType type = tyrImgROITBox;
    /// First point's column, from 0 at the left.
    int32_t x1 = 0;
    /// First point's row, from 0 at the top.
    int32_t y1 = 0;
    /// Second point's column, from 0 at the left.
    int32_t x2 = 0;
    /// Second point's row, from 0 at the top.
    int32_t y2 = 0;
    /// The region's description; empty for none.
    std::string name;
    /// The colour the region is drawn in.
    tyr::Color color = 0x0000FF;
    /// Whether the region is drawn.
    bool visible = true;

    /// Whether two records describe the same region.
    bool operator==(const RegionRecord&) const = default;
};

/// Reads and writes region files. Both calls return false with a one-line
/// reason in `error` on failure; a failed read leaves `regions` as it was.
class TYR_EXPORT RegionFile {
public:
    /// Writes `regions` to `fileName`, replacing the file only once the new
    /// one is complete.
    static bool write(const std::string& fileName, const std::vector<RegionRecord>& regions, std::string& error);
    /// Reads every region of `fileName` into `regions`. A file that is not
    /// JSON, not a region file, of a newer version, or has a region with an
    /// unknown type or a missing or non-integer coordinate is refused whole.
    static bool read(const std::string& fileName, std::vector<RegionRecord>& regions, std::string& error);
    /// The name a region type has in the file: "point", "box", "line" or
    /// "circle"; empty for any other value.
    static std::string typeName(tyrImgROIType type);
};

} // namespace tyrImaging
