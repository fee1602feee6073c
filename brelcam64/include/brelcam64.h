/* brelcam64: the standard and vendor controls of one USB video camera. */
#ifndef BRELCAM64_H
#define BRELCAM64_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define BRELCAM64_API __declspec(dllexport)
#else
#define BRELCAM64_API __attribute__((visibility("default")))
#endif

/* Results of every export. */
#define BRELCAM64_OK 0
#define BRELCAM64_UNAVAILABLE 2 /* no camera, not the named one, or it lacks its vendor unit */
#define BRELCAM64_REJECTED 7    /* type out of range, null output, or the camera refused the call */

/* On entry to a get, this value asks for the control's default instead of its current value
   (standard types 0-11 and every vendor type). */
#define BRELCAM64_ASK_DEFAULT 255

/* Standard control types. 0-11 carry values; 12-14 carry the control's flags,
   BRELCAM64_FLAG_AUTO or BRELCAM64_FLAG_MANUAL. */
enum {
  BRELCAM64_STD_PAN = 0,
  BRELCAM64_STD_WHITE_BALANCE = 1,
  BRELCAM64_STD_CONTRAST = 2,
  BRELCAM64_STD_BRIGHTNESS = 3,
  BRELCAM64_STD_SATURATION = 4,
  BRELCAM64_STD_HUE = 5,
  BRELCAM64_STD_SHARPNESS = 6,
  BRELCAM64_STD_GAMMA = 7,
  BRELCAM64_STD_GAIN = 8,
  BRELCAM64_STD_TILT = 9,
  BRELCAM64_STD_ZOOM = 10,
  BRELCAM64_STD_EXPOSURE = 11,
  BRELCAM64_STD_WHITE_BALANCE_MODE = 12,
  BRELCAM64_STD_HUE_MODE = 13,
  BRELCAM64_STD_EXPOSURE_MODE = 14
};
#define BRELCAM64_FLAG_AUTO 1
#define BRELCAM64_FLAG_MANUAL 2

/* `path` is the camera's DirectShow device path (any letter case), or NULL for the camera with
   the built-in USB ids. The calling thread must have initialised COM. Vendor types are 0-6 with
   one-byte values; types 4 and 5 are written 100 ms after the last set, from a thread timer, so
   the calling thread must dispatch its window messages for the write to happen. */
BRELCAM64_API int JWFI_GetCameraAIStatus(const char* path, int type, int* value);
BRELCAM64_API int JWFI_GetCameraSTDStatus(const char* path, unsigned char type, int32_t* value);
BRELCAM64_API int JWFI_SetCameraAIProperty(const char* path, int type, int value);
BRELCAM64_API int JWFI_SetCameraSTDProperty(const char* path, unsigned char type, int32_t value);

#ifdef __cplusplus
}
#endif

#endif /* BRELCAM64_H */
