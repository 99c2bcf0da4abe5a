// libFuzzer target: read_workbook_sheet on hostile input. Any input must
// give a table or a quarrow::Failure; a crash, a sanitizer report or a hang
// is a finding. Inputs may be up to 1 MB long unless -max_len says
// otherwise, so that mutations reach deep nesting and long parts (the
// default of 4 KB never did).
//
// The first byte picks the form: even, the rest is the whole file (zip
// container faults); odd, the rest is split at NUL bytes into the sheet,
// shared-string and style parts of an otherwise sound workbook (stored, not
// deflated, for speed), so the mutations reach the XML handling past the
// zip checksums.
#include <unistd.h>
#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "readers/workbook_reader.h"

namespace {

constexpr std::string_view kWorkbook =
    R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
    R"(<sheets><sheet name="s" sheetId="1" r:id="rId1"/></sheets></workbook>)";
constexpr std::string_view kWorkbookRels =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://x/worksheet" Target="worksheets/sheet1.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://x/sharedStrings" Target="sharedStrings.xml"/>)"
    R"(<Relationship Id="rId3" Type="http://x/styles" Target="styles.xml"/></Relationships>)";

void write_parts(const std::filesystem::path& path, std::string_view rest) {
  std::vector<std::string_view> parts;
  while (parts.size() < 2) {
    const size_t nul = rest.find('\0');
    if (nul == std::string_view::npos) break;
    parts.push_back(rest.substr(0, nul));
    rest.remove_prefix(nul + 1);
  }
  parts.push_back(rest);
  parts.resize(3);
  const std::pair<const char*, std::string_view> members[] = {
      {"xl/workbook.xml", kWorkbook},
      {"xl/_rels/workbook.xml.rels", kWorkbookRels},
      {"xl/worksheets/sheet1.xml", parts[0]},
      {"xl/sharedStrings.xml", parts[1]},
      {"xl/styles.xml", parts[2]},
  };
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) return;
  for (const auto& [name, data] : members) {
    zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
    if (!src) continue;
    const zip_int64_t index = zip_file_add(z, name, src, ZIP_FL_OVERWRITE);
    if (index < 0) zip_source_free(src);
    else zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);  // faster runs
  }
  zip_close(z);
}

}  // namespace

// Adds -max_len=1048576 to the command line when it has no -max_len.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<char*> args;
  static char max_len[] = "-max_len=1048576";
  for (int i = 1; i < *argc; ++i)
    if (std::string_view((*argv)[i]).starts_with("-max_len=")) return 0;
  args.assign(*argv, *argv + *argc);
  args.insert(args.begin() + 1, max_len);
  args.push_back(nullptr);
  *argc += 1;
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("quarrow-fuzz-" + std::to_string(getpid()) + ".xlsx");
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 1) {
    write_parts(path, rest);
  } else if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(rest.data(), 1, rest.size(), f);
    std::fclose(f);
  }
  try {
    (void)quarrow::readers::read_workbook_sheet(path, "s");
  } catch (const quarrow::Failure&) {
  }
  return 0;
}
