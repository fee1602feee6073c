#include "foundation/flash_table.h"

#include <windows.h>

#include "foundation/debug_print.h"
#include "foundation/ini.h"
#include "foundation/text.h"
#include "foundation/utils.h"

namespace zqi {

namespace {

// A part whose unprotect list runs past its four opcode bytes into the other fields is never
// used. Short values stay: identification needs only the first five numbers, and the
// programmer refuses a part it cannot program.
const char* Refusal(const FlashTableItem& item) {
  if (item.UnprotectCount() > 4) return "more than 4 unprotect commands";
  return nullptr;
}

}  // namespace

FlashTable::FlashTable() { DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::FlashTable::FlashTable"); }

FlashTable::~FlashTable() {
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::FlashTable::~FlashTable");
}

FlashTable* FlashTable::GetInstance() {
  static FlashTable table;
  static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
  RunOnce(once, [] { table.Load(); });
  return &table;
}

std::array<uint8_t, 28> FlashTable::ParseParameters(const std::string& value) {
  std::array<uint8_t, 28> p{};
  const char* text = value.c_str();
  for (auto& byte : p) {
    uint32_t number;
    size_t used = StrToULong32(text, 16, number);
    if (used == 0) break;
    byte = static_cast<uint8_t>(number);
    text += used;
  }
  return p;
}

void FlashTable::Load() {
  found_ = FindFileInModuleDir("ZqFlash_v.*\\.fl", path_);
  if (!found_) return;
  auto ini = ReadIniFile(path_);
  if (ini->sections().empty()) return;
  for (const auto& [name, value] : ini->sections().front().second.entries()) {
    FlashTableItem item{name, ParseParameters(value)};
    if (const char* reason = Refusal(item)) {
      DebugPrint(kLogError, "Flash table: part %s refused: %s\n", name.c_str(), reason);
      continue;
    }
    index_[{item.p[0], item.p[1], item.p[7]}][{item.p[2], item.p[3], item.p[4]}] = items_.size();
    items_.push_back(std::move(item));
  }
}

ResultCode FlashTable::GetFlashIdList(std::vector<ReadIdKey>& keys) const {
  keys.clear();
  if (items_.empty()) return ZQ_ERR_FILE_NOT_EXIST;
  for (const auto& entry : index_) keys.push_back(entry.first);
  return ZQ_NO_ERR;
}

ResultCode FlashTable::GetItemIndex(const ReadIdKey& key, const IdKey& id, size_t& index) const {
  auto command = index_.find(key);
  if (command == index_.end()) return ISP_ERR_READ_FLASH;
  auto part = command->second.find(id);
  if (part == command->second.end()) return ISP_ERR_COMPARE_FLASH;
  index = part->second;
  return ZQ_NO_ERR;
}

ResultCode FlashTable::GetItem(size_t index, FlashTableItem& item) const {
  if (index >= items_.size()) return ZQ_ERR_INVALID_PARAM;
  item = items_[index];
  return ZQ_NO_ERR;
}

}  // namespace zqi
