#pragma once
// The public interface of the imaging library: the image object, regions of
// interest and their collection, and the image view control with its events.
// Hosts create the view by class name through tyr::ControlRegistry
// ("tyrImaging.tyrImageView") or directly.
#include "common/Colors.h"
#include "common/Control.h"
#include "common/ControlHost.h"
#include "common/ControlRegistry.h"
#include "common/DeviceContext.h"
#include "common/Error.h"
#include "common/Event.h"
#include "common/MemoryPropertyBag.h"
#include "common/PropertyBag.h"
#include "common/SafeArray.h"
#include "common/SettingsPropertyBag.h"
#include "common/Variant.h"
#include "imaging/image/ImagingEnums.h"
#include "imaging/image/StdPicture.h"
#include "imaging/image/ctyrImage.h"
#include "imaging/regions/cROI.h"
#include "imaging/regions/cROIs.h"
#include "imaging/view/tyrImageView.h"
