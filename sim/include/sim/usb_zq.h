// ZQ chips on the USB tree: the hub chip (USB 2 and USB 3 hub halves, its HID function) and
// the PD controller that enumerates as a billboard device. Their identity strings are built
// here from what the chip's ROM and firmware hold.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

#include "sim/usb.h"

namespace sim::usb {

// The vendor strings a hub chip serves, one byte per UTF-16 unit. An empty vendor or project
// block is not served (the request stalls).
struct HubStrings {
  std::string token = "ZQ 3.1 Hub";  // string 0x80
  Bytes basic;                       // 0x81, and 0x84 on the USB 3 half
  Bytes dynamic;                     // 0x82, and 0x85
  Bytes firmware;                    // 0x83
  Bytes vendor;                      // 0x86
  Bytes project;                     // 0x8A
};

// Builds a hub chip's strings from its fields.
//   basic:    [0] string format level, [1-4] mask project code, [5] mask hardware, [6-7] mask
//             firmware, [8-13] mask IC type (chip number, chip version), [14-17] running project
//             code, [18] running hardware, [19-20] running firmware, [21-26] running IC type,
//             [27-30] firmware version
//   dynamic:  [0] running mode ('M' mask ROM, 'F' flash), [1] SuperSpeed ports, [2] high-speed
//             ports, [3-6] connection status, [7] charging ports, [8] non-removable ports,
//             [9] bonding (a raw byte), [10-16] chip-specific bytes
//   firmware: fields of 7, 12 and 12 characters
//   vendor:   [0-1] vendor format, [2-20] one byte per chip family behind the hub; served from
//             format level 3 (levels go on past 9 in letters: 'A' is 10)
//   project:  project name, parts joined by '_'; served from format level 8
class SIM_API HubStringsBuilder {
 public:
  explicit HubStringsBuilder(const std::string& chipNumber = "4796", int chipVersion = 50);

  HubStringsBuilder& FormatLevel(char level);
  HubStringsBuilder& MaskProject(const std::string& code, char hardware = '0', const std::string& firmware = "00");
  HubStringsBuilder& RunningProject(const std::string& code, char hardware = '0', const std::string& firmware = "00");
  HubStringsBuilder& FirmwareVersion(const std::string& fourDigits);
  HubStringsBuilder& MaskRom(bool on = true);
  HubStringsBuilder& PortCounts(int superSpeed, int highSpeed);
  HubStringsBuilder& Bonding(uint8_t raw);
  // Raw bytes (or characters) into a block at an offset; the block grows as needed.
  HubStringsBuilder& Basic(size_t offset, const Bytes& raw);
  HubStringsBuilder& Dynamic(size_t offset, const Bytes& raw);
  HubStringsBuilder& Dynamic(size_t offset, uint8_t raw) { return Dynamic(offset, Bytes{raw}); }
  HubStringsBuilder& Firmware(const std::string& a, const std::string& b, const std::string& c);
  HubStringsBuilder& FirmwareByte(size_t offset, uint8_t raw);
  HubStringsBuilder& VendorFormat(const std::string& twoDigits);
  HubStringsBuilder& Vendor(size_t offset, uint8_t raw);  // raw byte or a character such as '1'
  HubStringsBuilder& ServeVendor(bool on);
  HubStringsBuilder& Project(const std::string& text);
  HubStringsBuilder& ServeProject(bool on);
  HubStringsBuilder& Token(const std::string& token);

  HubStrings Build() const;

  // The old ZQ472x-31/32 chip: it answers every vendor string index (0x81-0x86, 0x8A) with its
  // product text.
  static HubStrings Legacy472x();

 private:
  HubStrings strings_;
  std::optional<bool> serveVendor_, serveProject_;
  std::string projectText_ = "ZQ_DOCK_DEMO";
};

struct ZqHubOptions {
  std::string name = "zqhub";
  uint16_t vid = 0x2B1D;
  uint16_t pid = 0x0E47;   // USB 2 half
  uint16_t pid3 = 0x0E48;  // USB 3 half; 0 for a USB 2 only hub
  uint16_t bcdUSB3 = 0x0320;  // the USB 3 half's bcdUSB
  uint16_t bcdDevice = 0x0105;
  uint8_t ports = 4;
  std::string manufacturer = "ZQ";
  std::string product = "ZQ USB Hub";
  std::string serial;
  HubStrings strings = HubStringsBuilder().Build();
  std::optional<Port> superSpeedAt;  // default: the twin port of the parent

