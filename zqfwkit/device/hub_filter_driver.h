// The hub maker's kernel filter driver: its control device, its four requests and the list of
// hubs it serves. Hubs not updated over HID get their control transfers through it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/error_codes.h"

namespace zqi {

// Buffered requests of device type 0x22 with any access.
constexpr DWORD ZqFilterIoctl(DWORD function) { return (0x22u << 16) | (function << 2); }
inline constexpr DWORD ZQ_IOCTL_GET_DEVICE_NUM = ZqFilterIoctl(0x800);
inline constexpr DWORD ZQ_IOCTL_ENUM_DEVICES = ZqFilterIoctl(0x801);
inline constexpr DWORD ZQ_IOCTL_USB_REQUEST = ZqFilterIoctl(0x802);
inline constexpr DWORD ZQ_IOCTL_GET_INSTANCE_ID = ZqFilterIoctl(0x809);
static_assert(ZQ_IOCTL_GET_DEVICE_NUM == 0x222000 && ZQ_IOCTL_ENUM_DEVICES == 0x222004 &&
              ZQ_IOCTL_USB_REQUEST == 0x222008 && ZQ_IOCTL_GET_INSTANCE_ID == 0x222024);

inline constexpr char kZqFilterDevicePath[] = "\\\\.\\zqusbflt";

// Types of a hub in the driver's list.
enum ZQDevType : uint16_t {
  ZQ_DEV_NOT_LISTED = 0,
  ZQ_DEV_HUB = 1,
  ZQ_DEV_HS_HUB_SKIPPED = 2,
};

#pragma pack(push, 1)
// One hub of the ZQ_IOCTL_ENUM_DEVICES reply.
struct ZqFilterDeviceRecord {
  uint32_t handle;
  uint16_t devType;
  uint16_t vid;
  uint16_t pid;
  uint16_t bcdDevice;
  uint16_t bcdUsb;
  uint8_t extra;
};

// Head of the ZQ_IOCTL_GET_DEVICE_NUM and ZQ_IOCTL_ENUM_DEVICES replies.
struct ZqFilterListHeader {
  uint32_t serialNo;
  uint32_t devNum;
};

struct ZqFilterDeviceNum {
  ZqFilterListHeader header;
  ZqFilterDeviceRecord first;
};

// Head of a ZQ_IOCTL_USB_REQUEST; the data (wLength bytes) follows.
struct ZqUsbRequestHeader {
  uint32_t serialNo;
  uint32_t handle;
  uint8_t bmRequestType;
  uint8_t bRequest;
  uint16_t wValue;
  uint16_t wIndex;
  uint16_t wLength;
};
#pragma pack(pop)

// ZQ_IOCTL_GET_INSTANCE_ID, in and out.
struct ZqInstanceIdRequest {
  uint32_t reserved;
  uint32_t handle;
  uint32_t size;
  char instanceId[260];
};

static_assert(sizeof(ZqFilterDeviceRecord) == 15);
static_assert(sizeof(ZqFilterDeviceNum) == 23);
static_assert(sizeof(ZqUsbRequestHeader) == 16);
static_assert(sizeof(ZqInstanceIdRequest) == 272);

inline constexpr size_t kZqUsbRequestData = 256;
inline constexpr size_t kZqUsbRequestBuffer = sizeof(ZqUsbRequestHeader) + kZqUsbRequestData;

struct FilterDeviceEntry {
  std::string instanceId;  // upper case
  uint32_t handle = 0;
  uint16_t devType = ZQ_DEV_NOT_LISTED;
  uint16_t vid = 0;
  uint16_t pid = 0;
  uint16_t bcdDevice = 0;
  uint16_t bcdUsb = 0;
  uint8_t extra = 0;
};

struct FilterDeviceList {
  uint32_t serialNo = 0;  // the driver's list generation, echoed in every request
  std::vector<FilterDeviceEntry> devices;
  std::vector<uint8_t> requestBuffer = std::vector<uint8_t>(kZqUsbRequestBuffer);  // reused by ZQ_IOCTL_USB_REQUEST
};

// A hub as the operating system lists it: what an entry of the driver's list is matched with.
struct FilterHubPlace {
  std::string instanceId;
  uint64_t portLocation = 0;
  uint16_t bcdUsb = 0;  // 0 when not read
};

class HubFilterDriver {
 public:
  HubFilterDriver();
  HubFilterDriver(const HubFilterDriver&) = delete;
  HubFilterDriver& operator=(const HubFilterDriver&) = delete;
  virtual ~HubFilterDriver();

  ResultCode Open();
  // Rebuilds the hub list; a failure empties it and closes the driver, so the next open retries.
  ResultCode GetHubInfo();
  ResultCode Close();

  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE handle() const { return handle_; }
  FilterDeviceList* list() const { return list_.get(); }

  // The list entry of a hub: the one whose id equals the hub's (any case). A driver that
  // reports only the tail of each id leaves entries that several hubs could own: such an entry
  // is taken only when its vendor and product ids are the hub's and every present hub that
  // could own it is this hub or its other half (the same chip: same controller and the same
  // ports below the root port). Of two such entries the one of the hub's own speed wins.
  // DEV_ERR_NO_MATCH_DEVICE when no entry is sure to be this hub's.
  ResultCode FindEntry(const FilterHubPlace& hub, const std::vector<FilterHubPlace>& present, uint32_t& index) const;
  // The same with no other hub present.
  ResultCode FindEntry(const std::string& instanceId, uint32_t& index) const;
  // An entry equal to the whole id, without looking at other hubs.
  bool FindExactEntry(const std::string& instanceId, uint32_t& index) const;

 private:
  ResultCode _ReadHubList();
  bool _ReadInstanceId(uint32_t handle, std::string& id);

  // Entry positions by id, so that matching every hub of a long list stays linear. Built for
  // the list as it stands; a list that was read again, grew or moved is indexed anew. An open
  // table of positions (plus one, zero for a free slot) keyed by the entries' own ids: the
  // first entry of an id holds its slot, and rebuilding it reuses its storage.
  struct EntryIndex {
    const FilterDeviceEntry* entries = nullptr;
    size_t count = 0;
    std::vector<uint32_t> slots;
  };
  const EntryIndex& Indexed() const;
  // Marks the index stale, keeping its storage.
  void _ForgetIndex();

  HANDLE handle_ = INVALID_HANDLE_VALUE;
  std::unique_ptr<FilterDeviceList> list_;
  mutable EntryIndex index_;
};

}  // namespace zqi
