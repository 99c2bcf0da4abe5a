// The sheet of a workbook: the package's parts found through their
// relationships (workbook_package.h), the shared strings and date styles,
// then the sheet's cells streamed (workbook_cells.h) into its table
// (workbook_table.h).
#include "readers/workbook_reader.h"

#include "readers/workbook_cells.h"
#include "readers/workbook_package.h"
#include "readers/workbook_table.h"

namespace quarrow::readers {

table::ResultTable read_workbook_sheet(const std::filesystem::path& path, std::string_view sheetname,
                                       table::MemoryBudget* budget) {
  const WorkbookPackage package(path);

  // The usual name serves when the package's relationships name no other; with several
  // officeDocument entries the last one wins.
  std::string workbook_part = "xl/workbook.xml";
  for (const Relationship& r : read_relationships(package, ""))
    if (relationship_is(r, "officeDocument")) workbook_part = r.target;
  const auto workbook = parse_xml_part(package, workbook_part, true);
  const pugi::xml_node wb = child(workbook->doc, "workbook");
  if (!wb) package.fail(workbook_part + " is not a workbook");
  // This view points into the parsed workbook, so `workbook` has to live until the styles are set
  // up below. A missing workbookPr or attribute reads as an empty text, which means the 1904
  // calendar is off.
  const std::string_view date1904 = attribute(child(wb, "workbookPr"), "date1904").value();

  std::string rid;
  bool found = false;
  for_each_child(child(wb, "sheets"), "sheet", [&](const pugi::xml_node& s) {
    // The first sheet of that name wins, and later ones are passed over.
    if (!found && std::string_view(attribute(s, "name").value()) == sheetname) {
      // Matched by local name, so a prefixed "r:id" is found while "sheetId" is not.
      rid = attribute(s, "id").value();
      found = true;
    }
  });
  if (!found) package.fail("the workbook has no sheet named " + std::string(sheetname));

  std::string sheet_part, shared_part, styles_part;
  for (const Relationship& r : read_relationships(package, workbook_part)) {
    // The sheet is tied to its part by relationship id, the other two by type.
    if (r.id == rid) sheet_part = r.target;
    if (relationship_is(r, "sharedStrings")) shared_part = r.target;
    if (relationship_is(r, "styles")) styles_part = r.target;
  }
  if (sheet_part.empty()) package.fail("the sheet " + std::string(sheetname) + " has no part in the workbook");

  const SharedStrings shared = shared_part.empty() ? SharedStrings() : read_shared_strings(package, shared_part);
  const std::vector<bool> dated = styles_part.empty() ? std::vector<bool>() : read_date_styles(package, styles_part);
  // CellStyles holds references, so `shared` and `dated` must stay alive, as they do here, until
  // the cells have been read.
  const CellStyles styles{shared, dated, date1904 == "1" || date1904 == "true"};

  SheetTable table(path, budget);
  // Cells go straight into the table as they stream; the sheet is not held as a whole.
  read_sheet_cells(package, sheet_part, styles, [&](const SheetCell& cell) { table.add(cell); });
  return std::move(table).finish();
}

}  // namespace quarrow::readers