  // The HID function on an internal port of the USB 2 half.
  bool hid = false;
  uint16_t hidPid = 0x0E50;
  uint8_t hidPort = 0;  // 0: the port after the last downstream port
  uint16_t hidFeatureLength = 65;
  bool packedHidWrites = true;  // an OUT transfer of at most 56 bytes may ride in its setup report

  // How the filter driver lists each half; none: the driver does not serve it.
  std::optional<uint16_t> filterType = 1;
  std::optional<uint16_t> filterType3 = 1;
  uint8_t filterExtra = 0;
};

// The ZQ hub chip. Every transfer of its faces reaches requests(); handlers for the chip's
// vendor requests are registered there.
class SIM_API ZqHubChip : public Chip {
 public:
  explicit ZqHubChip(std::string name) : Chip(std::move(name)) {}
  UsbDevice& usb2() const { return *usb2_; }
  UsbDevice* usb3() const { return usb3_; }
  UsbDevice* hidFunction() const { return hidFunction_; }
  HidCollection* hid() const;

  const HubStrings& strings() const { return strings_; }
  // New identity strings on every face (the host reads them at its next request).
  void SetStrings(const HubStrings& strings);

  bool packedHidWrites = true;
  static constexpr size_t kPackLimit = 56;

 private:
  friend SIM_API ZqHubChip& AddZqHub(Tree& tree, Port at, const ZqHubOptions& options);
  UsbDevice* usb2_ = nullptr;
  UsbDevice* usb3_ = nullptr;
  UsbDevice* hidFunction_ = nullptr;
  HubStrings strings_;
};

SIM_API ZqHubChip& AddZqHub(Tree& tree, Port at, const ZqHubOptions& options);
// A zqHub device's identity strings as a machine description gives them (its "chip").
HubStrings HubStringsOfDescription(const nlohmann::json& device);

// The PD controller's string blocks, served at 0x81 (static), 0x82 (firmware), 0x83 (dynamic)
// and 0x84 (project).
struct PdStrings {
  Bytes staticBlock;
  Bytes firmware;
  Bytes dynamic;
  Bytes project;
};

//   static:  [0] format ('1'; 0 on the ZQ8372), [1-7] project, [8-11] chip token, [12-13] chip
//            version, then the firmware version
//   dynamic: [0] run state ('0' mask ROM, '1' bank 0, '2' bank 1), [1-2] I2C slave address as
//            two hexadecimal digits, [3] code-sign state ('_' none)
class SIM_API PdStringsBuilder {
 public:
  explicit PdStringsBuilder(const std::string& chipToken = "8373", int chipVersion = 10);
  PdStringsBuilder& RunState(char state);
  PdStringsBuilder& SlaveAddress(uint8_t address);
  PdStringsBuilder& CodeSign(char state);
  PdStringsBuilder& Static(size_t offset, const Bytes& raw);
  PdStringsBuilder& Firmware(const std::string& a, const std::string& b, const std::string& c);
  PdStringsBuilder& Project(const std::string& text);
  PdStrings Build() const { return strings_; }

 private:
  PdStrings strings_;
};

struct PdOptions {
  std::string name = "zqpd";
  uint16_t vid = 0x2B1D;
  uint16_t pid = 0x5411;
  uint16_t bcdDevice = 0x0100;
  uint16_t bcdUSB = 0x0201;
  std::string manufacturer = "ZQ";
  std::string product = "ZQ PD Billboard";
  std::string serial;
  PdStrings strings = PdStringsBuilder().Build();
  bool answersStringQuery = true;  // vendor request 0x82 (2, 2) answers 02 0F
};

class SIM_API ZqPdChip : public Chip {
 public:
  explicit ZqPdChip(std::string name) : Chip(std::move(name)) {}
  UsbDevice& device() const { return *device_; }
  const PdStrings& strings() const { return strings_; }
  void SetStrings(const PdStrings& strings);

 private:
  friend SIM_API ZqPdChip& AddZqPd(Tree& tree, Port at, const PdOptions& options);
  UsbDevice* device_ = nullptr;
  PdStrings strings_;
};

SIM_API ZqPdChip& AddZqPd(Tree& tree, Port at, const PdOptions& options);

}  // namespace sim::usb
