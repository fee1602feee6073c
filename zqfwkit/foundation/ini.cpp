#include "foundation/ini.h"

#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION  // the template bodies, in this one translation unit
#include <SimpleIni.h>

#include <cstdio>

namespace zqi {

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

namespace {

// The position of `name` (any case) in a list indexed by lower-case name; null when absent.
template <class List>
auto* FindByName(List& list, const std::unordered_map<std::string, size_t>& index, std::string_view name) {
  auto it = index.find(ToLowerAscii(name));
  return it == index.end() ? nullptr : &list[it->second];
}

// The element of `name`, appended with a default value when absent.
template <class List>
auto& AddByName(List& list, std::unordered_map<std::string, size_t>& index, std::string_view name) {
  auto [it, added] = index.try_emplace(ToLowerAscii(name), list.size());
  if (added) list.emplace_back(it->first, typename List::value_type::second_type());
  return list[it->second];
}

}  // namespace

const std::string* IniSection::Find(std::string_view key) const {
  const auto* entry = FindByName(entries_, index_, key);
  return entry ? &entry->second : nullptr;
}

void IniSection::Set(std::string_view key, std::string value) {
  AddByName(entries_, index_, key).second = std::move(value);
}

const IniSection* IniStructure::Find(std::string_view section) const {
  const auto* entry = FindByName(sections_, index_, section);
  return entry ? &entry->second : nullptr;
}

IniSection& IniStructure::operator[](std::string_view section) { return AddByName(sections_, index_, section).second; }

std::unique_ptr<IniStructure> ReadIniFile(const std::filesystem::path& path) {
  auto ini = std::make_unique<IniStructure>();
  if (path.empty()) return ini;
  CSimpleIniA reader(/*a_bIsUtf8=*/false, /*a_bMultiKey=*/false, /*a_bMultiLine=*/false);
  if (reader.LoadFile(path.c_str()) < 0) return ini;
  CSimpleIniA::TNamesDepend sections;
  reader.GetAllSections(sections);
  sections.sort(CSimpleIniA::Entry::LoadOrder());
  for (const auto& section : sections) {
    if (!*section.pItem) continue;  // keys above the first header
    IniSection& target = (*ini)[section.pItem];
    CSimpleIniA::TNamesDepend keys;
    reader.GetAllKeys(section.pItem, keys);
    keys.sort(CSimpleIniA::Entry::LoadOrder());
    for (const auto& key : keys) target.Set(key.pItem, reader.GetValue(section.pItem, key.pItem, ""));
  }
  return ini;
}

bool WriteIniFile(const IniStructure& ini, const std::filesystem::path& path) {
#if defined(_WIN32)
  FILE* file = _wfopen(path.c_str(), L"wb");
#else
  FILE* file = std::fopen(path.c_str(), "wb");
#endif
  if (!file) return false;
  bool ok = true;
  bool first = true;
  for (const auto& [name, section] : ini.sections()) {
    ok = ok && std::fprintf(file, "%s[%s]\n", first ? "" : "\n", name.c_str()) >= 0;
    first = false;
    for (const auto& [key, value] : section.entries())
      ok = ok && std::fprintf(file, "%s=%s\n", key.c_str(), value.c_str()) >= 0;
  }
  return std::fclose(file) == 0 && ok;
}

}  // namespace zqi
