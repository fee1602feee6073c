// The table of known SPI-flash parts, read once from "ZqFlash_v*.fl" in the library's folder.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "foundation/error_codes.h"

namespace zqi {

// One part: its name (lower case, as the INI reader keeps it) and 28 parameter bytes.
struct FlashTableItem {
  std::string name;
  std::array<uint8_t, 28> p{};

  uint32_t PageSize() const { return p[6] <= 128 ? p[6] : (p[6] & 0x0Fu) * 128u; }
  uint32_t FlashSize() const { return p[21] & 0x01 ? p[20] * 0x100000u : p[20] * 0x8000u; }
  uint32_t BlockSize() const { return p[19] == 0x20 ? 0x8000u : 0x10000u; }
  uint32_t UnprotectCount() const { return p[13] & 0x0Fu; }  // opcodes from p[14] on
  bool ErasesByBlocks() const { return p[21] & 0x10; }
};

class FlashTable {
 public:
  using ReadIdKey = std::array<uint8_t, 3>;  // p[0] opcode, p[1] answer length, p[7] form
  using IdKey = std::array<uint8_t, 3>;      // p[2], p[3], p[4]

  static FlashTable* GetInstance();
  virtual ~FlashTable();

  // Every read-id key, ascending; ZQ_ERR_FILE_NOT_EXIST when the table holds no part.
  ResultCode GetFlashIdList(std::vector<ReadIdKey>& keys) const;
  // The record that answers `id` to the read-id command `key`: ISP_ERR_READ_FLASH for an
  // unknown command, ISP_ERR_COMPARE_FLASH when no part of it answers these bytes.
  ResultCode GetItemIndex(const ReadIdKey& key, const IdKey& id, size_t& index) const;
  size_t ItemCount() const { return items_.size(); }
  // ZQ_ERR_INVALID_PARAM for an index beyond the list.
  ResultCode GetItem(size_t index, FlashTableItem& item) const;

  const std::filesystem::path& path() const { return path_; }
  bool found() const { return found_; }

  // Parses one value: up to 28 hexadecimal numbers, each kept as its low 8 bits; reading
  // stops at the first text that is not a number.
  static std::array<uint8_t, 28> ParseParameters(const std::string& value);

 protected:
  FlashTable();
  void Load();

 private:
  std::filesystem::path path_;
  bool found_ = false;
  std::vector<FlashTableItem> items_;
  std::map<ReadIdKey, std::map<IdKey, size_t>> index_;
};

}  // namespace zqi
