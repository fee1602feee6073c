/* zqfwkit: firmware updates of ZQ hubs and of the chips behind them. */
#ifndef ZQFWKIT_H
#define ZQFWKIT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
typedef wchar_t zq_wchar_t;
#define ZQFW_API __declspec(dllexport)
#else
#ifndef __cplusplus
#include <uchar.h>
#endif
/* Paths are UTF-16, as on Windows. */
typedef char16_t zq_wchar_t;
#define ZQFW_API __attribute__((visibility("default")))
#endif

/* Results of every export. */
#define ZQFW_OK 0u
#define ZQFW_NOT_INITIALIZED 1u
#define ZQFW_FAILED 2u
#define ZQFW_BAD_ARGUMENT 3u
#define ZQFW_NO_FILE 4u
#define ZQFW_UNKNOWN_HUB 5u

/* One hub, filled by GetUsbHubList. The strings and the handle stay valid until the next
   GetUsbHubList, InitializeSDK or UninitializeSDK. */
typedef struct UsbHubRecord {
  uint8_t deviceDescriptor[18]; /* as the device returned it */
  uint8_t reserved[6];          /* not written */
  const char* manufacturer;     /* NUL-terminated, at most 255 bytes with the terminator */
  const char* product;
  const char* serialNumber;
  uint64_t portPath; /* one byte per tier, the host controller in the top byte */
  void* handle;      /* opaque */
} UsbHubRecord;

/* One firmware version: kind 0..7, index within the kind, 0xFFFFFFFF when never read. */
typedef struct FwVersionEntry {
  uint32_t kind;
  uint32_t index;
  uint32_t version;
} FwVersionEntry;

typedef void (*ProgressFunc)(void* context, uint64_t percent);

ZQFW_API uint32_t CloseControlPipe(const UsbHubRecord* hub);
ZQFW_API uint32_t DetectUsbHub(uint64_t* count);
ZQFW_API uint32_t GetSpecificFwVersion(const UsbHubRecord* hub, FwVersionEntry* entry);
ZQFW_API uint32_t GetUsbHubFwVersion(const UsbHubRecord* hub, FwVersionEntry* entries, uint64_t maxEntries);
ZQFW_API uint32_t GetUsbHubList(UsbHubRecord* records, uint64_t count);
ZQFW_API void InitializeSDK(void);
ZQFW_API uint32_t InstallHubDriver(void);
ZQFW_API uint32_t QueryUsbHubFwCount(const UsbHubRecord* hub, uint64_t* count);
ZQFW_API uint32_t ResetUsbHub(const UsbHubRecord* hub);
ZQFW_API uint32_t SDKVersion(void);
/* setup: bits 0-7 bmRequestType, 8-15 bRequest, 16-31 wValue, 32-47 wIndex, 48-63 wLength. */
ZQFW_API uint32_t SendControlPipe(const UsbHubRecord* hub, uint64_t setup, uint8_t* data);
ZQFW_API uint32_t SetProgressCallback(void* context, ProgressFunc function);
ZQFW_API void UninitializeSDK(void);
ZQFW_API uint32_t UninstallHubDriver(void);
/* firmware: low 32 bits the kind, high 32 bits the index. */
ZQFW_API uint32_t UpdateFw(const UsbHubRecord* hub, uint64_t firmware, const zq_wchar_t* path);
ZQFW_API uint32_t UsbSelectiveSuspend(uint8_t enable);

#ifdef __cplusplus
}
static_assert(sizeof(UsbHubRecord) == 64, "UsbHubRecord crosses the library boundary");
static_assert(offsetof(UsbHubRecord, manufacturer) == 24);
static_assert(offsetof(UsbHubRecord, product) == 32);
static_assert(offsetof(UsbHubRecord, serialNumber) == 40);
static_assert(offsetof(UsbHubRecord, portPath) == 48);
static_assert(offsetof(UsbHubRecord, handle) == 56);
static_assert(sizeof(FwVersionEntry) == 12);
static_assert(offsetof(FwVersionEntry, version) == 8);
#else
_Static_assert(sizeof(UsbHubRecord) == 64, "UsbHubRecord crosses the library boundary");
_Static_assert(offsetof(UsbHubRecord, handle) == 56, "handle at 56");
_Static_assert(sizeof(FwVersionEntry) == 12, "FwVersionEntry is 12 bytes");
#endif

#endif
