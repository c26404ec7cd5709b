/*
 * Each request number is WM_CAP_START plus a fixed offset, and a compile-time check pins five of
 * the results, so a changed base or offset stops the build instead of shifting the numbers that
 * callers exchange.
 */
#pragma once
// Numbers of the capture window's requests.
#include <cstdint>

namespace tyrCamControls::service {

// The base all the requests count from: moving it moves every number below at once.
constexpr uint32_t WM_USER = 1024;
constexpr uint32_t WM_CAP_START = WM_USER;
constexpr uint32_t WM_CAP_SET_CALLBACK_FRAME = WM_CAP_START + 5;
constexpr uint32_t WM_CAP_SET_CALLBACK_VIDEOSTREAM = WM_CAP_START + 6;
constexpr uint32_t WM_CAP_DRIVER_CONNECT = WM_CAP_START + 10;
constexpr uint32_t WM_CAP_DRIVER_DISCONNECT = WM_CAP_START + 11;
constexpr uint32_t WM_CAP_DRIVER_GET_NAMEA = WM_CAP_START + 12;
constexpr uint32_t WM_CAP_DRIVER_GET_VERSIONA = WM_CAP_START + 13;
constexpr uint32_t WM_CAP_DRIVER_GET_CAPS = WM_CAP_START + 14;
constexpr uint32_t WM_CAP_FILE_SET_CAPTURE_FILEA = WM_CAP_START + 20;
constexpr uint32_t WM_CAP_EDIT_COPY = WM_CAP_START + 30;
constexpr uint32_t WM_CAP_DLG_VIDEOFORMAT = WM_CAP_START + 41;
constexpr uint32_t WM_CAP_DLG_VIDEOSOURCE = WM_CAP_START + 42;
constexpr uint32_t WM_CAP_GET_VIDEOFORMAT = WM_CAP_START + 44;
constexpr uint32_t WM_CAP_SET_PREVIEW = WM_CAP_START + 50;
constexpr uint32_t WM_CAP_SET_PREVIEWRATE = WM_CAP_START + 52;
constexpr uint32_t WM_CAP_GET_STATUS = WM_CAP_START + 54;
constexpr uint32_t WM_CAP_GRAB_FRAME = WM_CAP_START + 60;
constexpr uint32_t WM_CAP_SEQUENCE = WM_CAP_START + 62;
constexpr uint32_t WM_CAP_SEQUENCE_NOFILE = WM_CAP_START + 63;
constexpr uint32_t WM_CAP_SET_SEQUENCE_SETUP = WM_CAP_START + 64;
constexpr uint32_t WM_CAP_GET_SEQUENCE_SETUP = WM_CAP_START + 65;
constexpr uint32_t WM_CAP_ABORT = WM_CAP_START + 69;

// Worked through: 1024 + 5 = 1029, + 10 = 1034, + 54 = 1078, + 60 = 1084 and + 69 = 1093; a wrong
// base or offset in any of these five fails to compile.
static_assert(WM_CAP_SET_CALLBACK_FRAME == 1029 && WM_CAP_DRIVER_CONNECT == 1034 && WM_CAP_GET_STATUS == 1078 &&
              WM_CAP_GRAB_FRAME == 1084 && WM_CAP_ABORT == 1093);

// Virtual key code of Escape, the default abort key.
constexpr uint32_t VK_ESCAPE = 0x1B;

} // namespace tyrCamControls::service
