// The bank switch: the scaler's debug channel names the bank and the flash addresses of the
// flag and key blocks; with a .sig file the running firmware's key checks the new image first.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "device/hub_vendor_command.h"
#include "engine/cp_sign_verify.h"
#include "foundation/ini_setting.h"
#include "foundation/text.h"
#include "foundation/utils.h"
#include "scaler/realtek/realtek_scaler_ctrl.h"
#include "scaler/realtek/realtek_scaler_try.h"

namespace fs = std::filesystem;

namespace zqi {

namespace {

using rtk::Be32;
using rtk::Le32;

constexpr int kExchangeTries = 200;
constexpr uint8_t kRegCommand = 0xCA;
constexpr uint8_t kRegMode = 0x71;
constexpr uint8_t kRegProbe = 0x23;
constexpr uint32_t kKeyAreaSize = 0x10000;
constexpr uint64_t kFlashEnd = 0x1000000;
constexpr uint32_t kSectorSize = 0x1000;

constexpr uint8_t kMarloweStartBank[10] = {0x6E, 0x51, 0x86, 0x01, 0xFE, 0xE1, 0xA1, 0x01, 0x00, 0x07};
constexpr uint8_t kMarloweUserFlag[10] = {0x6E, 0x51, 0x86, 0x01, 0xFE, 0xE1, 0xA1, 0x01, 0x01, 0x06};

bool ReadWholeFile(const fs::path& path, std::vector<uint8_t>& bytes) {
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) return false;
  bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return !file.bad();
}

}  // namespace

void RealtekScalerCtrl::_Pause() const {
  if (setting_.RetryDelay > 0) Sleep(static_cast<DWORD>(setting_.RetryDelay));
}

ResultCode RealtekScalerCtrl::_DebugCommand(uint8_t command, uint8_t answerReg, uint8_t* answer, uint8_t length,
                                            const char* what) {
  for (int i = 0; i < kExchangeTries; ++i) {
    const ResultCode written = _I2cWrite(kRegCommand, &command, 1, kRtkDebugSlave);
    _Pause();
    if (written != ZQ_NO_ERR) continue;
    std::memset(answer, 0, length);
    if (_I2cRead(answerReg, answer, length, kRtkDebugSlave) != ZQ_NO_ERR) continue;
    if (answer[0] != kRegCommand) continue;
    // The channel answers 0 once it is open.
    if (command == 1 && answer[1] != 0) continue;
    return ZQ_NO_ERR;
  }
  PrintMessage(kLogError, "{%s} timeout!", what);
  return I2C_ERR_QUERY_TIMEOUT;
}

ResultCode RealtekScalerCtrl::_DebugCommandAddress(uint8_t command, uint32_t& address, const char* what,
                                                   const char* shown) {
  uint8_t answer[5] = {};
  const ResultCode code = _DebugCommand(command, kRegCommand, answer, sizeof(answer), what);
  if (code != ZQ_NO_ERR) return code;
  address = Be32(answer + 1);
  if (shown) PrintMessage(kLogInfo, "%s = %#x", shown, address);
  return ZQ_NO_ERR;
}

ResultCode RealtekScalerCtrl::_EnableIspChannel() {
  uint8_t answer[2] = {};
  return _DebugCommand(1, kRegMode, answer, sizeof(answer), "Enable ISP Channel");
}

ResultCode RealtekScalerCtrl::_GetStartBank() {
  uint8_t answer[4] = {};
  const ResultCode code = _DebugCommand(2, kRegCommand, answer, sizeof(answer), "Get Start Bank");
  if (code == ZQ_NO_ERR) startBank_ = answer[1];
  return code;
}

ResultCode RealtekScalerCtrl::_GetVerifyKeyAddress() {
  return _DebugCommandAddress(3, codeSign_.verifyKeyAddress, "Get Next Verify Key Address", "Verify Key Address");
}

ResultCode RealtekScalerCtrl::_GetUserFlagAddress() {
  return _DebugCommandAddress(4, userFlagAddress_, "Get User Flag Address");
}

