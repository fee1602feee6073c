// The parsed structure of an INI file: sections and keys in file order, names trimmed and
// lower-cased, values trimmed. Lookups take any letter case and go by name, so a file of many
// sections or keys loads in linear time.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zqi {

std::string ToLowerAscii(std::string_view text);

class IniSection {
 public:
  using Entries = std::vector<std::pair<std::string, std::string>>;
  const std::string* Find(std::string_view key) const;
  bool Has(std::string_view key) const { return Find(key) != nullptr; }
  // Adds the key, or replaces the value of a key of that name.
  void Set(std::string_view key, std::string value);
  const Entries& entries() const { return entries_; }

 private:
  Entries entries_;
  std::unordered_map<std::string, size_t> index_;  // lower-case name -> position in entries_
};

class IniStructure {
 public:
  using Sections = std::vector<std::pair<std::string, IniSection>>;
  const IniSection* Find(std::string_view section) const;
  bool Has(std::string_view section) const { return Find(section) != nullptr; }
  // The section of that name, added empty when missing.
  IniSection& operator[](std::string_view section);
  const Sections& sections() const { return sections_; }

 private:
  Sections sections_;
  std::unordered_map<std::string, size_t> index_;  // lower-case name -> position in sections_
};

// Reads a file into a new structure; an empty path or an unreadable file gives an empty one.
// Keys before the first section header belong to no section and are left out.
std::unique_ptr<IniStructure> ReadIniFile(const std::filesystem::path& path);
bool WriteIniFile(const IniStructure& ini, const std::filesystem::path& path);

}  // namespace zqi
