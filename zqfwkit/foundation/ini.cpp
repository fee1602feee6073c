#include "foundation/ini.h"

#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION  // the template bodies, in this one translation unit
#include <SimpleIni.h>

#include <algorithm>
#include <cstdio>

namespace zqi {

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

namespace {
template <class List>
auto FindByName(List& list, std::string_view name) {
  std::string lower = ToLowerAscii(name);
  return std::find_if(list.begin(), list.end(), [&](const auto& entry) { return entry.first == lower; });
}
}  // namespace

const std::string* IniSection::Find(std::string_view key) const {
  auto it = FindByName(entries_, key);
  return it == entries_.end() ? nullptr : &it->second;
}

void IniSection::Set(std::string_view key, std::string value) {
  auto it = FindByName(entries_, key);
  if (it != entries_.end())
    it->second = std::move(value);
  else
    entries_.emplace_back(ToLowerAscii(key), std::move(value));
}

const IniSection* IniStructure::Find(std::string_view section) const {
  auto it = FindByName(sections_, section);
  return it == sections_.end() ? nullptr : &it->second;
}

IniSection& IniStructure::operator[](std::string_view section) {
  auto it = FindByName(sections_, section);
  if (it != sections_.end()) return it->second;
  return sections_.emplace_back(ToLowerAscii(section), IniSection()).second;
}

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