ResultCode RealtekScalerCtrl::_GetSignatureAddress() {
  return _DebugCommandAddress(5, codeSign_.signatureAddress, "Get Signature Key Address", "Signature Key Address");
}

ResultCode RealtekScalerCtrl::_GetCurrentKeyAddress() {
  return _DebugCommandAddress(8, codeSign_.currentKeyAddress, "Get Current Key Address", "Current Key Address");
}

ResultCode RealtekScalerCtrl::_WaitFwSignFinish() {
  uint8_t answer[2] = {};
  const ResultCode code = _DebugCommand(6, kRegMode, answer, sizeof(answer), "Wait fw sign finish");
  if (code != ZQ_NO_ERR) return code;
  if (answer[1] & 0xF0) {
    PrintMessage(kLogError, "{Wait fw sign finish} failed, value = %#hhx", answer[1]);
    return ISP_ERR_SIGNATURE_CHECKSUM;
  }
  return ZQ_NO_ERR;
}

ResultCode RealtekScalerCtrl::_GetSlaveAddress(uint8_t& slave) {
  for (int i = 0; i < kExchangeTries; ++i) {
    uint8_t probe = 0;
    if (_I2cRead(kRegProbe, &probe, 1, kRtkDdcciSlave) == ZQ_NO_ERR) {
      slave = kRtkDdcciSlave;
      return ZQ_NO_ERR;
    }
    if (_I2cRead(kRegProbe, &probe, 1, kRtkDebugSlave) == ZQ_NO_ERR) {
      slave = kRtkDebugSlave;
      return ZQ_NO_ERR;
    }
  }
  PrintMessage(kLogError, "{Get DebugSlaveAddr} timeout!");
  return I2C_ERR_QUERY_TIMEOUT;
}

ResultCode RealtekScalerCtrl::_ChangeMode(uint8_t writeSlave, const uint8_t* sequence, uint16_t length,
                                          uint8_t probeSlave, const char* what) {
  for (int i = 0; i < kExchangeTries; ++i) {
    const ResultCode written = _I2cWrite(kRegMode, sequence, length, writeSlave);
    _Pause();
    if (written != ZQ_NO_ERR) continue;
    uint8_t probe = 0;
    if (_I2cRead(kRegProbe, &probe, 1, probeSlave) == ZQ_NO_ERR) return ZQ_NO_ERR;
  }
  PrintMessage(kLogError, "{%s} timeout!", what);
  return I2C_ERR_QUERY_TIMEOUT;
}

ResultCode RealtekScalerCtrl::_ChangeToDebugMode() {
  return _ChangeMode(kRtkDdcciSlave, setting_.DebugModeSwitch.data(),
                     static_cast<uint16_t>(setting_.DebugModeSwitch.size()), kRtkDebugSlave,
                     "Change DDCCI Mode To Debug Mode");
}

ResultCode RealtekScalerCtrl::_ChangeToDdcciMode() {
  static constexpr uint8_t kLeave = 1;
  return _ChangeMode(kRtkDebugSlave, &kLeave, 1, kRtkDdcciSlave, "Change back to DDCCI Mode");
}

ResultCode RealtekScalerCtrl::_NewDifferBank_BeforeIsp() {
  return newDifferBankType_ == 2 ? _NewDifferBankBeforeIsp_Marlowe() : _NewDifferBankBeforeIsp();
}

ResultCode RealtekScalerCtrl::_NewDifferBankBeforeIsp() {
  static constexpr const char* kName = "zqi::RealtekScalerCtrl::_NewDifferBankBeforeIsp";
  RTK_TRY(_GetSlaveAddress(debugSlave_));
  if (debugSlave_ == kRtkDdcciSlave) RTK_TRY(_ChangeToDebugMode());
  RTK_TRY(_EnableIspChannel());
  RTK_TRY(_GetStartBank());
  RTK_TRY(_GetUserFlagAddress());
  if (codeSign_.mode != 0) {
    RTK_TRY(_GetVerifyKeyAddress());
    if (codeSign_.mode == 1) {
      RTK_TRY(_GetSignatureAddress());
    } else if (codeSign_.mode == 2) {
      RTK_TRY(_GetCurrentKeyAddress());
    } else {
      LogFailure(kName, __LINE__, I2C_ERR_NOT_SUPPORT);
      return I2C_ERR_NOT_SUPPORT;
    }
    if (codeSign_.mode == 2) RTK_TRY(__VerifySwDigitalSignature());
    RTK_TRY(_GetSignatureBlocks());
  }
  _BankSwitchEnd();
  return ZQ_NO_ERR;
}

