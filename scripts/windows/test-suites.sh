# A step of scripts/test-windows, sourced there after scripts/windows/test-setup.sh:
# the GoogleTest suites under wine, one process per suite (or per part of
# one), several at a time, both architectures at once.

# Tests left out under wine, and why.
excluded=(
  # On Windows the operator window needs no display, so it would open and wait.
  StartUp.NoArgumentsOrThreeOpenTheWindowWhichNeedsADisplay
  # Made or read back by Debian's Python (openpyxl, csv, json, xml): a Windows
  # program under wine can start a Linux program but never learns its exit status.
  'WorkbookReader.*'
  WorkbookWriter.OpenpyxlSeesSheetsStylesFormatsAndValues
  FileWriters.StandardParsersReadBackTheSample
  ViewsExport.EveryTypeInAnyLetterCase
  ViewsExport.CsvViewsAreQuotedMinimallyWhateverCsvQuotesSays
  'Drivers/EdgeCompany.*'
  'Drivers/DeclaredNumbers.*'
  'LookupImport.*'
  'PostgresRun.*'
  # Views named with characters that Windows refuses in file names (", \, :).
  ViewsExport.AFailingViewIsReportedAndTheViewsAfterItAreExported
  # Name a database file by its Windows path to the Linux ODBC driver.
  OdbcConnection.APasswordCannotOpenAnotherDatabase
  OdbcConnection.TheSourceSessionIsReadOnlyInItsEnginesOwnMode
  RunDownload.ALargeTableIsReadInKeyRangesAsOneReadGivesIt
  RunDownload.ATableWhoseBuildFailsBesideTheWriterFailsInItsTurnAlone
  # Whole runs at READERS 1 and 4 compared output by output: the slowest tests,
  # with nothing of the platform in them, left to the native suite.
  'Readers.*'
)
# The 32-bit programs reach the 32-bit unixODBC, and Debian's MariaDB and
# PostgreSQL ODBC drivers cannot be installed for i386 beside the amd64 ones
# (so neither the MariaDB tests nor the driver matrix run there).
excluded_i686=('MariaDbReader.*' 'MariaDbDates.*' 'PostgreSqlAnsiDriver.*' '*/MariaDBThroughOdbc' MariaDbTargetTest.PasswordReachesTheServerUnchanged
               OdbcFailure.CarriesStateNativeCodeAndWholeMessagesOfTheMariaDbDriver 'Drivers/DriverMatrix.*'
               'QuietWatch.*')
suites=(base table readers writers run connect downloads extras control)
# A wine process mostly waits (on wineserver, on the programs and servers a
# test starts), so the suites of an architecture run several at a time, the
# longest first, and the longest in parts (GoogleTest's shards): SUITE/PARTS.
suite_parts=(writers/2 readers downloads control table extras connect run base)
suites_at_once=4

# One part of a suite, over a demo company and ODBC set-up of its own (the
# suites keep scratch files and add data sources there): its output in
# FOLDER/SUITE-PART.txt, its exit status in FOLDER/SUITE-PART.status.
suite_part() {  # suite_part ARCH SUITE PART PARTS FOLDER NEGATIVE-FILTER
  local arch=$1 suite=$2 part=$3 parts=$4 folder=$5 negative=$6 status=0 odbc
  odbc=$folder/odbc-$suite-$part
  odbc_make "$arch" "$odbc" >"$folder/$suite-$part.txt" 2>&1 || status=$?
  odbc_env "$arch" "$odbc"
  # Started once more when it never reached its main (seen once in many runs:
  # status 1 and no output at all, when many wine programs start at once); a
  # suite that ran prints gtest_main's first line before any test.
  local try
  for try in 1 2; do
    [ $status -eq 0 ] || break
    (cd "$folder" && env "${envs[@]}" GTEST_TOTAL_SHARDS="$parts" GTEST_SHARD_INDEX="$part" timeout 600 \
       "$(windows_wine "$arch")" "$build/$arch/tests/${suite}_tests.exe" --gtest_brief=1 \
       "--gtest_filter=-$negative" >>"$folder/$suite-$part.txt" 2>&1) || status=$?
    grep -q '^Running main()' "$folder/$suite-$part.txt" && break
    [ $try -eq 2 ] || { echo "(ended with status $status before its main: started again)" >>"$folder/$suite-$part.txt"; status=0; }
  done
  echo $status >"$folder/$suite-$part.status"
}

suites_of() {  # suites_of ARCH
  local arch=$1 filter negative folder entry suite parts part running=0 status problem out passed skipped n f
  step "GoogleTest suites under wine ($arch)"
  filter=("${excluded[@]}")
  [ "$arch" = i686 ] && filter+=("${excluded_i686[@]}")
  negative=$(IFS=:; echo "${filter[*]}")
  folder=$work/suites-$arch
  mkdir -p "$folder"
  for entry in "${suite_parts[@]}"; do
    suite=${entry%/*} parts=1
    [ "$entry" = "$suite" ] || parts=${entry#*/}
    for ((part = 0; part < parts; part++)); do
      if [ $running -ge $suites_at_once ]; then wait -n || true; running=$((running - 1)); fi
      suite_part "$arch" "$suite" "$part" "$parts" "$folder" "$negative" &
      running=$((running + 1))
    done
  done
  wait || true
  for suite in "${suites[@]}"; do
    problem="" passed=0 skipped=0 out=()
    for f in "$folder/$suite"-*.txt; do
      out+=("$f")
      status=$(cat "${f%.txt}.status")
      [ "$status" = 0 ] || problem="exit status $status"
      # A part that crashed under wine can end with status 0 and no summary.
      n=$(sed -nE 's/^\[  PASSED  \] ([0-9]+) tests?.*/\1/p' "$f")
      [ -n "$n" ] || problem=${problem:-no summary}
      passed=$((passed + ${n:-0}))
      n=$(sed -nE 's/^\[  SKIPPED \] ([0-9]+) tests?.*/\1/p' "$f")
      skipped=$((skipped + ${n:-0}))
      ! grep -qE '^\[  FAILED  \]' "$f" || problem=${problem:-failed tests}
    done
    if [ -z "$problem" ]; then
      pass
      echo "  $arch ${suite}_tests: $passed tests passed$([ $skipped -eq 0 ] || echo ", $skipped skipped")"
    else
      fail "$arch ${suite}_tests ($problem, see ${out[*]})"
      grep -hE '^\[  FAILED  \]|Failure$' "${out[@]}" | head -n 20 | sed 's/^/    /' || true
    fi
  done
}
each_arch suites_of
echo "  left out under wine: ${excluded[*]}; for i686 also ${excluded_i686[*]}"
