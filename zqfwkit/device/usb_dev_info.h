// Records of enumerated USB devices: what the operating system reports about a device and
// what a ZQ hub or PD chip reports about itself in its vendor string descriptors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct _SP_DEVINFO_DATA;

namespace zqi {

// How a device is reached.
enum InstTarget : uint32_t {
  INST_TARGET_HUB = 0,
  INST_TARGET_BILLBOARD = 1,
  INST_TARGET_DFU = 2,
  INST_TARGET_SDCR = 3,
  INST_TARGET_SIMCR = 4,
  INST_TARGET_HID = 5,
  INST_TARGET_NOT_SET = 6,
};

inline constexpr size_t kDeviceDescriptorSize = 18;
inline constexpr size_t kUsbStringSize = 255;
inline constexpr size_t kStringBlockSize = 64;

// The hub's HID interface and its report lengths as the HID class driver reports them.
struct HidInfo {
  std::string path;
  uint16_t inputReportLength = 0;
  uint16_t outputReportLength = 0;
  uint16_t featureReportLength = 0;
};

class UsbDevInfo {
 public:
  UsbDevInfo() = default;
  UsbDevInfo(const UsbDevInfo&) = default;
  UsbDevInfo& operator=(const UsbDevInfo&) = default;
  virtual ~UsbDevInfo() = default;

  // Sets portLocation and the port number derived from it.
  void SetPortLocation(uint64_t location);
  // Sets portLocation and the device's own port on its parent (when known, not 0), which the
  // chain cannot always hold: a controller numbered 255 or more leaves it no root-port byte.
  void SetPortLocation(uint64_t location, uint32_t ownPort);

  // Fields of the device descriptor (multi-byte fields are little-endian on the wire).
  uint16_t BcdUsb() const { return Word(2); }
  uint8_t DeviceClass() const { return deviceDescriptor[4]; }
  uint16_t VendorId() const { return Word(8); }
  uint16_t ProductId() const { return Word(10); }
  uint16_t BcdDevice() const { return Word(12); }
  uint8_t ManufacturerIndex() const { return deviceDescriptor[14]; }
  uint8_t ProductIndex() const { return deviceDescriptor[15]; }
  uint8_t SerialNumberIndex() const { return deviceDescriptor[16]; }
  bool IsSuperSpeed() const { return BcdUsb() >= 0x300; }

  std::string path;
  uint64_t portLocation = 0;
  uint32_t portNumber = 0;
  std::string instanceId;
  uint8_t userConnectable = 0;
  uint8_t deviceDescriptor[kDeviceDescriptorSize] = {};
  char manufacturer[kUsbStringSize] = {};
  char product[kUsbStringSize] = {};
  char serialNumber[kUsbStringSize] = {};
  uint32_t instTarget = INST_TARGET_NOT_SET;
  std::shared_ptr<HidInfo> hidInfo;

 private:
  uint16_t Word(size_t offset) const {
    return static_cast<uint16_t>(deviceDescriptor[offset] | (deviceDescriptor[offset + 1] << 8));
  }
};

// A hub reached through the USB hub interface class, with its vendor string blocks. The
// blocks lie back to back (basic, dynamic, firmware, vendor, project), narrowed, zero-filled.
class ZqHubInfo : public UsbDevInfo {
 public:
  enum Block { BASIC = 0, DYNAMIC = 1, FIRMWARE = 2, VENDOR = 3, PROJECT = 4, BLOCK_COUNT = 5 };

  ZqHubInfo();
  ZqHubInfo(const ZqHubInfo&) = default;
  ZqHubInfo& operator=(const ZqHubInfo&) = default;
  ~ZqHubInfo() override;

  uint8_t* basic() { return strings[BASIC]; }
  uint8_t* dynamic() { return strings[DYNAMIC]; }
  uint8_t* firmware() { return strings[FIRMWARE]; }
  uint8_t* vendor() { return strings[VENDOR]; }
  uint8_t* project() { return strings[PROJECT]; }
  const uint8_t* basic() const { return strings[BASIC]; }
  const uint8_t* dynamic() const { return strings[DYNAMIC]; }
  const uint8_t* firmware() const { return strings[FIRMWARE]; }
  const uint8_t* vendor() const { return strings[VENDOR]; }
  const uint8_t* project() const { return strings[PROJECT]; }

  uint8_t strings[BLOCK_COUNT][kStringBlockSize] = {};

  // The device record decodes the blocks in place once; the bytes as the hub sent them stay
  // here, so that identifying the chip again gives the same answer.
  bool decoded = false;
  uint8_t stringsAsRead[BLOCK_COUNT][kStringBlockSize] = {};
};

// A ZQ8372/ZQ8373 PD controller that enumerates as a billboard device, with its PD string blocks.
class ZqPdInfo : public UsbDevInfo {
 public:
  enum Block { STATIC = 0, FIRMWARE = 1, DYNAMIC = 2, PROJECT = 3, BLOCK_COUNT = 4 };

  ZqPdInfo();
  ZqPdInfo(const ZqPdInfo&) = default;
  ZqPdInfo& operator=(const ZqPdInfo&) = default;
  ~ZqPdInfo() override;

  uint8_t* staticBlock() { return strings[STATIC]; }
  uint8_t* firmware() { return strings[FIRMWARE]; }
  uint8_t* dynamic() { return strings[DYNAMIC]; }
  uint8_t* project() { return strings[PROJECT]; }
  const uint8_t* staticBlock() const { return strings[STATIC]; }
  const uint8_t* firmware() const { return strings[FIRMWARE]; }
  const uint8_t* dynamic() const { return strings[DYNAMIC]; }
  const uint8_t* project() const { return strings[PROJECT]; }

  uint8_t strings[BLOCK_COUNT][kStringBlockSize] = {};

  bool decoded = false;
  uint8_t stringsAsRead[BLOCK_COUNT][kStringBlockSize] = {};
};

// The device's own port on its parent hub: the lowest non-zero byte of a port location.
uint32_t PortNumberOf(uint64_t portLocation);

// Port location of a device: one byte per hop, the host controller's number plus 1 in the
// most significant byte, the device's own port in the lowest non-zero byte; 0 when the
// device's own address cannot be read.
uint64_t GetPortLocation(const _SP_DEVINFO_DATA* device, uint32_t* ownPort = nullptr);

}  // namespace zqi