ResultCode RealtekScalerCtrl::_MarloweQuery(const uint8_t (&packet)[10], uint8_t (&answer)[32], const char* what) {
  int i = 0;
  for (; i < kExchangeTries; ++i) {
    const ResultCode written = vendor_->WriteDdcci(packet);
    _Pause();
    if (written != ZQ_NO_ERR) continue;
    std::memset(answer, 0, sizeof(answer));
    if (vendor_->ReadDdcci(answer) == ZQ_NO_ERR) break;
  }
  if (i == kExchangeTries) {
    PrintMessage(kLogError, "{%s} timeout!", what);
    return I2C_ERR_QUERY_TIMEOUT;
  }
  Sleep(120);
  if (answer[2] < 0x85 || answer[2] > 0xA4) return I2C_ERR_INVALID_PARAM;
  return ZQ_NO_ERR;
}

ResultCode RealtekScalerCtrl::_NewDifferBankBeforeIsp_Marlowe() {
  static constexpr const char* kName = "zqi::RealtekScalerCtrl::_NewDifferBankBeforeIsp_Marlowe";
  uint8_t answer[32] = {};
  RTK_TRY(_MarloweQuery(kMarloweStartBank, answer, "Get Start Bank"));
  startBank_ = answer[8];
  if (startBank_ != 0) {
    RTK_TRY(_MarloweQuery(kMarloweUserFlag, answer, "Get User Flag Address"));
    userFlagAddress_ = Be32(answer + 7);
  }
  _BankSwitchEnd();
  return ZQ_NO_ERR;
}

void RealtekScalerCtrl::_BankSwitchEnd() {
  layout_.FwUserCodeAddress = static_cast<uint32_t>(startBank_) * 0x10000;
  const size_t size = static_cast<size_t>(ownImage_->size);
  PrintMessage(kLogInfo, "User Flag Address = %#x (Bank %#x)", userFlagAddress_, userFlagAddress_ >> 16);
  PrintMessage(kLogInfo, "Update Start bank = %#hhx", startBank_);
  PrintMessage(kLogInfo, "FW size = %#zx, will use %zu bank", size, (size + 0xFFFF) / 0x10000);
}

ResultCode RealtekScalerCtrl::_GetSignatureBlocks() {
  static constexpr const char* kName = "zqi::RealtekScalerCtrl::_GetSignatureBlocks";
  const uint64_t size = ownImage_->size;
  // The key area is the image's last 64 KiB; its blocks must lie inside it.
  if (size < kKeyAreaSize) {
    PrintMessage(kLogError, "%s the image (%#llx bytes) has no key area!", kName,
                 static_cast<unsigned long long>(size));
    return FW_ERR_FILE_FORMAT;
  }
  const uint8_t* area = ownImage_->data.data() + (size - kKeyAreaSize);
  const uint32_t l1 = Le32(area + 12);
  const uint32_t l2 = Le32(area + 16);
  if (20ull + l1 + l2 > kKeyAreaSize) {
    PrintMessage(kLogError, "%s key blocks of %#x and %#x bytes do not fit the key area!", kName, l1, l2);
    return FW_ERR_FILE_FORMAT;
  }
  codeSign_.block1.assign(area + 20, area + 20 + l1);
  if (l2 != 0) codeSign_.block2.assign(area + 20 + l1, area + 20 + l1 + l2);
  ownImage_->size = size - kKeyAreaSize;
  return ZQ_NO_ERR;
}

