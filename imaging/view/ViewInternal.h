#pragma once
// What the imaging library reaches inside an image view: its drawing surface
// and toolbar.
#include <memory>

#include "imaging/view/QtDrawingSurface.h"
#include "imaging/view/ViewToolbar.h"
#include <tyr/Export.h>
#include <tyr/tyrImageView.h>

namespace tyrImaging {

struct TYR_HIDDEN tyrImageView::Internal {
    /// Child widgets of the view, owned by Qt.
    QtDrawingSurface* surface = nullptr;
    ViewToolbar* toolbar = nullptr;

    static const Internal& of(const tyrImageView& view) { return *view.mInternal; }
};

/// The drawing surface the view shows its image on.
inline QtDrawingSurface* surfaceOf(const tyrImageView& view) { return tyrImageView::Internal::of(view).surface; }
/// The view's region-type toolbar.
inline ViewToolbar* toolbarOf(const tyrImageView& view) { return tyrImageView::Internal::of(view).toolbar; }

} // namespace tyrImaging
