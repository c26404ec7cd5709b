#pragma once
// The public interface of the imaging library: the image object, regions of
// interest and their collection, and the image view control with its events.
// Hosts create the view directly or by class name through
// tyr::ControlRegistry ("tyrImaging.tyrImageView").
#include <tyr/Colors.h>
#include <tyr/Control.h>
#include <tyr/ControlHost.h>
#include <tyr/ControlRegistry.h>
#include <tyr/DeviceContext.h>
#include <tyr/Error.h>
#include <tyr/Event.h>
#include <tyr/Export.h>
#include <tyr/ImagingEnums.h>
#include <tyr/MemoryPropertyBag.h>
#include <tyr/Nearest.h>
#include <tyr/NumThreads.h>
#include <tyr/PropertyBag.h>
#include <tyr/RegionFile.h>
#include <tyr/RowOrder.h>
#include <tyr/SafeArray.h>
#include <tyr/SettingsPropertyBag.h>
#include <tyr/StdPicture.h>
#include <tyr/Variant.h>
#include <tyr/cROI.h>
#include <tyr/cROIs.h>
#include <tyr/ctyrImage.h>
#include <tyr/tyrImageView.h>

/// Registers the library's controls ("tyrImaging.tyrImageView") with
/// tyr::ControlRegistry. Any number of calls, from any thread, register once.
extern "C" TYR_EXPORT void tyrImagingRegisterControls();

namespace tyrImaging::detail {
/// Every program that includes this header registers the controls as it
/// starts, and so also links the library however few of its symbols it names
/// (linkers that drop unused libraries, static linking).
inline const bool controlsRegistered = (tyrImagingRegisterControls(), true);
} // namespace tyrImaging::detail
