// The SPI flash behind a ZQ hub, erased, read and written through the hub's ISP requests.
#pragma once

#include <cstdint>
#include <memory>

#include "device/hub_vendor_command.h"
#include "engine/isp_ctrl.h"
#include "foundation/flash_table.h"

namespace zqi {

class HubFlashProgramer : public IProgramer {
 public:
  // Address forms of the hub's flash requests; kFormNone: the range cannot be reached.
  enum AddressForm : uint8_t { kForm20Bit = 0, kForm24Bit = 1, kForm32Bit = 2, kFormNone = 3 };

  // A programmer for the identified part on the device. A record the programmer cannot drive
  // (more unprotect opcodes than it holds, a page size of 0) is refused with
  // ZQ_ERR_INVALID_PARAM; a device that cannot be opened gives the transport's code.
  static ResultCode Create(const FlashTableItem& item, DevicePtr device, std::unique_ptr<HubFlashProgramer>& out);
  ~HubFlashProgramer() override;

  bool IsSameDevice(DevicePtr device) override;
  uint64_t GetReadSize() override;
  uint64_t GetWriteSize() override;
  uint64_t GetFlashSize() override;
  uint64_t GetEraseSize(uint64_t address) override;
  ResultCode TurnOn() override;
  ResultCode TurnOff() override;
  ResultCode CheckRegion(uint64_t address, uint64_t size) override;
  ResultCode Erase(uint64_t address, uint64_t size) override;
  ResultCode Erase() override;
  ResultCode ReadData(uint64_t address, uint8_t* buffer, uint64_t size) override;
  ResultCode ProgramData(uint64_t address, const uint8_t* data, uint64_t size) override;

  const FlashTableItem& item() const { return item_; }
  // No status poll after program commands (the slave path); `Create` takes the chip's default.
  void SetNoWait(bool on) { noWait_ = on ? 1 : 0; }
  bool noWait() const { return noWait_ != 0; }
  uint8_t addressCapability() const { return capability_; }
  uint64_t pageSize() const { return pageSize_; }
  uint64_t eraseUnit() const { return eraseUnit_; }
  uint32_t eraseTimeoutMs() const { return eraseTimeoutMs_; }

  // The largest piece one request carries; a piece never crosses a 64 KiB window either.
  static constexpr uint64_t kMaxTransfer = 65472;

 private:
  HubFlashProgramer(const FlashTableItem& item, DevicePtr device);

  bool HasAai() const { return item_.p[9] != 0; }
  AddressForm _GetAddressMode(uint64_t address, uint64_t size) const;
  ResultCode _SwitchFlashAdrressMode(AddressForm form);
  // ISP mode, the range inside the flash and within the reach of its form (and not `refused`),
  // then the flash's address mode for the form.
  ResultCode _StartRange(uint64_t address, uint64_t size, AddressForm form, bool refused, const char* name,
                         int switchLine);
  ResultCode _CloseFlashProtection(bool forErase);
  ResultCode _UnprotectWhenDue(bool forErase);
  ResultCode _Erase_Block_3byte(uint64_t address, uint64_t size);
  // Erases every unit the range touches with the request of `form`, one status poll each.
  ResultCode _EraseUnits(AddressForm form, uint64_t address, uint64_t size, uint64_t unit);
  ResultCode _EraseUnit(AddressForm form, uint64_t unitAddress, uint64_t unit);
  ResultCode _Read(AddressForm form, uint64_t address, uint8_t* buffer, uint32_t length);
  ResultCode _Program(AddressForm form, uint64_t address, const uint8_t* data, uint32_t length);

  FlashTableItem item_;
  HubVendorCommand vendor_;
  DevicePtr device_;
  uint8_t on_ = 0;
  uint8_t noWait_ = 0;
  uint8_t verify_ = 0;
  uint8_t capability_ = kForm20Bit;
  uint8_t fixedMode_ = 0;
  uint32_t eraseTimeoutMs_ = 0;
  uint32_t programTimeoutMs_ = 500;
  uint64_t pageSize_ = 0;
  uint64_t flashSize_ = 0;
  uint64_t eraseUnit_ = 0;
  uint64_t fixedHidLength_ = 0;
  uint8_t eraseUnprotected_ = 0;
  uint8_t programUnprotected_ = 0;
};

}  // namespace zqi
