#include "engine/fw_image.h"

#include <cctype>
#include <fstream>
#include <string>
#include <system_error>

#include "foundation/utils.h"

namespace zqi {

FwImage::~FwImage() = default;
FwBankInfo::~FwBankInfo() = default;

namespace {

uint32_t FormatOf(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == ".bin") return FW_FORMAT_BIN;
  if (extension == ".rom") return FW_FORMAT_ROM;
  if (extension == ".sum") return FW_FORMAT_SUM;
  return FW_FORMAT_OTHER;
}

}  // namespace

ResultCode ReadFwImageFile(const std::filesystem::path& path, FwImage& image) {
  if (path.empty()) return ZQ_ERR_INVALID_PARAM;
  // A folder or a device opens as a stream on some systems and reports no usable size.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return ZQ_ERR_OPEN_FILE;
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) return ZQ_ERR_OPEN_FILE;

  file.seekg(0, std::ios::end);
  const std::streamoff end = file.tellg();
  if (!file || end < 0) return ZQ_ERR_SEEK_FILE;
  const size_t n = static_cast<size_t>(end);
  if (n > 0) ResizeAndFill(image.data, n, 0);

  file.seekg(0, std::ios::beg);
  if (!file) return ZQ_ERR_SEEK_FILE;
  if (n > 0 && !file.read(reinterpret_cast<char*>(image.data.data()), static_cast<std::streamsize>(n)))
    return ZQ_ERR_READ_FILE;
  image.size = n;

  file.close();
  if (file.fail()) return ZQ_ERR_CLOSE_FILE;
  image.format = FormatOf(path);
  return ZQ_NO_ERR;
}

}  // namespace zqi