ResultCode RealtekScalerCtrl::__VerifySwDigitalSignature() {
  static constexpr const char* kName = "zqi::RealtekScalerCtrl::__VerifySwDigitalSignature";
  const IniSection* section = HubIniSetting::GetInstance().Section("Scaler");
  const fs::path binFile = GetIniPath(section, "BinFile");
  if (binFile.empty()) {
    PrintMessage(kLogError, "HubIniSetting does not set %s:%s", "Scaler", "BinFile");
    return ZQ_ERR_INVALID_PARAM;
  }
  const fs::path firmware = GetFullPath(binFile);
  fs::path signature = firmware;
  signature += ".sig";
  if (!ReadWholeFile(signature, codeSign_.block2)) {
    PrintMessage(kLogError, "No .sig file for verification %s", WideToUtf8(PathToWide(signature)).c_str());
    return ZQ_ERR_OPEN_FILE;
  }
  // The verifier checks the file named in the settings: it must be the image this run writes.
  std::vector<uint8_t> named;
  if (!ReadWholeFile(firmware, named)) {
    PrintMessage(kLogError, "%s cannot read %s!", kName, WideToUtf8(PathToWide(firmware)).c_str());
    return ZQ_ERR_OPEN_FILE;
  }
  const uint8_t* image = ownImage_->data.data();
  if (named.size() != ownImage_->size || !std::equal(named.begin(), named.end(), image)) {
    PrintMessage(kLogError, "%s %s is not the image being written!", kName, WideToUtf8(PathToWide(firmware)).c_str());
    return ISP_ERR_HUB_AUTHORIZATION;
  }

  RTK_TRY(_EnterIspMode());
  const uint32_t keyAddress = codeSign_.currentKeyAddress;
  if (keyAddress + 4ull > kFlashEnd) {
    PrintMessage(kLogError, "%s current key address %#x lies beyond the flash!", kName, keyAddress);
    return ISP_ERR_FLASH_SIZE;
  }
  uint8_t lengthBytes[4] = {};
  RTK_TRY(_ReadFlashData(keyAddress, lengthBytes, sizeof(lengthBytes)));
  const uint32_t keyLength = Le32(lengthBytes);
  if (keyLength == 0) {
    PrintMessage(kLogError, "SW Key length = 0");
    return ISP_ERR_HUB_AUTHORIZATION;
  }
  if (keyLength > 0xFFFF || keyAddress + 4ull + keyLength > kFlashEnd) {
    PrintMessage(kLogError, "%s SW Key length = %#x does not fit!", kName, keyLength);
    return ISP_ERR_HUB_AUTHORIZATION;
  }
  codeSign_.currentKey.assign(keyLength, 0);
  RTK_TRY(_ReadFlashData(keyAddress + 4, codeSign_.currentKey.data(), static_cast<uint16_t>(keyLength)));

  CCpSignVerify verifier;
  if (!verifier.Load(PathToWide(GetModuleFolder() / kSignVerifierName))) {
    // A library without the entry is not the verifier; one that does not load is missing.
    return GetLastError() == ERROR_PROC_NOT_FOUND ? ISP_ERR_HUB_AUTHORIZATION : ZQ_ERR_FILE_NOT_EXIST;
  }
  if (verifier.Verify(firmware, signature, codeSign_.currentKey.data()) != true) {
    PrintMessage(kLogError, "%s the signature of %s does not verify!", kName, WideToUtf8(PathToWide(firmware)).c_str());
    return ISP_ERR_HUB_AUTHORIZATION;
  }
  return ZQ_NO_ERR;
}

ResultCode RealtekScalerCtrl::_EraseCovering(uint32_t address, uint32_t length) {
  static constexpr const char* kName = "zqi::RealtekScalerCtrl::_EraseCovering";
  const uint32_t last = length == 0 ? address : address + length - 1;
  for (uint32_t sector = address / kSectorSize; sector <= last / kSectorSize; ++sector) {
    const uint32_t at = sector * kSectorSize;
    RTK_TRY(_EraseFlashSector(static_cast<uint8_t>(at >> 16), static_cast<uint8_t>((at >> 12) & 0x0F)));
  }
  return ZQ_NO_ERR;
}

