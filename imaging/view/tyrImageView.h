#pragma once
// The image view control: shows one image object unscaled with its regions of
// interest over it, lets the user create, move and remove regions with the
// mouse (the host may veto each action), and keeps its settings in the host's
// property bag. Created by hosts as "tyrImaging.tyrImageView".
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>

#include <tyr/Colors.h>
#include <tyr/Control.h>
#include <tyr/Event.h>
#include <tyr/Export.h>
#include <tyr/ImagingEnums.h>

class QMenu;
class QAction;

namespace tyrImaging {

class ctyrImage;
class cROI;
class cROIs;

/// Border of the image view.
enum tyrImgBorderStyle : int32_t {
    tyrImgBorderNone = 0,   ///< No border.
    tyrImgBorderSingle = 1, ///< A single-line border.
};

/// The image view control: shows one image object unscaled at its top-left
/// corner, draws the regions of interest over it and a highlight pixel, and lets
/// the user create (drag), move (drag the handle) and remove (right-click the
/// handle) regions, asking the host first through events with a Cancel flag.
/// Hosts create it directly or by the class name "tyrImaging.tyrImageView"
/// (tyr::ControlRegistry), then give it its settings with InitProperties or
/// ReadProperties.
class TYR_EXPORT tyrImageView : public QWidget, public tyr::Control {
    Q_OBJECT
public:
    /// A view with a new, empty image object and no regions.
    explicit tyrImageView(QWidget* parent = nullptr);
    /// Empties the image object for every holder (ClearImageData) and lets go of
    /// the image and the regions.
    ~tyrImageView() override;
    tyrImageView(const tyrImageView&) = delete;
    tyrImageView& operator=(const tyrImageView&) = delete;

    ///@{
    /// Collection ofROI objects ( region of intrests).
    /// Created empty on first use when there is none.
    std::shared_ptr<cROIs> Regions();
    void Regions(std::shared_ptr<cROIs> value);
    ///@}
    ///@{
    /// Returns/Sets whether the image is automatically redrawn on new image data.
    bool AutoRedraw() const noexcept { return mAutoRedraw; }
    void AutoRedraw(bool value);
    ///@}
    ///@{
    /// The ctyrImage displayed in the tyrImageView.
    /// The object itself, shared; assigning makes it every region's parent image.
    std::shared_ptr<ctyrImage> Image() const { return mImage; }
    void Image(std::shared_ptr<ctyrImage> value);
    ///@}
    /// Returns a Windows handle to  the drawing window.
    uintptr_t hWnd() const;
    /// Returns a Windows handle to the device context of the drawing window.
    int32_t hDC() const;
    /// Shows the about form.
    void About();
    ///@{
    /// Returns/sets the background color used to display text and graphics in an object.
    tyr::Color BackColor() const;
    void BackColor(tyr::Color value);
    ///@}
    ///@{
    /// Returns/sets a value that determines whether an object can respond to user-generated events.
    /// Kept and persisted only: the view's own behaviour does not depend on it.
    bool Enabled() const noexcept { return mEnabled; }
    void Enabled(bool value);
    ///@}
    ///@{
    /// Returns/sets the border style for an object.
    tyrImgBorderStyle BorderStyle() const;
    void BorderStyle(tyrImgBorderStyle value);
    ///@}
    /// Forces a complete repaint of a object.
    void Refresh();
    ///@{
    /// Returns/sets the foreground color used to display text and graphics in an object.
    tyr::Color ForeColor() const;
    void ForeColor(tyr::Color value);
    ///@}
    ///@{
    /// Returns/Sets the  type of ROI that will be drawn with the mouse.
    /// Stored unchecked; a value outside 0 to 3 gives regions that draw nothing.
    tyrImgROIType DefaultROIType() const noexcept { return mDefaultROIType; }
    void DefaultROIType(tyrImgROIType value);
    ///@}
    ///@{
    /// Shows/Hides ROIType toolbar.
    bool ShowToolbar() const noexcept { return mShowToolbar; }
    void ShowToolbar(bool value);
    ///@}
    ///@{
    /// Returns/Sets the color of the highlight pixel.
    tyr::Color HighLightPixelColor() const noexcept { return mHighLightPixelColor; }
    void HighLightPixelColor(tyr::Color value);
    ///@}
    ///@{
    /// Allow user to create ROI.
    bool AllowCreateROI() const noexcept { return mAllowCreateROI; }
    void AllowCreateROI(bool value);
    ///@}
    ///@{
    /// Returns/Set whether a user can move the ROI.
    bool AllowROIMove() const noexcept { return mAllowROIMove; }
    void AllowROIMove(bool value);
    ///@}
    ///@{
    /// Returns/Set whether ROI can be removed by end user.
    bool AllowROIRemove() const noexcept { return mAllowROIRemove; }
    void AllowROIRemove(bool value);
    ///@}
    ///@{
    /// Returns/Sets whether the highlight pixel should be shown.
    bool HighlightPixel() const noexcept { return mHighlightPixel; }
    void HighlightPixel(bool value);
    ///@}
    /// Sets the X and Y location of the Highlight Pixel when a valid image is present.
    /// Image coordinates: X from 1 at the left, Y from 1 at the bottom; no range test.
    void SetHightlightPixelXY(int32_t lX, int32_t lY);
    /// Same as SetHightlightPixelXY.
    void SetHighlightPixelXY(int32_t lX, int32_t lY) { SetHightlightPixelXY(lX, lY); }

