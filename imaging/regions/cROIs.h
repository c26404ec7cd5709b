#pragma once
// The ordered collection of the regions of one image view, and the only
// factory of regions. Positions are 1-based; keys are optional and unique
// without regard to letter case. A failing call raises a tyr::Error and leaves
// the collection as it was.
#include <cstdint>
#include <memory>
#include <string>

#include <tyr/Export.h>
#include <tyr/KeyedCollection.h>
#include <tyr/Variant.h>
#include <tyr/cROI.h>

namespace tyrImaging {

class ctyrImage;
class tyrImageView;

/// The ordered collection of the regions of one image view (tyrImageView::Regions),
/// and the only factory of regions. Positions are 1-based; keys are optional
/// and unique without regard to letter case; a failing call raises a
/// tyr::Error and leaves the collection as it was.
class TYR_EXPORT cROIs {
public:
    cROIs(const cROIs&) = delete;
    cROIs& operator=(const cROIs&) = delete;
    ~cROIs();

    /// Adds a ROI to the regions collection. Must add ref to the tyrImageView image object.
    /// Image may be null; an empty key adds the region without a key.
    std::shared_ptr<cROI> Add(const std::shared_ptr<ctyrImage>& Image, const std::string& sKey = {});
    /// Returns a particular ROI: a number is a 1-based position, a text is a key.
    std::shared_ptr<cROI> Item(const tyr::Variant& vntIndexKey) const;
    /// The same as Item.
    std::shared_ptr<cROI> operator[](const tyr::Variant& vntIndexKey) const { return Item(vntIndexKey); }
    /// Returns the number of ROIs in this collection.
    int32_t Count() const noexcept { return mCol.count(); }
    /// Removes a ROI from the collection.
    void Remove(const tyr::Variant& vntIndexKey);

    /// Enumeration in collection order (range-for). The enumerator walks positions,
    /// so a collection changed during the walk is never read out of bounds.
    class Enumerator {
    public:
        /// The end of the walk: reached when the position passes Count.
        struct Sentinel {};
        /// Starts at a 1-based position of `owner`.
        Enumerator(const cROIs* owner, int32_t position) : mOwner(owner), mPosition(position) {}
        /// The region at the current position.
        std::shared_ptr<cROI> operator*() const { return mOwner->Item(tyr::Variant(mPosition)); }
        /// Moves to the next position.
        Enumerator& operator++() {
            ++mPosition;
            return *this;
        }
        ///@{
        /// Whether the walk has passed the last region.
        bool operator==(Sentinel) const noexcept { return mPosition > mOwner->Count(); }
        bool operator!=(Sentinel s) const noexcept { return !(*this == s); }
        ///@}

    private:
        const cROIs* mOwner;
        int32_t mPosition;
    };
    /// An enumerator at the first region.
    Enumerator begin() const { return Enumerator(this, 1); }
    /// The end of the walk.
    Enumerator::Sentinel end() const { return {}; }
    /// An enumerator at the first region (the same as begin).
    Enumerator NewEnum() const { return begin(); }

private:
    cROIs() = default;
    friend class tyrImageView;
    friend struct cROI::Internal;
    static std::shared_ptr<cROIs> create();

    tyr::KeyedCollection<std::shared_ptr<cROI>> mCol;
};

} // namespace tyrImaging
