/*
 * Add is the only place a cROI is built; it sets the parent image before storing the region in the
 * keyed collection.
 */
#include <tyr/cROIs.h>

#include <tyr/ctyrImage.h>

namespace tyrImaging {

cROIs::~cROIs() = default;

// Uses new because the constructor is private, which make_shared cannot reach.
std::shared_ptr<cROIs> cROIs::create() { return std::shared_ptr<cROIs>(new cROIs()); }

std::shared_ptr<cROI> cROIs::Add(const std::shared_ptr<ctyrImage>& Image, const std::string& sKey) {
    std::shared_ptr<cROI> roi(new cROI());
    roi->ParentImage = Image;
    mCol.add(roi, sKey);
    return roi;
}

std::shared_ptr<cROI> cROIs::Item(const tyr::Variant& vntIndexKey) const { return mCol.item(vntIndexKey); }

void cROIs::Remove(const tyr::Variant& vntIndexKey) { mCol.remove(vntIndexKey); }

} // namespace tyrImaging