ResultCode RealtekScalerCtrl::_NewDifferBank_Erase() {
  static constexpr const char* kName = "zqi::RealtekScalerCtrl::_NewDifferBank_Erase";
  RTK_TRY(_EraseCovering(userFlagAddress_, layout_.FwIndicatorLength));
  if (codeSign_.mode != 0)
    RTK_TRY(_EraseCovering(codeSign_.verifyKeyAddress, static_cast<uint32_t>(codeSign_.block1.size())));
  if (codeSign_.mode == 1)
    RTK_TRY(_EraseCovering(codeSign_.signatureAddress, static_cast<uint32_t>(codeSign_.block2.size())));
  return ZQ_NO_ERR;
}

ResultCode RealtekScalerCtrl::_WriteCheckedBlock(uint32_t address, const std::vector<uint8_t>& block) {
  static constexpr const char* kName = "zqi::RealtekScalerCtrl::_WriteCheckedBlock";
  if (block.empty()) return ZQ_NO_ERR;
  const auto length = static_cast<uint32_t>(block.size());
  RTK_TRY(_WriteDataToFlash(address, block.data(), length));
  uint8_t hwCrc = 0;
  RTK_TRY(_ReadHwCrc(address, address + length - 1, hwCrc));
  const uint8_t swCrc = _CalcCrc8(block.data(), block.size());
  if (swCrc != hwCrc) {
    PrintMessage(kLogError, "%s Compare CRC fail uSwCrc = %#hhx, uHwCrc= %#hhx at %#x", kName, swCrc, hwCrc, address);
    return I2C_ERR_CRC_CHECK;
  }
  return ZQ_NO_ERR;
}

ResultCode RealtekScalerCtrl::_NewDifferBank_Write() {
  static constexpr const char* kName = "zqi::RealtekScalerCtrl::_NewDifferBank_Write";
  if (codeSign_.mode != 0) RTK_TRY(_WriteCheckedBlock(codeSign_.verifyKeyAddress, codeSign_.block1));
  if (codeSign_.mode == 1) RTK_TRY(_WriteCheckedBlock(codeSign_.signatureAddress, codeSign_.block2));
  if (userFlagAddress_ != 0) layout_.FwIndicatorAddress = userFlagAddress_;
  return ZQ_NO_ERR;
}

ResultCode RealtekScalerCtrl::_NewDifferBank_AfterIsp() {
  static constexpr const char* kName = "zqi::RealtekScalerCtrl::_NewDifferBank_AfterIsp";
  if (codeSign_.mode == 2) return ZQ_NO_ERR;
  if (newDifferBankType_ == 1) {
    RTK_TRY(_NewDifferBankAfterIsp_V2());
  } else {
    RTK_TRY(_NewDifferBankAfterIsp_V1());
  }
  return ZQ_NO_ERR;
}

ResultCode RealtekScalerCtrl::_NewDifferBankAfterIsp_V1() {
  static constexpr const char* kName = "zqi::RealtekScalerCtrl::_NewDifferBankAfterIsp_V1";
  static constexpr uint8_t kBoot = 7;
  RTK_TRY(_WaitFwSignFinish());
  RTK_TRY(_I2cWrite(kRegCommand, &kBoot, 1, kRtkDebugSlave));
  return ZQ_NO_ERR;
}

ResultCode RealtekScalerCtrl::_NewDifferBankAfterIsp_V2() {
  static constexpr const char* kName = "zqi::RealtekScalerCtrl::_NewDifferBankAfterIsp_V2";
  RTK_TRY(_GetSlaveAddress(debugSlave_));
  if (debugSlave_ == kRtkDdcciSlave) RTK_TRY(_ChangeToDebugMode());
  RTK_TRY(_WaitFwSignFinish());
  // A scaler found in debug mode stays there.
  if (debugSlave_ == kRtkDebugSlave) return ZQ_NO_ERR;
  RTK_TRY(_ChangeToDdcciMode());
  return ZQ_NO_ERR;
}

}  // namespace zqi