    /// Saves the regions to a region file (see tyrImaging::RegionFile): each
    /// region's type, its two points, name, colour and visibility. False, with
    /// ROIFileError saying why, when the file cannot be written or a region
    /// has a type no region file holds.
    bool SaveROIs(const std::string& FileName);
    /// Replaces the regions with those of a region file, each on the view's
    /// image, in the file's order, and repaints. False, with ROIFileError
    /// saying why and the regions as they were, for a missing, unreadable,
    /// malformed or foreign file.
    bool LoadROIs(const std::string& FileName);
    /// Why the last SaveROIs or LoadROIs failed; empty after a success.
    std::string ROIFileError() const { return mROIFileError; }

    /// Indicates a user is beginning to  move a ROI. (Cancel, ROIIndex)
    tyr::Event<bool, int32_t> ROIUserMoveBegin;
    /// Indicates an ROI move has completed.
    tyr::Event<> ROIUserMoveEnd;
    /// Indicates a user is beginning to add a ROI. (Cancel)
    tyr::Event<bool> ROIUserAddBegin;
    /// Indicates a user has finished adding a ROI.
    tyr::Event<> ROIUserAddEnd;
    /// Indicates a users is trying to remove a ROI. (Cancel, ROIIndex)
    tyr::Event<bool, int32_t> ROIUserRemoveBegin;
    /// Occurs when the user presses and then releases a mouse button over an object.
    tyr::Event<> Click;
    /// Occurs when the user presses and releases a mouse button and then presses and releases it again over an object.
    tyr::Event<> DblClick;
    /// Occurs when the user presses a key while an object has the focus. (KeyCode, Shift)
    tyr::Event<int16_t, int16_t> KeyDown;
    /// Occurs when the user presses and releases an ANSI key. (KeyAscii)
    tyr::Event<int16_t> KeyPress;
    /// Occurs when the user releases a key while an object has the focus. (KeyCode, Shift)
    tyr::Event<int16_t, int16_t> KeyUp;
    /// Occurs when user clicks the mouse. (Button, Shift, X, Y; X and Y in twips)
    tyr::Event<int16_t, int16_t, float, float> MouseDown;
    /// Occurs when the user moves the mouse.
    tyr::Event<int16_t, int16_t, float, float> MouseMove;
    /// Occurs when the user releases the mouse button while an object has the focus.
    tyr::Event<int16_t, int16_t, float, float> MouseUp;

    /// An error left one of the view's handlers of a toolkit notification (a
    /// mouse, key, menu, toolbar or repaint notification, or a host handler run
    /// from one). The toolkit cannot carry it further, so it ends up here, with
    /// its code and message; the handler stopped where the error happened.
    tyr::Event<int32_t, std::string> handlerError;

    // tyr::Control
    void InitProperties() override;
    void ReadProperties(tyr::PropertyBag& bag) override;
    void WriteProperties(tyr::PropertyBag& bag) override;

    /// The pop-up menu offered on a region's handle ("Remove ROI").
    QMenu* popupMenu() const noexcept { return mnuPopup; }

protected:
    /// Lays out the toolbar and the drawing surface for the new size.
    void resizeEvent(QResizeEvent* event) override;

public:
    /// The library's side of the view (its drawing surface and toolbar),
    /// defined inside the library only.
    struct Internal;

private:
    cROIs& regions();
    void layoutView();
    void applyShowToolbar();
    void paintRoutine();
    void DrawHighlightPixel();
    void SyncToolbarButtons();
    void onNewImageData();
    void connectImage();

    void surfaceMouseDown(int16_t& Button, int16_t& Shift, float& X, float& Y);
    void surfaceMouseMove(int16_t& Button, int16_t& Shift, float& X, float& Y);
    void surfaceMouseUp(int16_t& Button, int16_t& Shift, float& X, float& Y);
    void toolbarButtonClick(const std::string& key);
    void toolbarMouse(tyr::Event<int16_t, int16_t, float, float>& event, int16_t& Button, int16_t& Shift, float& X,
                      float y);
    void mnuRemoveROIClick();

    void creationClamp(float& X, float& Y) const;
    void moveClamp(float& X, float& Y) const;
    float toTwipsX(float pixels) const;
    float toTwipsY(float pixels) const;
    /// Runs a handler of a toolkit notification; an error that leaves it goes
    /// to handlerError instead of into the toolkit.
    template <class F>
    void guarded(F&& handler);

    std::unique_ptr<Internal> mInternal;
    QMenu* mnuPopup = nullptr;
    QAction* mnuRemoveROI = nullptr;

    std::shared_ptr<ctyrImage> mImage;
    tyr::Connection mImageConnection;
    std::shared_ptr<cROIs> mRegions;
    bool mAutoRedraw = false;
    bool mAllowROIRemove = false;
    bool mAllowCreateROI = false;
    bool mAllowROIMove = false;
    tyr::Color mHighLightPixelColor = 0;
    tyrImgROIType mDefaultROIType = tyrImgROITPoint;
    bool mShowToolbar = false;
    bool mEnabled = false;
    bool mHighlightPixel = false;
    int32_t mHighlightX = 0;
    int32_t mHighlightY = 0;
    float mStartX = 0;
    float mStartY = 0;
    float mCurrentX = 0;
    float mCurrentY = 0;
    std::shared_ptr<cROI> mCurrentROI;
    int32_t mRemoveIndex = 0;
    bool mMoving = false;
    int32_t mMoveDX = 0;
    int32_t mMoveDY = 0;

    std::string mROIFileError;

    tyr::Connection mSurfaceConnections[9];
    tyr::Connection mToolbarConnections[6];
};

} // namespace tyrImaging
